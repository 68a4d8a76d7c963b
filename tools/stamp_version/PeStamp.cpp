/*
 * Recognises a Windows executable by its first two bytes and replaces its version resource inside
 * the file. StampPe finds the resource and checks that the block fits before it opens the file for
 * writing, so a refusal leaves the executable unchanged.
 */
#include <fstream>

#include "Stampers.h"
#include "platform/posix/internal/BoundedFile.h"
#include "platform/posix/internal/ExecutableVersion.h"

namespace stamp {

bool IsWindowsExecutable(const std::string& path)
{
    platform::BoundedFile file(path);
    uint16_t magic = 0;
    // A file too short to hold the two bytes counts as not Windows.
    return file.U16(0, magic) && magic == 0x5A4D;
}

bool StampPe(const std::string& path, const std::vector<uint8_t>& block, std::string& error)
{
    platform::PeVersionResource where;
    if (!platform::FindPeVersionResource(platform::BoundedFile(path), where)) {
        error = path + " has no version resource to replace";
        return false;
    }
    if (block.size() > where.length) {
        error = "the new version block (" + std::to_string(block.size()) + " bytes) does not fit the version resource of " +
                path + " (" + std::to_string(where.length) + " bytes)";
        return false;
    }
    std::vector<uint8_t> data(block);
    // The zeros cover the rest of the old block: 800 bytes in a 1000-byte resource are followed by
    // 200 zeros.
    data.resize(where.length, 0);
    const uint32_t size = static_cast<uint32_t>(block.size());
    const uint8_t sizeBytes[4] = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                                  static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 24)};

    // Opening for both reading and writing keeps the existing content; output alone would truncate
    // it.
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(where.dataOffset));
    file.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    // In a PE data entry the size follows the four-byte data offset.
    file.seekp(static_cast<std::streamoff>(where.dataEntryOffset + 4));
    file.write(reinterpret_cast<const char*>(sizeBytes), sizeof sizeBytes);
    // Stream errors persist, so this one test also catches a failed open, seek or write.
    if (!file.flush()) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace stamp
