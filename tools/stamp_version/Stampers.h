#pragma once
// Writing a version block into an executable, by its kind: a Linux (ELF)
// executable gets it as its version section, a Windows (PE) executable in
// place of its existing version resource.
#include <cstdint>
#include <string>
#include <vector>

namespace stamp {

// A Windows executable starts with "MZ".
bool IsWindowsExecutable(const std::string& path);

// Replaces the section through objcopy.
bool StampElf(const std::string& path, const std::vector<uint8_t>& block, std::string& error);

// Overwrites the version resource's data with the block and zeros after it,
// and sets the resource's size to the block's. A PE's resources cannot grow
// in place, so the block must fit the data there now.
bool StampPe(const std::string& path, const std::vector<uint8_t>& block, std::string& error);

}  // namespace stamp
