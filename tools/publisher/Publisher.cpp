#include "Publisher.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "app/FileVersion.h"
#include "extract/EntryPaths.h"
#include "extract/NameCodePage.h"
#include "extract/WindowsNameCheck.h"
#include "extract/ZipArchive.h"
#include "http/URL.h"
#include "loader/LoaderConfig.h"
#include "platform/ThreadCodePageLocale.h"
#include "platform/posix/Paths.h"
#include "update/MD4.h"
#include "update/PackageInstall.h"
#include "update/PackageValidation.h"
#include "update/StagedInstall.h"
#include "xml/GridXMLParser.h"

namespace publisher {

namespace {

// The manifest reader keeps at most 255 bytes of a value.
constexpr size_t kLongestValue = 255;
// The longest package body the updater downloads: 1 GiB. A longer announced
// length fails every run with report code 4.
constexpr uint64_t kLargestPackage = uint64_t{1} << 30;
// The updater unpacks the package into the downloader's own folder and reads
// the FileVersion of this file there.
constexpr const char kDownloaderFile[] = "QLGridDownloader.exe";

// The characters ValueRefusal looks for at both ends of a value; blanks inside a value are
// allowed.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Works on one input character at a time, so the "&" of an inserted entity is not escaped again:
// "a&b" becomes "a&amp;b", 7 bytes instead of 3. Quotes stay as they are, since ManifestText puts
// the values between tags and not into attributes.
std::string Escaped(const std::string& value)
{
    std::string text;
    for (char c : value) {
        if (c == '&')
            text += "&amp;";
        else if (c == '<')
            text += "&lt;";
        else if (c == '>')
            text += "&gt;";
        else
            text += c;
    }
    return text;
}

// The checks shared by the version and both URLs. The test for an empty value has to come first,
// because front() and back() need at least one character.
std::string ValueRefusal(const std::string& key, const std::string& value)
{
    if (value.empty())
        return "the " + key + " is empty";
    // The limit applies to the escaped form, as that is what the manifest holds. A URL of 250
    // bytes with two "&" is written with 258 bytes and refused, although the URL itself would fit
    // in 255.
    const size_t written = Escaped(value).size();
    if (written > kLongestValue)
        return "the " + key + " is " + std::to_string(written) +
               " bytes long as written in the manifest; the updater reads at most " +
               std::to_string(kLongestValue);
    if (IsBlank(value.front()) || IsBlank(value.back()))
        return "the " + key + " starts or ends with white space, which the manifest reader drops";
    return "";
}

std::string UrlRefusal(const std::string& key, const std::string& url)
{
    const std::string refusal = ValueRefusal(key, url);
    if (!refusal.empty())
        return refusal;
    const std::string scheme = "http://";
    if (url.find("://") != std::string::npos && url.compare(0, scheme.size(), scheme) != 0)
        return "the " + key + " \"" + url + "\" is not a plain http:// URL (in lower case), the only kind the updater fetches";
    const size_t hostStart = url.compare(0, scheme.size(), scheme) == 0 ? scheme.size() : 0;
    const size_t hostEnd = url.find_first_of(":/", hostStart);
    if (hostEnd == hostStart)
        return "the " + key + " \"" + url + "\" has no host";
    if (!IsAcceptableURL(url))
        return "the " + key + " \"" + url + "\" holds a space, a control character or a byte outside printable " +
               "ASCII, user information (user@host) or a port that is not a number from 1 to 65535, so updaters " +
               "refuse the manifest";
    return "";
}

// The version text is compared byte for byte with the FileVersion text,
// which Windows hands over in the client's own code page: only plain ASCII
// reads the same on every client.
std::string VersionRefusal(const std::string& version)
{
    const std::string refusal = ValueRefusal("version", version);
    if (!refusal.empty())
        return refusal;
    for (char c : version)
        if (c < 0x20 || c > 0x7E)
            return "the version \"" + version +
                   "\" holds a byte outside printable ASCII: the updater compares it byte for byte with the "
                   "FileVersion text in the client's code page, which differs between clients; use digits and dots";
    return "";
}

// The file name a URL ends in: what follows its last '/' up to any '?' or '#'.
std::string UrlFileName(const std::string& url)
{
    const std::string path = url.substr(0, url.find_first_of("?#"));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Words for a result of GetArchiveType, for use inside the refusal in RefusalOf. Its descriptions
// have to be kept in step with the rules of that function.
const char* UrlKindText(int kind)
{
    switch (kind) {
    case kArchive7z:
        return "a 7z archive (it contains \"7z\" after its first character)";
    case kArchiveZip:
        return "a ZIP archive (it contains \"zip\" after its first character, and no \"7z\")";
    default:
        return "no archive kind (it contains neither \"7z\" nor \"zip\" after its first character)";
    }
}

// Translates the kind found in the bytes into the numbers that GetArchiveType returns and
// ExtractPackage takes.
int ArchiveTypeOf(PackageKind kind) { return kind == PackageKind::Zip ? kArchiveZip : kArchive7z; }

// The name with its control characters shown as \xNN.
std::string Printable(const std::string& name)
{
    std::string text;
    for (unsigned char c : name) {
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
        text += c < 0x20 ? std::string(escaped) : std::string(1, static_cast<char>(c));
    }
    return text;
}

// Why the updater would refuse the package for an entry's cleaned name, as
// it does while it unpacks: a name Windows reads as another file.
std::string EntryNameRefusal(const ByteString& name, WindowsNameCheck& names)
{
    const WindowsNameFault fault = names.Accept(name);
    if (fault == WindowsNameFault::kNone)
        return "";
    const std::string twin =
        fault == WindowsNameFault::kCaseTwin ? " (\"" + Printable(names.Twin()) + "\")" : std::string();
    return "the entry \"" + Printable(name) + "\" " + WindowsNameFaultText(fault) + twin +
           ": the updater refuses the whole package for it, on every platform; rename it to a name that "
           "Windows reads as written, and pack again";
}

// The first ZIP entry the updater would refuse by its name, or that
// extraction would create read-only: the updater could not replace that
// file, so every later update would fail on it. An archive the reader
// cannot walk is left to the trial extraction.
std::string ZipEntryRefusal(const std::string& package)
{
    const std::unique_ptr<ZipArchive> archive = OpenZip(package.data(), static_cast<int32_t>(package.size()));
    ZipEntry entry;
    if (!archive || GetZipEntry(*archive, -1, entry) != kZipOk)
        return "";
    const int32_t count = entry.index;
    WindowsNameCheck names;
    for (int32_t index = 0; index < count; ++index) {
        if (GetZipEntry(*archive, index, entry) != kZipOk)
            return "";
        const std::string misread = EntryNameRefusal(entry.name, names);
        if (!misread.empty())
            return misread;
        const uint32_t attributes = entry.attributes;
        if ((attributes & FILE_ATTRIBUTE_READONLY) && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            return "the ZIP entry \"" + entry.name +
                   "\" would be installed as a read-only file (made on Unix without the owner's write "
                   "permission, or marked read-only): the next update could not replace it and would fail on "
                   "every run; make the file writable (chmod u+w) before packing";
    }
    return "";
}

// The entry names as the updater's extraction sees them (cleaned; a ZIP
// folder entry ends with a separator; 7z folder items, which the updater
// skips, are left out), in archive order. An archive the readers cannot
// walk yields what was read before, and is left to the trial extraction.
std::vector<ByteString> EntryNames(const std::string& package, PackageKind kind)
{
    std::vector<ByteString> names;
    if (kind == PackageKind::Zip) {
        const std::unique_ptr<ZipArchive> archive =
            OpenZip(package.data(), static_cast<int32_t>(package.size()));
        ZipEntry entry;
        if (!archive || GetZipEntry(*archive, -1, entry) != kZipOk)
            return names;
        const int32_t count = entry.index;
        for (int32_t index = 0; index < count && GetZipEntry(*archive, index, entry) == kZipOk; ++index) {
            const bool folder = (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) && !EndsWithSeparator(entry.name);
            names.push_back(folder ? entry.name + "/" : entry.name);
        }
        return names;
    }
    const platform::ThreadCodePageLocale codePageNames;  // names as the extraction reads them
    struct archive* reader = archive_read_new();
    struct archive_entry* item = nullptr;
    if (reader && archive_read_support_format_7zip(reader) == ARCHIVE_OK &&
        archive_read_open_memory(reader, package.data(), package.size()) == ARCHIVE_OK) {
        while (archive_read_next_header(reader, &item) == ARCHIVE_OK) {
            const wchar_t* wide = archive_entry_pathname_w(item);
            ByteString name;
            if (archive_entry_filetype(item) != AE_IFDIR && wide && WideNameToCodePage(wide, name) && !name.empty())
                names.push_back(CleanEntryName(name));
        }
    }
    archive_read_free(reader);
    return names;
}

// The first entry whose path would be too long at a client with the
// longest install folder, and what to do about it.
std::string EntryPathRefusal(const std::string& package, PackageKind kind)
{
    const ByteString root = kLongestInstallFolder;
    for (const ByteString& name : EntryNames(package, kind)) {
        const InstallPathFit fit = InstallPathFitOf(root, name);
        if (fit == kInstallPathFits)
            continue;
        const bool folder = fit == kFolderPathTooLong;
        const size_t limit = folder ? kMaxFolderPathLength : kMaxPathLength;
        return "the entry \"" + name + "\" is too long for the clients: below the longest install folder an "
               "updater uses (" + root + "), a " + (folder ? "folder" : "file") +
               " path of it would be longer than Windows' limit of " + std::to_string(limit) + " bytes for a " +
               (folder ? "folder" : "file") + ", and the install would fail on every run; shorten its name or its " +
               "folders so that " + (folder ? "each folder path" : "the entry") + " is at most " +
               std::to_string(limit - root.size()) + " bytes";
    }
    return "";
}

// The first 7z file item the updater would refuse by its name.
std::string SevenZipEntryRefusal(const std::string& package)
{
    WindowsNameCheck names;
    for (const ByteString& name : EntryNames(package, PackageKind::SevenZip)) {
        const std::string misread = EntryNameRefusal(name, names);
        if (!misread.empty())
            return misread;
    }
    return "";
}

// A file named like the downloader anywhere below folder, as a path relative
// to it; empty when there is none.
std::string DownloaderFoundBelow(const std::filesystem::path& folder)
{
    std::error_code error;
    // The error_code forms are used so that a folder that cannot be read ends the search instead
    // of throwing. The result is then empty, as if nothing had been found, which only costs the
    // hint in the message.
    for (auto item = std::filesystem::recursive_directory_iterator(folder, error);
         !error && item != std::filesystem::recursive_directory_iterator(); item.increment(error)) {
        if (item->path().filename() == kDownloaderFile)
            return std::filesystem::relative(item->path(), folder, error).string();
    }
    return "";
}

// Why the trial install in folder (extracted already) does not leave the
// announced downloader where the updater looks for it.
std::string DownloaderRefusal(const std::string& folder, const std::string& version)
{
    // The same file is needed in two notations: GetFileVersion gets the Windows path, the
    // std::filesystem test below the host path.
    const std::string installed = platform::ToWindowsPath(folder) + "\\" + kDownloaderFile;
    if (!std::filesystem::is_regular_file(std::filesystem::path(folder) / kDownloaderFile)) {
        // Looked up only to make the message more helpful, for example when the package was packed
        // together with its enclosing folder. It does not change the refusal.
        const std::string elsewhere = DownloaderFoundBelow(folder);
        return std::string("the package has no ") + kDownloaderFile +
               " at its top level: the updater unpacks the package into the downloader's own folder "
               "(QuillmereDownLoaderNet\\ below the install directory) and reads the version of " +
               kDownloaderFile + " there" +
               (elsewhere.empty() ? std::string()
                                  : " (the package has it at \"" + elsewhere + "\", one or more folders too deep)");
    }
    ByteString text;
    if (!GetFileVersion(installed, text))
        return std::string(kDownloaderFile) +
               " in the package has no FileVersion text the updater can read, so it would install the package "
               "again on every run";
    if (text != version)
        return std::string(kDownloaderFile) + " in the package has the FileVersion \"" + text +
               "\", but the release announces \"" + version +
               "\": the updater compares the two byte for byte, so it would download and install this package "
               "again on every run";
    return "";
}

}  // namespace

// Goes by the leading bytes alone and says nothing about whether the rest is intact; that is left
// to the trial extraction. A package shorter than a signature is compared with what it has and
// gives no kind.
std::optional<PackageKind> DetectKind(const std::string& package)
{
    const std::string_view head(package.data(), std::min<size_t>(package.size(), 6));
    if (head == std::string_view("7z\xBC\xAF\x27\x1C", 6))
        return PackageKind::SevenZip;
    if (head.substr(0, 4) == "PK\x03\x04" || head.substr(0, 4) == "PK\x05\x06")
        return PackageKind::Zip;
    return std::nullopt;
}

const char* KindName(PackageKind kind) { return kind == PackageKind::Zip ? "zip" : "7z"; }

std::string RefusalOf(const std::string& package, const Release& release)
{
    if (package.empty())
        return "the package is empty; the updater never installs an empty download";
    const std::string tooLarge = SizeRefusal(package.size());
    if (!tooLarge.empty())
        return tooLarge;
    const std::optional<PackageKind> kind = DetectKind(package);
    if (!kind)
        return "the package is neither a ZIP nor a 7z archive";
    for (const std::string& refusal :
         {VersionRefusal(release.version), UrlRefusal("package URL", release.packageUrl),
          UrlRefusal("validation URL", release.validateUrl)}) {
        if (!refusal.empty())
            return refusal;
    }
    const int named = GetArchiveType(release.packageUrl.c_str());
    if (named != ArchiveTypeOf(*kind))
        return std::string("the updater takes the archive kind from the package URL, and \"") +
               release.packageUrl + "\" names " + UrlKindText(named) + ", but the package is a " +
               (*kind == PackageKind::Zip ? "ZIP" : "7z") + " archive";
    const std::string tooLong = EntryPathRefusal(package, *kind);
    if (!tooLong.empty())
        return tooLong;
    return *kind == PackageKind::Zip ? ZipEntryRefusal(package) : SevenZipEntryRefusal(package);
}

std::string UrlPairRefusal(const Release& release, const std::string& packageFile,
                           const std::string& validationFile)
{
    if (release.packageUrl == release.validateUrl)
        return "the package URL and the validation URL are the same (\"" + release.packageUrl +
               "\"): give --validate-url the URL of the validation file";
    const std::string packageName = UrlFileName(release.packageUrl);
    const std::string validationName = UrlFileName(release.validateUrl);
    if (packageName == validationFile || validationName == packageFile)
        return "the package URL and the validation URL look swapped (--url \"" + release.packageUrl +
               "\", --validate-url \"" + release.validateUrl + "\"): --url names the package " + packageFile +
               ", --validate-url its validation file " + validationFile;
    if (packageName != packageFile)
        return "the package URL \"" + release.packageUrl + "\" names the file \"" + packageName +
               "\", but the package being published is " + packageFile +
               ": serve the package under its own name and give that URL";
    return "";
}

// Needs only the number, so it can be asked before a package is loaded. The limit itself is
// allowed: 1073741824 bytes pass, 1073741825 do not.
std::string SizeRefusal(uint64_t size)
{
    if (size <= kLargestPackage)
        return "";
    return "the package is " + std::to_string(size) + " bytes; the updater downloads at most " +
           std::to_string(kLargestPackage) + " bytes (1 GiB) and fails every run on a larger one";
}

// Expects the kind that DetectKind found for this package. Unpacks into a new folder of its own,
// so neither an earlier trial nor a parallel one can supply the files that are looked for.
std::string TrialInstallRefusal(const std::string& package, PackageKind kind, const std::string& version)
{
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    std::string folder = (base / "publisher-trial-XXXXXX").string();
    // mkdtemp replaces the X characters inside folder itself, so folder holds the real name from
    // here on. If the temporary directory is unknown, the first test keeps mkdtemp from being
    // called.
    if (error || !mkdtemp(folder.data()))
        return "no temporary folder for the trial extraction";
    const std::string windowsFolder = platform::ToWindowsPath(folder) + "\\";
    const int result = ExtractPackage(ArchiveTypeOf(kind), package.data(),
                                      static_cast<int64_t>(package.size()), windowsFolder.c_str());
    // Worked out in full before the folder is removed, because DownloaderRefusal reads the
    // unpacked files. It is asked only after a successful extraction.
    const std::string refusal =
        result != kInstallSucceeded
            ? "a trial extraction failed (result " + std::to_string(result) +
                  "): the archive is damaged, encrypted, uses a method the updater cannot decode, or "
                  "holds a path too long for the install folder"
            : DownloaderRefusal(folder, version);
    // Reached after a failed extraction as well, so partly unpacked files go too. An error here
    // does not change the answer.
    std::filesystem::remove_all(folder, error);
    return refusal;
}

// A package of 600000 bytes has chunks of 524288 and 75712 bytes, so the list is two digests of 16
// bytes and the closing one, 48 bytes in all. An empty package gives only the closing digest,
// taken over no bytes.
std::string ChunkDigestList(const std::string& package)
{
    std::string list;
    unsigned char digest[CMD4::DigestSize];
    CMD4 md4;
    for (size_t offset = 0; offset < package.size(); offset += kValidationChunkSize) {
        // The last chunk may be shorter and is hashed at its real length, without padding.
        const size_t length = std::min<size_t>(package.size() - offset, kValidationChunkSize);
        // Each digest stands for its own chunk, so the state is started afresh every time; without
        // this the digests would run on from one chunk to the next.
        md4.Init();
        md4.Update(package.data() + offset, static_cast<int>(length));
        md4.Final(digest);
        list.append(reinterpret_cast<const char*>(digest), sizeof digest);
    }
    md4.Init();
    md4.Update(list.data(), static_cast<int>(list.size()));
    // The digest is complete before it is appended below, so the closing digest does not cover
    // itself.
    md4.Final(digest);
    return list.append(reinterpret_cast<const char*>(digest), sizeof digest);
}

// Writes whatever it is given. Empty or overlong values are caught by RefusalOf, which therefore
// has to accept the release first.
std::string ManifestText(const Release& release)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<update>\n"
           "\t<ver>" + Escaped(release.version) + "</ver>\n"
           "\t<url>" + Escaped(release.packageUrl) + "</url>\n"
           "\t<url-validate>" + Escaped(release.validateUrl) + "</url-validate>\n"
           "</update>\n";
}

std::string ManifestVersion(const std::string& manifest)
{
    CGridXMLParser parser;
    parser.Load(manifest.c_str());
    const XMLElement* root = parser.GetRoot();
    const XMLElement* version = root ? CGridXMLParser::FindChild(root, "ver") : nullptr;
    if (!version || version->texts.empty())
        return "";
    char text[kLongestValue + 1] = {};
    CGridXMLParser::GetText(&version->texts.front(), text, static_cast<int32_t>(sizeof text));
    return text;
}

// The division drops a part of a second, so the figure is never above the real limit.
int RunSeconds() { return kLoadTimeoutMs / 1000; }

// Counts in decimal megabits and leaves out protocol overhead and waiting. 100000000 bytes are 800
// million bits: 800 s at 1 Mbit/s, 80 s at 10 and 8 s at 100.
std::vector<DownloadTime> DownloadTimes(uint64_t packageSize)
{
    std::vector<DownloadTime> times;
    for (int megabits : {1, 10, 100})
        times.push_back({megabits, static_cast<double>(packageSize) * 8 / (megabits * 1e6)});
    return times;
}

// Returns text that ends in a line feed, with one line for each entry of DownloadTimes, so a
// bandwidth added there shows up here by itself.
std::string ServingAdvice(uint64_t packageSize)
{
    const int run = RunSeconds();
    std::string advice =
        "Serve the manifest, the package and the validation file as plain files: status 200 with a "
        "Content-Length, no compression, no chunked transfer, no redirect. The updater asks with "
        "\"Accept-Encoding: gzip, deflate\" but never inflates a body, and a compressed or chunked answer "
        "fails every run (README.md, \"Publishing a release\", has an nginx configuration).\n"
        "A run has " + std::to_string(run) + " s in all and a download never resumes: a package that users "
        "cannot download in well under that never installs for them. The package alone takes:\n";
    for (const DownloadTime& time : DownloadTimes(packageSize)) {
        char line[96];
        // snprintf cuts off what does not fit, so a very long number could shorten the line but
        // not overrun the buffer. The warnings are added to the string and not to this buffer.
        std::snprintf(line, sizeof line, "  %4d Mbit/s: %9.1f s", time.megabitsPerSecond, time.seconds);
        advice += line;
        // The stronger warning is tested first, since such a time is also over half a run. With a
        // limit of 300 s, 300.0 gets the first text, 150.1 the second and 150.0 none. Dividing by
        // 2.0 keeps the half second of an odd limit.
        if (time.seconds >= run)
            advice += "  longer than a whole run: users this slow never get this release";
        else if (time.seconds > run / 2.0)
            advice += "  over half a run: users this slow may not get this release";
        advice += "\n";
    }
    return advice;
}

}  // namespace publisher
