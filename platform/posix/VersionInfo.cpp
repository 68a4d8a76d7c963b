// Version resources. GetFileVersionInfoA hands out the executable's block
// followed by the A texts: after the block (at its length, rounded up to 4)
// comes a table that maps the offset of each text value in the block to its
// UTF-8 copy, so that VerQueryValueA can return a pointer into the caller's
// buffer, as Windows does.
//
//   "QLVA" | count | count x {value offset, text offset} | texts, terminated
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/posix/Paths.h"
#include "platform/posix/internal/BoundedFile.h"
#include "platform/posix/internal/ExecutableVersion.h"
#include "platform/posix/internal/VersionBlock.h"
#include "platform/win_version.h"

namespace {

using platform::VersionBlockReader;
using platform::VersionNode;

constexpr uint32_t kTextTableMagic = 0x41564C51;  // "QLVA"
constexpr int kMaxDepth = 16;

size_t Align4(size_t value) { return (value + 3) & ~static_cast<size_t>(3); }

void PutU32(std::vector<uint8_t>& out, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetU32(const uint8_t* in)
{
    return uint32_t{in[0]} | uint32_t{in[1]} << 8 | uint32_t{in[2]} << 16 | uint32_t{in[3]} << 24;
}

struct TextValue {
    uint32_t valueOffset;
    std::string text;
};

void CollectTexts(const VersionBlockReader& reader, const VersionNode& node, int depth,
                  std::vector<TextValue>& texts)
{
    if (node.type == 1)
        texts.push_back({static_cast<uint32_t>(node.valueOffset), reader.Text(node)});
    if (depth < kMaxDepth)
        for (const VersionNode& child : reader.Children(node))
            CollectTexts(reader, child, depth + 1, texts);
}

// The whole buffer GetFileVersionInfoA fills: the block and its A texts.
bool BuildVersionInfo(LPCSTR fileName, std::vector<uint8_t>& info)
{
    if (!fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    platform::BoundedFile file(platform::ToHostPath(fileName));
    if (!file.IsOpen()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    std::vector<uint8_t> resource;
    if (!platform::ReadPeVersionResource(file, resource) && !platform::ReadElfVersionSection(file, resource)) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return false;
    }
    VersionNode root;
    if (!VersionBlockReader(resource.data(), resource.size()).Root(root)) {
        SetLastError(ERROR_BAD_FORMAT);
        return false;
    }
    resource.resize(root.end);
    VersionBlockReader reader(resource.data(), resource.size());
    std::vector<TextValue> texts;
    CollectTexts(reader, root, 0, texts);

    const size_t tableAt = Align4(resource.size());
    size_t textAt = tableAt + 8 + texts.size() * 8;
    size_t total = textAt;
    for (const TextValue& value : texts)
        total += value.text.size() + 1;
    // Windows asks for twice the block and 4 bytes: the block, then room for
    // its A texts. Ask for the same unless the texts need more.
    info.assign(std::max(total, 2 * resource.size() + 4), 0);
    std::memcpy(info.data(), resource.data(), resource.size());
    PutU32(info, tableAt, kTextTableMagic);
    PutU32(info, tableAt + 4, static_cast<uint32_t>(texts.size()));
    for (size_t i = 0; i < texts.size(); ++i) {
        PutU32(info, tableAt + 8 + i * 8, texts[i].valueOffset);
        PutU32(info, tableAt + 12 + i * 8, static_cast<uint32_t>(textAt));
        std::memcpy(info.data() + textAt, texts[i].text.c_str(), texts[i].text.size() + 1);
        textAt += texts[i].text.size() + 1;
    }
    return true;
}

// The A text of the text value at valueOffset, from the table behind the block.
const char* FindText(const uint8_t* info, size_t blockSize, size_t valueOffset)
{
    const uint8_t* table = info + Align4(blockSize);
    if (GetU32(table) != kTextTableMagic)
        return nullptr;
    const uint32_t count = GetU32(table + 4);
    for (uint32_t i = 0; i < count; ++i)
        if (GetU32(table + 8 + i * 8) == valueOffset)
            return reinterpret_cast<const char*>(info + GetU32(table + 12 + i * 8));
    return nullptr;
}

}  // namespace

DWORD WINAPI GetFileVersionInfoSizeA(LPCSTR fileName, LPDWORD handle)
{
    if (handle)
        *handle = 0;
    std::vector<uint8_t> info;
    if (!BuildVersionInfo(fileName, info))
        return 0;
    return static_cast<DWORD>(info.size());
}

BOOL WINAPI GetFileVersionInfoA(LPCSTR fileName, DWORD /*handle*/, DWORD size, LPVOID data)
{
    std::vector<uint8_t> info;
    if (!data || !BuildVersionInfo(fileName, info))
        return FALSE;
    if (size < info.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(data, info.data(), info.size());
    return TRUE;
}

BOOL WINAPI VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* buffer, UINT* length)
{
    if (!block || !subBlock || !buffer || !length)
        return FALSE;
    const uint8_t* info = static_cast<const uint8_t*>(block);
    const size_t blockSize = uint16_t(info[0] | info[1] << 8);
    VersionBlockReader reader(info, blockSize);
    VersionNode node;
    if (!reader.Find(subBlock, node))
        return FALSE;

    const bool isRoot = node.offset == 0;
    if (isRoot && (node.valueSize != platform::kFixedInfoSize ||
                   GetU32(info + node.valueOffset) != platform::kFixedInfoSignature))
        return FALSE;
    if (node.type == 1 && !isRoot) {
        const char* text = FindText(info, blockSize, node.valueOffset);
        if (!text)
            return FALSE;
        *buffer = const_cast<char*>(text);
        *length = static_cast<UINT>(std::strlen(text) + 1);
        return TRUE;
    }
    *buffer = const_cast<uint8_t*>(info + node.valueOffset);
    *length = static_cast<UINT>(node.valueSize);
    return TRUE;
}
