#pragma once
// What the publisher makes of a package: the checks that keep the updater
// from receiving something it could not use, the chunk digest list and the
// update manifest.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace publisher {

struct Release {
    std::string version;      // "ver": the new downloader's FileVersion text
    std::string packageUrl;   // "url"
    std::string validateUrl;  // "url-validate"
};

enum class PackageKind { Zip, SevenZip };

// The longest install folder an updater uses, by which entry paths are
// judged: the downloader's folder below the 32-bit programs' folder of the
// system drive, where the downloader's installer puts it by default.
inline constexpr char kLongestInstallFolder[] = "C:\\Program Files (x86)\\Quillmere\\QuillmereDownLoaderNet\\";

// The archive kind from the package's leading bytes, if it is one.
std::optional<PackageKind> DetectKind(const std::string& package);
const char* KindName(PackageKind kind);

// Why the updater could not use this release, or an empty text when it can.
std::string RefusalOf(const std::string& package, const Release& release);

// Why the two URLs do not serve what is being published: the same URL for
// both files, a package URL whose file name is not the package's, or the
// two swapped. packageFile and validationFile are the files' names. Empty
// when they fit.
std::string UrlPairRefusal(const Release& release, const std::string& packageFile,
                           const std::string& validationFile);

// Why the updater would refuse to download a package of size bytes; empty
// when it takes it.
std::string SizeRefusal(uint64_t size);

// Why installing the package would not leave the announced downloader in
// place; empty when a trial extraction into a fresh temporary folder, which
// stands for the downloader's folder, succeeded and left QLGridDownloader.exe
// there with the FileVersion text version.
std::string TrialInstallRefusal(const std::string& package, PackageKind kind, const std::string& version);

// The validation file: the MD4 digest of every 524288-byte chunk, then the
// digest of those digests.
std::string ChunkDigestList(const std::string& package);

// The update manifest, its values escaped for the manifest reader.
std::string ManifestText(const Release& release);

// The "ver" a manifest announces, read as the updater reads it; empty when
// it announces none.
std::string ManifestVersion(const std::string& manifest);

// The time limit of one update run, in whole seconds, as the updater built
// from this tree has it.
int RunSeconds();

// How long the package alone takes to download at a bandwidth.
struct DownloadTime {
    int megabitsPerSecond;
    double seconds;
};
// At 1, 10 and 100 Mbit/s.
std::vector<DownloadTime> DownloadTimes(uint64_t packageSize);

// What the web server must do with the three files, and how long the package
// takes to download at each bandwidth of DownloadTimes against the run's time
// limit; lines of text.
std::string ServingAdvice(uint64_t packageSize);

}  // namespace publisher
