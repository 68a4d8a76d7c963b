#pragma once
// Reading the nodes of a version-resource block (VS_VERSIONINFO). Every node
// starts on a 4-byte boundary relative to the block's start: wLength,
// wValueLength, wType, the UTF-16 key with its terminator, padding, the
// value, padding, then the children up to wLength. Every read is checked
// against the bytes the node and its parents claim, and against the block.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

constexpr uint32_t kFixedInfoSignature = 0xFEEF04BD;
constexpr size_t kFixedInfoSize = 52;

struct VersionNode {
    size_t offset = 0;          // start of the node in the block
    size_t end = 0;             // offset + wLength
    uint16_t type = 0;          // 1 text, 0 binary
    std::string key;            // UTF-8
    size_t valueOffset = 0;
    size_t valueSize = 0;       // bytes (a text value: up to its terminator, excluded)
    size_t childrenOffset = 0;
};

class VersionBlockReader {
public:
    VersionBlockReader(const uint8_t* block, size_t size) : block_(block), size_(size) {}

    // The root node "VS_VERSION_INFO"; false when the block is not one.
    bool Root(VersionNode& root) const;
    // The children of a node, in order, up to the first malformed one.
    std::vector<VersionNode> Children(const VersionNode& parent) const;
    // Follows a path of backslash-separated keys, such as
    // "\StringFileInfo\040904B0\FileVersion", comparing keys without regard
    // to ASCII case.
    bool Find(const std::string& path, VersionNode& node) const;
    // The UTF-8 text of a text node's value.
    std::string Text(const VersionNode& node) const;

private:
    bool ReadNode(size_t offset, size_t limit, VersionNode& node) const;
    uint16_t Word(size_t offset) const;

    const uint8_t* block_;
    size_t size_;
};

}  // namespace platform
