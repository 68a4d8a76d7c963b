/*
 * Reads a version block, a tree of nodes that each hold a length, a UTF-16 key, a value and
 * children. ReadNode checks a node against the limit of its parent and works out where its value
 * and children start; Root, Children and Find are built on it. Text does no checks of its own and
 * relies on the offsets ReadNode has set.
 */
#include "platform/posix/internal/VersionBlock.h"

#include <algorithm>

#include "platform/posix/internal/Utf16.h"

namespace platform {

namespace {

constexpr size_t kHeaderSize = 6;

size_t Align4(size_t value) { return (value + 3) & ~static_cast<size_t>(3); }

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameKey(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
    return true;
}

std::vector<std::string> PathParts(const std::string& path)
{
    std::vector<std::string> parts;
    std::string part;
    // The added backslash flushes the last part. Empty parts are dropped, so leading or doubled
    // backslashes do not matter.
    for (char c : path + "\\") {
        if (c != '\\') {
            part += c;
        } else if (!part.empty()) {
            parts.push_back(part);
            part.clear();
        }
    }
    return parts;
}

}  // namespace

uint16_t VersionBlockReader::Word(size_t offset) const
{
    // Low byte first. The caller ensures that both bytes lie inside the block.
    return static_cast<uint16_t>(block_[offset] | block_[offset + 1] << 8);
}

bool VersionBlockReader::ReadNode(size_t offset, size_t limit, VersionNode& node) const
{
    // offset > limit is tested before the subtraction, which would otherwise wrap around.
    if (limit > size_ || offset % 4 != 0 || offset > limit || limit - offset < kHeaderSize)
        return false;
    const size_t length = Word(offset);
    if (length < kHeaderSize || length > limit - offset)
        return false;
    node.offset = offset;
    node.end = offset + length;
    const size_t valueLength = Word(offset + 2);
    node.type = Word(offset + 4);

    std::u16string key;
    size_t pos = offset + kHeaderSize;
    for (; pos + 2 <= node.end && Word(pos) != 0; pos += 2)
        key += static_cast<char16_t>(Word(pos));
    if (pos + 2 > node.end)
        return false;  // the key runs past the node
    node.key = Utf16ToUtf8(key);

    // The value starts at the next multiple of 4 after the key's terminator. In a node without a
    // value this can lie past the end: a one-letter key ends at 10 and aligns to 12. It is then
    // pulled back so that room cannot wrap.
    node.valueOffset = Align4(pos + 2);
    if (node.valueOffset > node.end)
        node.valueOffset = node.end;
    const size_t room = node.end - node.valueOffset;
    if (node.type == 1) {
        // A text value ends at its terminator; a length that reaches past
        // the node only shortens what is read.
        size_t units = 0;
        // A text length counts UTF-16 units, not bytes, hence half the room.
        const size_t maxUnits = std::min(valueLength, room / 2);
        while (units < maxUnits && Word(node.valueOffset + 2 * units) != 0)
            ++units;
        node.valueSize = 2 * units;
        // Children follow the declared length, not the terminator found above, so units behind an
        // early zero are skipped.
        node.childrenOffset = Align4(node.valueOffset + 2 * std::min(valueLength, room / 2));
    } else {
        if (valueLength > room)
            return false;  // a binary value that claims more than the node has
        node.valueSize = valueLength;
        node.childrenOffset = Align4(node.valueOffset + valueLength);
    }
    return true;
}

bool VersionBlockReader::Root(VersionNode& root) const
{
    return ReadNode(0, size_, root) && root.key == "VS_VERSION_INFO";
}

// Stops at the first node that cannot be read and keeps those before it. A node is at least
// kHeaderSize long, so the offset always grows.
std::vector<VersionNode> VersionBlockReader::Children(const VersionNode& parent) const
{
    std::vector<VersionNode> children;
    size_t offset = parent.childrenOffset;
    VersionNode child;
    while (offset < parent.end && ReadNode(offset, parent.end, child)) {
        children.push_back(child);
        offset = Align4(child.end);
    }
    return children;
}

// Keys match without regard to ASCII case, and the first match among siblings wins. An empty path
// yields the root. On failure node may hold the last part that matched.
bool VersionBlockReader::Find(const std::string& path, VersionNode& node) const
{
    if (!Root(node))
        return false;
    for (const std::string& part : PathParts(path)) {
        bool found = false;
        for (const VersionNode& child : Children(node)) {
            if (SameKey(child.key, part)) {
                node = child;
                found = true;
                break;
            }
        }
        if (!found)
            return false;
    }
    return true;
}

std::string VersionBlockReader::Text(const VersionNode& node) const
{
    std::u16string text;
    for (size_t i = 0; i < node.valueSize; i += 2)
        text += static_cast<char16_t>(Word(node.valueOffset + i));
    return Utf16ToUtf8(text);
}

}  // namespace platform
