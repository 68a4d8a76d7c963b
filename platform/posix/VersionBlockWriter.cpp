/*
 * Builds a version block from a description: first a tree of nodes in memory, then its bytes,
 * written depth first by Write. A node's length is known only after its children are written, so
 * it is filled in last. If any node outgrows its 16-bit length, the result is an empty vector.
 */
#include "platform/posix/internal/VersionBlockWriter.h"

#include <cstdio>

#include "platform/posix/internal/Utf16.h"
#include "platform/posix/internal/VersionBlock.h"

namespace platform {

namespace {

// A node to be written: key, value and children.
struct Node {
    std::string key;
    uint16_t type = 0;
    std::vector<uint8_t> value;
    uint16_t valueLength = 0;  // characters for text, bytes otherwise
    std::vector<Node> children;
};

void PutWord(std::vector<uint8_t>& out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void PutDword(std::vector<uint8_t>& out, uint32_t value)
{
    PutWord(out, static_cast<uint16_t>(value));
    PutWord(out, static_cast<uint16_t>(value >> 16));
}

void PutUtf16(std::vector<uint8_t>& out, const std::u16string& text)
{
    for (char16_t unit : text)
        PutWord(out, unit);
    PutWord(out, 0);
}

void Pad(std::vector<uint8_t>& out)
{
    while (out.size() % 4 != 0)
        out.push_back(0);
}

// Writes the node at the end of out (aligned to 4 from the block's start).
bool Write(const Node& node, std::vector<uint8_t>& out)
{
    // This padding comes before start, so it counts towards the parent's length but not the node's
    // own.
    Pad(out);
    const size_t start = out.size();
    PutWord(out, 0);
    PutWord(out, node.valueLength);
    PutWord(out, node.type);
    PutUtf16(out, Utf8ToUtf16(node.key));
    // Value and children start at a multiple of 4: the key "Translation" ends 30 bytes into its
    // node, so two zeros follow.
    Pad(out);
    out.insert(out.end(), node.value.begin(), node.value.end());
    for (const Node& child : node.children)
        if (!Write(child, out))
            return false;
    const size_t length = out.size() - start;
    // On failure out keeps the partial bytes; BuildVersionBlock clears them.
    if (length > 0xFFFF)
        return false;
    out[start] = static_cast<uint8_t>(length);
    out[start + 1] = static_cast<uint8_t>(length >> 8);
    return true;
}

Node TextNode(const std::string& key, const std::string& text)
{
    Node node{key, 1, {}, 0, {}};
    const std::u16string units = Utf8ToUtf16(text);
    PutUtf16(node.value, units);
    // Counts the terminator: "1.0" has length 4 and takes 8 bytes. A text long enough to wrap this
    // count is refused by Write, as its bytes exceed 0xFFFF.
    node.valueLength = static_cast<uint16_t>(units.size() + 1);
    return node;
}

Node FixedInfoRoot(const VersionDescription& description)
{
    // The value length is set ahead of the value: the thirteen double words below make 52 bytes,
    // which kFixedInfoSize must equal.
    Node root{"VS_VERSION_INFO", 0, {}, kFixedInfoSize, {}};
    const uint16_t* file = description.fileVersion;
    const uint16_t* product = description.productVersion;
    PutDword(root.value, kFixedInfoSignature);
    PutDword(root.value, 0x00010000);  // structure version
    PutDword(root.value, uint32_t{file[0]} << 16 | file[1]);
    PutDword(root.value, uint32_t{file[2]} << 16 | file[3]);
    PutDword(root.value, uint32_t{product[0]} << 16 | product[1]);
    PutDword(root.value, uint32_t{product[2]} << 16 | product[3]);
    PutDword(root.value, 0x3F);     // flags mask
    PutDword(root.value, 0);        // flags
    PutDword(root.value, 0x40004);  // NT, 32-bit Windows
    PutDword(root.value, 1);        // application
    PutDword(root.value, 0);        // subtype
    PutDword(root.value, 0);        // date
    PutDword(root.value, 0);
    return root;
}

}  // namespace

std::vector<uint8_t> BuildVersionBlock(const VersionDescription& description)
{
    Node root = FixedInfoRoot(description);

    Node stringInfo{"StringFileInfo", 1, {}, 0, {}};
    for (const VersionStringTable& table : description.tables) {
        // Eight hex digits and the terminator: language 0x0409 with code page 1252 gives
        // "040904E4".
        char key[9];
        std::snprintf(key, sizeof key, "%04X%04X", table.language, table.codePage);
        Node tableNode{key, 1, {}, 0, {}};
        for (const auto& [name, text] : table.strings)
            tableNode.children.push_back(TextNode(name, text));
        // Nodes are copied into their parent, so each must be complete before it is added.
        stringInfo.children.push_back(tableNode);
    }
    root.children.push_back(stringInfo);

    Node varInfo{"VarFileInfo", 1, {}, 0, {}};
    Node translation{"Translation", 0, {}, 0, {}};
    // The language goes in the low word and so comes first in the bytes: 0x0409 with 1252 is
    // written as 09 04 E4 04.
    for (const auto& [language, codePage] : description.translations)
        PutDword(translation.value, uint32_t{codePage} << 16 | language);
    translation.valueLength = static_cast<uint16_t>(translation.value.size());
    varInfo.children.push_back(translation);
    root.children.push_back(varInfo);

    std::vector<uint8_t> block;
    if (!Write(root, block))
        block.clear();
    return block;
}

}  // namespace platform
