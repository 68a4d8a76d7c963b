#pragma once
// Crafts ZIP archives of stored entries byte by byte, for entries no zip
// tool writes: names that lead outside, chosen host systems and attributes,
// extra fields.
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace archivetest {

struct ZipEntry {
    std::string name;
    std::string content;
    uint8_t system = 3;  // the host that made the entry: 0 DOS, 3 Unix
    uint32_t externalAttributes = 0;
    std::string extra = {};  // in the local and the central header alike
    int year = 2020, month = 1, day = 2, hour = 3, minute = 4, second = 6;
    uint16_t flags = 0;  // general-purpose bits, such as 0x0800: the name is UTF-8
};

inline void PutLittleEndian(std::string& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The entries, stored (not compressed), in a ZIP archive.
inline std::string StoredZip(const std::vector<ZipEntry>& entries)
{
    std::string archive, directory;
    for (const ZipEntry& entry : entries) {
        const uint32_t crc = static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(entry.content.data()), static_cast<uInt>(entry.content.size())));
        const uint32_t dosTime = static_cast<uint32_t>((entry.hour << 11) | (entry.minute << 5) | (entry.second / 2));
        const uint32_t dosDate = static_cast<uint32_t>(((entry.year - 1980) << 9) | (entry.month << 5) | entry.day);
        // From the version needed on: the same in both headers.
        std::string shared;
        PutLittleEndian(shared, 20, 2);  // version needed
        PutLittleEndian(shared, entry.flags, 2);
        PutLittleEndian(shared, 0, 2);   // stored
        PutLittleEndian(shared, dosTime, 2);
        PutLittleEndian(shared, dosDate, 2);
        PutLittleEndian(shared, crc, 4);
        PutLittleEndian(shared, static_cast<uint32_t>(entry.content.size()), 4);
        PutLittleEndian(shared, static_cast<uint32_t>(entry.content.size()), 4);
        PutLittleEndian(shared, static_cast<uint32_t>(entry.name.size()), 2);
        PutLittleEndian(shared, static_cast<uint32_t>(entry.extra.size()), 2);

        const uint32_t offset = static_cast<uint32_t>(archive.size());
        archive += "PK\x03\x04" + shared + entry.name + entry.extra + entry.content;

        directory += "PK\x01\x02";
        PutLittleEndian(directory, 20u | (uint32_t(entry.system) << 8), 2);  // version made by
        directory += shared;
        PutLittleEndian(directory, 0, 2);  // comment length
        PutLittleEndian(directory, 0, 2);  // disk
        PutLittleEndian(directory, 0, 2);  // internal attributes
        PutLittleEndian(directory, entry.externalAttributes, 4);
        PutLittleEndian(directory, offset, 4);
        directory += entry.name + entry.extra;
    }
    const uint32_t directoryOffset = static_cast<uint32_t>(archive.size());
    archive += directory;
    archive += std::string("PK\x05\x06", 4);
    PutLittleEndian(archive, 0, 4);  // disk numbers
    PutLittleEndian(archive, static_cast<uint32_t>(entries.size()), 2);
    PutLittleEndian(archive, static_cast<uint32_t>(entries.size()), 2);
    PutLittleEndian(archive, static_cast<uint32_t>(directory.size()), 4);
    PutLittleEndian(archive, directoryOffset, 4);
    PutLittleEndian(archive, 0, 2);  // comment length
    return archive;
}

}  // namespace archivetest
