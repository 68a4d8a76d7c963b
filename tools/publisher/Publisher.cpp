#include "Publisher.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/posix/Paths.h"
#include "update/MD4.h"
#include "update/PackageInstall.h"
#include "update/PackageValidation.h"

namespace publisher {

namespace {

// The manifest reader keeps at most 255 bytes of a value.
constexpr size_t kLongestValue = 255;
// The updater reads packages through a 32-bit signed length.
constexpr uint64_t kLargestPackage = (uint64_t(1) << 31) - 1;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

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

std::string ValueRefusal(const std::string& key, const std::string& value)
{
    if (value.empty())
        return "the " + key + " is empty";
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
    return "";
}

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

int ArchiveTypeOf(PackageKind kind) { return kind == PackageKind::Zip ? kArchiveZip : kArchive7z; }

}  // namespace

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
    if (package.size() > kLargestPackage)
        return "the package is " + std::to_string(package.size()) +
               " bytes; the updater takes packages below 2 GiB";
    const std::optional<PackageKind> kind = DetectKind(package);
    if (!kind)
        return "the package is neither a ZIP nor a 7z archive";
    for (const std::string& refusal :
         {ValueRefusal("version", release.version), UrlRefusal("package URL", release.packageUrl),
          UrlRefusal("validation URL", release.validateUrl)}) {
        if (!refusal.empty())
            return refusal;
    }
    const int named = GetArchiveType(release.packageUrl.c_str());
    if (named != ArchiveTypeOf(*kind))
        return std::string("the updater takes the archive kind from the package URL, and \"") +
               release.packageUrl + "\" names " + UrlKindText(named) + ", but the package is a " +
               (*kind == PackageKind::Zip ? "ZIP" : "7z") + " archive";
    return "";
}

std::string TrialExtractionRefusal(const std::string& package, PackageKind kind)
{
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    std::string folder = (base / "publisher-trial-XXXXXX").string();
    if (error || !mkdtemp(folder.data()))
        return "no temporary folder for the trial extraction";
    const std::string windowsFolder = platform::ToWindowsPath(folder) + "\\";
    const int result = ExtractPackage(ArchiveTypeOf(kind), package.data(),
                                      static_cast<int64_t>(package.size()), windowsFolder.c_str());
    std::filesystem::remove_all(folder, error);
    if (result == kInstallSucceeded)
        return "";
    return "a trial extraction failed (result " + std::to_string(result) +
           "): the archive is damaged, encrypted, uses a method the updater cannot decode, or "
           "holds a path too long for the install folder";
}

std::string ChunkDigestList(const std::string& package)
{
    std::string list;
    unsigned char digest[CMD4::DigestSize];
    CMD4 md4;
    for (size_t offset = 0; offset < package.size(); offset += kValidationChunkSize) {
        const size_t length = std::min<size_t>(package.size() - offset, kValidationChunkSize);
        md4.Init();
        md4.Update(package.data() + offset, static_cast<int>(length));
        md4.Final(digest);
        list.append(reinterpret_cast<const char*>(digest), sizeof digest);
    }
    md4.Init();
    md4.Update(list.data(), static_cast<int>(list.size()));
    md4.Final(digest);
    return list.append(reinterpret_cast<const char*>(digest), sizeof digest);
}

std::string ManifestText(const Release& release)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<update>\n"
           "\t<ver>" + Escaped(release.version) + "</ver>\n"
           "\t<url>" + Escaped(release.packageUrl) + "</url>\n"
           "\t<url-validate>" + Escaped(release.validateUrl) + "</url-validate>\n"
           "</update>\n";
}

}  // namespace publisher
