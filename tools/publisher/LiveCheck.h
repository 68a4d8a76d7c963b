#pragma once
// publisher check: a live release fetched as an updater fetches it, with the
// updater's own download sessions (the same requests, caps and refusals),
// then judged by the checks an updater and the publisher make: what a
// client will do with it, one line per file.
#include <string>
#include <vector>

namespace publisher {

struct CheckedFile {
    std::string name;  // "manifest", "package", "validation", "signature", "install"
    bool accepted = false;
    std::string text;  // what a client does with it
};

// Fetches the manifest at manifestUrl, then its package and validation file
// side by side, each within one run's time limit, and judges them. With
// keys (raw points x || y, one after another), as a build with those release
// keys does, the signature file is fetched beside them and checked too.
std::vector<CheckedFile> CheckLiveRelease(const std::string& manifestUrl, const std::string& keys);

}  // namespace publisher
