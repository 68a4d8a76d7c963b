#pragma once
// What the publisher makes of a package: the checks that keep the updater
// from receiving something it could not use, the chunk digest list and the
// update manifest.
#include <cstdint>
#include <optional>
#include <string>

namespace publisher {

struct Release {
    std::string version;      // "ver": the new downloader's FileVersion text
    std::string packageUrl;   // "url"
    std::string validateUrl;  // "url-validate"
};

enum class PackageKind { Zip, SevenZip };

// The archive kind from the package's leading bytes, if it is one.
std::optional<PackageKind> DetectKind(const std::string& package);
const char* KindName(PackageKind kind);

// Why the updater could not use this release, or an empty text when it can.
std::string RefusalOf(const std::string& package, const Release& release);

// Why the updater could not unpack the package; empty when a trial
// extraction into a fresh temporary folder succeeded.
std::string TrialExtractionRefusal(const std::string& package, PackageKind kind);

// The validation file: the MD4 digest of every 524288-byte chunk, then the
// digest of those digests.
std::string ChunkDigestList(const std::string& package);

// The update manifest, its values escaped for the manifest reader.
std::string ManifestText(const Release& release);

}  // namespace publisher
