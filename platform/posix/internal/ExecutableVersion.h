#pragma once
// Finding the version-resource block in an executable: the RT_VERSION
// resource of a Windows (PE) executable, 32- or 64-bit, or the section
// kVersionSectionName of a Linux (ELF) executable, which the stamp tool
// writes. The block returned is at most the 64 KiB a version block can span.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/posix/internal/BoundedFile.h"

namespace platform {

inline constexpr const char* kVersionSectionName = ".qlversion";

// Where a Windows executable's version resource lies in the file: its data
// entry (data RVA, size, code page, reserved) and its data, of which length
// bytes (the data's size, at most 64 KiB) all lie inside the file.
struct PeVersionResource {
    uint64_t dataEntryOffset = 0;
    uint64_t dataOffset = 0;
    uint32_t length = 0;
};

bool FindPeVersionResource(const BoundedFile& file, PeVersionResource& where);
bool ReadPeVersionResource(const BoundedFile& file, std::vector<uint8_t>& block);
bool ReadElfVersionSection(const BoundedFile& file, std::vector<uint8_t>& block);
// Any resource of a Windows executable by type and id, in its first
// language (at most 64 KiB of it).
bool ReadPeResource(const BoundedFile& file, uint32_t type, uint32_t id, std::vector<uint8_t>& data);
// The names of the DLLs a Windows executable imports, in the table's order.
bool ReadPeImports(const BoundedFile& file, std::vector<std::string>& dlls);

}  // namespace platform
