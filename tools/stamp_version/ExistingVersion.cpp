#include "ExistingVersion.h"

#include <cstdlib>
#include <vector>

#include "platform/posix/internal/BoundedFile.h"
#include "platform/posix/internal/ExecutableVersion.h"
#include "platform/posix/internal/VersionBlock.h"

namespace stamp {

namespace {

// A string table's key is its language and code page in eight hexadecimal digits.
bool ParseTableKey(const std::string& key, platform::VersionStringTable& table)
{
    if (key.size() != 8)
        return false;
    char* end = nullptr;
    const unsigned long value = std::strtoul(key.c_str(), &end, 16);
    if (end != key.c_str() + key.size())
        return false;
    table.language = static_cast<uint16_t>(value >> 16);
    table.codePage = static_cast<uint16_t>(value & 0xFFFF);
    return true;
}

void ReadStringTables(const platform::VersionBlockReader& reader, const platform::VersionNode& fileInfo,
                      platform::VersionDescription& description)
{
    for (const platform::VersionNode& node : reader.Children(fileInfo)) {
        platform::VersionStringTable table;
        if (!ParseTableKey(node.key, table))
            continue;
        for (const platform::VersionNode& entry : reader.Children(node))
            table.strings.emplace_back(entry.key, reader.Text(entry));
        description.tables.push_back(std::move(table));
    }
}

void ReadTranslations(const uint8_t* block, const platform::VersionBlockReader& reader,
                      platform::VersionDescription& description)
{
    platform::VersionNode translation;
    if (!reader.Find("\\VarFileInfo\\Translation", translation))
        return;
    for (size_t at = 0; at + 4 <= translation.valueSize; at += 4) {
        const uint8_t* pair = block + translation.valueOffset + at;
        description.translations.emplace_back(static_cast<uint16_t>(pair[0] | pair[1] << 8),
                                               static_cast<uint16_t>(pair[2] | pair[3] << 8));
    }
}

}  // namespace

std::optional<platform::VersionDescription> ReadExistingVersion(const std::string& path)
{
    const platform::BoundedFile file(path);
    std::vector<uint8_t> block;
    if (!platform::ReadPeVersionResource(file, block) && !platform::ReadElfVersionSection(file, block))
        return std::nullopt;
    const platform::VersionBlockReader reader(block.data(), block.size());
    platform::VersionNode root;
    if (!reader.Root(root))
        return std::nullopt;
    platform::VersionDescription description;
    platform::VersionNode fileInfo;
    if (reader.Find("\\StringFileInfo", fileInfo))
        ReadStringTables(reader, fileInfo, description);
    ReadTranslations(block.data(), reader, description);
    return description;
}

}  // namespace stamp
