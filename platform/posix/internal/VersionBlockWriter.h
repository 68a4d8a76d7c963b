#pragma once
// Composing a version-resource block (VS_VERSIONINFO) as a resource compiler
// writes it: the fixed information, one string table per language and code
// page, and the translation list. Used to stamp Linux executables.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace platform {

struct VersionStringTable {
    uint16_t language = 0x0409;
    uint16_t codePage = 0x04B0;
    std::vector<std::pair<std::string, std::string>> strings;  // name, UTF-8 text
};

struct VersionDescription {
    uint16_t fileVersion[4] = {0, 0, 0, 0};
    uint16_t productVersion[4] = {0, 0, 0, 0};
    std::vector<VersionStringTable> tables;
    std::vector<std::pair<uint16_t, uint16_t>> translations;  // language, code page
};

// The block; empty when it would not fit the 64 KiB a block can span.
std::vector<uint8_t> BuildVersionBlock(const VersionDescription& description);

}  // namespace platform
