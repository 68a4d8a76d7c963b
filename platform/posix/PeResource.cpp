// The resources of a Windows executable: DOS header -> "PE\0\0" -> file
// header -> optional header (data directory 2, the resources) -> section
// table (maps addresses to file offsets) -> resource tree of type, name and
// language -> data entry -> the block. And the names of the DLLs it imports
// (data directory 1).
#include <algorithm>

#include "platform/posix/internal/ExecutableVersion.h"

namespace platform {

namespace {

constexpr uint32_t kVersionResourceType = 16;
constexpr uint32_t kVersionResourceName = 1;
constexpr uint32_t kHighBit = 0x80000000;
constexpr size_t kMaxBlock = 0x10000;
constexpr uint32_t kImportDirectory = 1;
constexpr uint32_t kResourceDirectory = 2;
constexpr size_t kMaxDllName = 256;

struct Section {
    uint32_t virtualAddress;
    uint32_t rawSize;
    uint32_t rawOffset;
};

class PeImage {
public:
    explicit PeImage(const BoundedFile& file) : file_(file) {}

    bool ReadHeaders();
    // The resource of the type and id (with anyName, any other name of the
    // type when that id is missing), in its first language.
    bool FindResource(uint32_t type, uint32_t id, bool anyName, PeVersionResource& where) const;
    bool ReadImports(std::vector<std::string>& dlls) const;

private:
    // File offset of length bytes at a relative virtual address, when all of
    // them lie in one section's raw data.
    bool Offset(uint32_t rva, uint32_t length, uint64_t& offset) const;
    // The subdirectory or data entry chosen at one level of the resource tree.
    bool FindEntry(uint32_t directory, bool byId, uint32_t id, uint32_t& target) const;

    // A zero-terminated text of at most kMaxDllName bytes at an address.
    bool ReadText(uint32_t rva, std::string& text) const;

