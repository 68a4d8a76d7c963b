// The version block of a Linux executable: the contents of the ELF section
// kVersionSectionName, found through the section header table and the
// section name table (little-endian files, 32- or 64-bit).
#include <algorithm>
#include <cstring>

#include "platform/posix/internal/ExecutableVersion.h"

namespace platform {

namespace {

// A section of this type occupies no bytes in the file, so its offset and size must not be used
// for reading.
constexpr uint32_t kNoBits = 8;
constexpr uint16_t kExtendedIndex = 0xFFFF;
constexpr size_t kMaxBlock = 0x10000;

struct SectionHeader {
    uint32_t name = 0;
    uint32_t type = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
    uint32_t link = 0;
};

// Walks the section header table of one file. ReadHeader must succeed before FindSection is
// called, and the file must outlive this object, which keeps only a reference.
class ElfImage {
public:
    explicit ElfImage(const BoundedFile& file) : file_(file) {}

    bool ReadHeader();
    bool FindSection(const char* wanted, SectionHeader& found) const;

private:
    bool Header(uint64_t index, SectionHeader& header) const;
    bool NameIs(const SectionHeader& names, uint32_t offset, const char* wanted) const;

    const BoundedFile& file_;
    bool wide_ = false;  // 64-bit
    uint64_t tableOffset_ = 0;
    uint16_t entrySize_ = 0;
    uint64_t count_ = 0;
    uint32_t namesIndex_ = 0;
};

bool ElfImage::ReadHeader()
{
    uint8_t ident[16];
    // Byte 5 is the data encoding, where 1 is little-endian; byte 4 below is the class, 1 for
    // 32-bit and 2 for 64-bit.
    if (!file_.Read(0, sizeof ident, ident) || std::memcmp(ident, "\x7f" "ELF", 4) != 0 || ident[5] != 1)
        return false;
    wide_ = ident[4] == 2;
    if (!wide_ && ident[4] != 1)
        return false;
    uint16_t count = 0;
    uint16_t namesIndex = 0;
    if (wide_) {
        // The entry size must cover the fields Header reads; larger entries are accepted, as the
        // file's own size is used as the stride.
        if (!file_.U64(0x28, tableOffset_) || !file_.U16(0x3A, entrySize_) || !file_.U16(0x3C, count) ||
            !file_.U16(0x3E, namesIndex) || entrySize_ < 0x40)
            return false;
    } else {
        uint32_t offset = 0;
        if (!file_.U32(0x20, offset) || !file_.U16(0x2E, entrySize_) || !file_.U16(0x30, count) ||
            !file_.U16(0x32, namesIndex) || entrySize_ < 0x28)
            return false;
        tableOffset_ = offset;
    }
    if (tableOffset_ == 0)
        return false;
    // Large tables keep their true count and name-table index in section 0.
    SectionHeader first;
    // Header works here only because wide_, tableOffset_ and entrySize_ are already set.
    if ((count == 0 || namesIndex == kExtendedIndex) && !Header(0, first))
        return false;
    count_ = count == 0 ? first.size : count;
    namesIndex_ = namesIndex == kExtendedIndex ? first.link : namesIndex;
    // A count that could not fit in the file is refused, which bounds the search and keeps index *
    // entrySize_ from overflowing.
    return count_ <= file_.Size() / entrySize_;
}

bool ElfImage::Header(uint64_t index, SectionHeader& header) const
{
    // With the table at 0x1000 and entries of 0x40 bytes, header 3 starts at 0x10C0. Reads beyond
    // the file fail in BoundedFile.
    const uint64_t at = tableOffset_ + index * entrySize_;
    if (!file_.U32(at, header.name) || !file_.U32(at + 4, header.type))
        return false;
    if (wide_)
        return file_.U64(at + 0x18, header.offset) && file_.U64(at + 0x20, header.size) &&
               file_.U32(at + 0x28, header.link);
    uint32_t offset = 0;
    uint32_t size = 0;
    if (!file_.U32(at + 0x10, offset) || !file_.U32(at + 0x14, size) || !file_.U32(at + 0x18, header.link))
        return false;
    header.offset = offset;
    header.size = size;
    return true;
}

bool ElfImage::NameIs(const SectionHeader& names, uint32_t offset, const char* wanted) const
{
    // Comparing the terminator too makes the match exact: ".abc" does not match a section named
    // ".abcd".
    const size_t length = std::strlen(wanted) + 1;  // with the terminator
    if (offset > names.size || length > names.size - offset)
        return false;
    std::vector<uint8_t> name;
    return file_.Read(names.offset + offset, length, name) && std::memcmp(name.data(), wanted, length) == 0;
}

bool ElfImage::FindSection(const char* wanted, SectionHeader& found) const
{
    SectionHeader names;
    if (namesIndex_ >= count_ || !Header(namesIndex_, names) || names.type == kNoBits)
        return false;
    // Entry 0 is reserved and names no section. An unreadable header ends the search as not found.
    for (uint64_t i = 1; i < count_; ++i) {
        SectionHeader header;
        if (!Header(i, header))
            return false;
        if (header.type != kNoBits && NameIs(names, header.name, wanted)) {
            found = header;
            return true;
        }
    }
    return false;
}

}  // namespace

bool ReadElfVersionSection(const BoundedFile& file, std::vector<uint8_t>& block)
{
    ElfImage image(file);
    SectionHeader section;
    if (!image.ReadHeader() || !image.FindSection(kVersionSectionName, section))
        return false;
    // A section longer than kMaxBlock is cut to its first 65536 bytes, not refused; one that runs
    // past the end of the file fails.
    return file.Read(section.offset, static_cast<size_t>(std::min<uint64_t>(section.size, kMaxBlock)), block);
}

}  // namespace platform