    const BoundedFile& file_;
    std::vector<Section> sections_;
    uint32_t importRva_ = 0;
    uint32_t resourceRva_ = 0;
};

bool PeImage::ReadHeaders()
{
    uint16_t magic = 0;
    uint32_t peOffset = 0;
    uint32_t signature = 0;
    if (!file_.U16(0, magic) || magic != 0x5A4D || !file_.U32(0x3C, peOffset) ||
        !file_.U32(peOffset, signature) || signature != 0x00004550)
        return false;
    const uint64_t fileHeader = uint64_t{peOffset} + 4;
    uint16_t sectionCount = 0;
    uint16_t optionalSize = 0;
    uint16_t optionalMagic = 0;
    const uint64_t optional = fileHeader + 20;
    if (!file_.U16(fileHeader + 2, sectionCount) || !file_.U16(fileHeader + 16, optionalSize) ||
        !file_.U16(optional, optionalMagic))
        return false;

    uint64_t directoryCountAt = 0;
    if (optionalMagic == 0x10B)
        directoryCountAt = 92;
    else if (optionalMagic == 0x20B)
        directoryCountAt = 108;
    else
        return false;
    const uint64_t importEntry = directoryCountAt + 4 + kImportDirectory * 8;
    const uint64_t resourceEntry = directoryCountAt + 4 + kResourceDirectory * 8;
    uint32_t directoryCount = 0;
    if (!file_.U32(optional + directoryCountAt, directoryCount) || directoryCount <= kResourceDirectory ||
        resourceEntry + 8 > optionalSize || !file_.U32(optional + importEntry, importRva_) ||
        !file_.U32(optional + resourceEntry, resourceRva_))
        return false;

    const uint64_t table = optional + optionalSize;
    for (uint16_t i = 0; i < sectionCount; ++i) {
        Section section{};
        const uint64_t entry = table + uint64_t{i} * 40;
        if (!file_.U32(entry + 12, section.virtualAddress) || !file_.U32(entry + 16, section.rawSize) ||
            !file_.U32(entry + 20, section.rawOffset))
            return false;
        sections_.push_back(section);
    }
    return true;
}

bool PeImage::Offset(uint32_t rva, uint32_t length, uint64_t& offset) const
{
    for (const Section& section : sections_) {
        if (rva < section.virtualAddress)
            continue;
        const uint64_t into = uint64_t{rva} - section.virtualAddress;
        // The sum is 64-bit, so a huge length cannot wrap around and pass. Bytes beyond the raw
        // data exist only in memory, not in the file.
        if (into + length > section.rawSize)
            continue;
        // With a section at address 0x3000 and file offset 0x1200, address 0x3010 is 0x10 into it
        // and gives 0x1210.
        offset = section.rawOffset + into;
        return offset + length <= file_.Size();
    }
    return false;
}

// With byId the first entry of that id is chosen, otherwise the first entry of the directory. The
// target stays untouched if none is found.
bool PeImage::FindEntry(uint32_t directory, bool byId, uint32_t id, uint32_t& target) const
{
    uint64_t at = 0;
    uint16_t named = 0;
    uint16_t ids = 0;
    if (!Offset(resourceRva_ + directory, 16, at) || !file_.U16(at + 12, named) || !file_.U16(at + 14, ids))
        return false;
    // Named entries come first, then those with ids, 8 bytes each after the 16-byte directory
    // header.
    const uint32_t count = uint32_t{named} + ids;
    bool found = false;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t name = 0;
        uint32_t offset = 0;
        if (!file_.U32(at + 16 + uint64_t{i} * 8, name) || !file_.U32(at + 20 + uint64_t{i} * 8, offset))
            return false;
        // An entry named by text has the high bit set in this field, so it cannot equal a small
        // id.
        const bool matches = !byId || name == id;
        if (matches && !found) {
            target = offset;
            found = true;
        }
        if (matches && byId)
            break;
    }
    return found;
}

bool PeImage::FindResource(uint32_t type, uint32_t id, bool anyName, PeVersionResource& where) const
{
    uint32_t types = 0;
    uint32_t names = 0;
    uint32_t languages = 0;
    if (resourceRva_ == 0 || !FindEntry(0, true, type, types) || !(types & kHighBit))
        return false;
    if (!FindEntry(types & ~kHighBit, true, id, names) &&
        !(anyName && FindEntry(types & ~kHighBit, false, 0, names)))
        return false;
    if (!(names & kHighBit) || !FindEntry(names & ~kHighBit, false, 0, languages) || (languages & kHighBit))
        return false;

    uint32_t dataRva = 0;
    uint32_t dataSize = 0;
    if (!Offset(resourceRva_ + languages, 16, where.dataEntryOffset) || !file_.U32(where.dataEntryOffset, dataRva) ||
        !file_.U32(where.dataEntryOffset + 4, dataSize))
        return false;
    where.length = static_cast<uint32_t>(std::min<uint64_t>(dataSize, kMaxBlock));
    return Offset(dataRva, where.length, where.dataOffset);
}

bool PeImage::ReadText(uint32_t rva, std::string& text) const
{
    text.clear();
    for (uint32_t i = 0; i < kMaxDllName; ++i) {
        uint64_t at = 0;
        char c = 0;
        if (!Offset(rva + i, 1, at) || !file_.Read(at, 1, &c))
            return false;
        if (c == 0)
            return true;
        text += c;
    }
    return false;
}

// Import descriptors of 20 bytes (the DLL's name at +12) up to one of zeros.
bool PeImage::ReadImports(std::vector<std::string>& dlls) const
{
    dlls.clear();
    if (importRva_ == 0)
        return true;
    for (uint32_t descriptor = importRva_;; descriptor += 20) {
        uint64_t at = 0;
        uint32_t nameRva = 0;
        uint32_t firstThunk = 0;
        if (!Offset(descriptor, 20, at) || !file_.U32(at + 12, nameRva) || !file_.U32(at + 16, firstThunk))
            return false;
        if (nameRva == 0 && firstThunk == 0)
            return true;
        std::string name;
        if (!ReadText(nameRva, name))
            return false;
        dlls.push_back(name);
    }
}

}  // namespace

bool FindPeVersionResource(const BoundedFile& file, PeVersionResource& where)
{
    // The version resource is named 1; any other name is taken if it is missing.
    PeImage image(file);
    return image.ReadHeaders() && image.FindResource(kVersionResourceType, kVersionResourceName, true, where);
}

bool ReadPeResource(const BoundedFile& file, uint32_t type, uint32_t id, std::vector<uint8_t>& data)
{
    PeImage image(file);
    PeVersionResource where;
    return image.ReadHeaders() && image.FindResource(type, id, false, where) &&
           file.Read(where.dataOffset, where.length, data);
}

bool ReadPeImports(const BoundedFile& file, std::vector<std::string>& dlls)
{
    PeImage image(file);
    return image.ReadHeaders() && image.ReadImports(dlls);
}

bool ReadPeVersionResource(const BoundedFile& file, std::vector<uint8_t>& block)
{
    PeVersionResource where;
    return FindPeVersionResource(file, where) && file.Read(where.dataOffset, where.length, block);
}

}  // namespace platform
