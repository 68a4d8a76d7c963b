/*
 * Reads ranges of a regular file, each checked against the size taken at opening. The vector and
 * integer readers go through the raw Read, and integers are built byte by byte as little-endian,
 * whatever the host's order. If opening fails, fd_ is -1 and reads return false.
 */
#include "platform/posix/internal/BoundedFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

BoundedFile::BoundedFile(const std::string& hostPath)
{
    fd_ = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    // Only for a regular file does st_size bound the readable bytes.
    if (fd_ >= 0 && (fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode))) {
        close(fd_);
        fd_ = -1;
    }
    if (fd_ >= 0)
        size_ = static_cast<uint64_t>(info.st_size);
}

BoundedFile::~BoundedFile()
{
    if (fd_ >= 0)
        close(fd_);
}

bool BoundedFile::Read(uint64_t offset, size_t length, void* out) const
{
    // Written as a subtraction because offset + length could wrap. With size 100 and offset 90,
    // length 10 passes and 11 fails.
    if (fd_ < 0 || offset > size_ || length > size_ - offset)
        return false;
    char* target = static_cast<char*>(out);
    while (length > 0) {
        const ssize_t got = pread(fd_, target, length, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means the file shrank after opening; out may be partly filled.
        if (got <= 0)
            return false;
        target += got;
        offset += static_cast<uint64_t>(got);
        length -= static_cast<size_t>(got);
    }
    return true;
}

bool BoundedFile::Read(uint64_t offset, size_t length, std::vector<uint8_t>& out) const
{
    // Checked before resizing, so a bogus length allocates nothing.
    if (offset > size_ || length > size_ - offset)
        return false;
    out.resize(length);
    return Read(offset, length, out.data());
}

bool BoundedFile::U16(uint64_t offset, uint16_t& value) const
{
    uint8_t bytes[2];
    if (!Read(offset, sizeof bytes, bytes))
        return false;
    value = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
    return true;
}

bool BoundedFile::U32(uint64_t offset, uint32_t& value) const
{
    uint8_t bytes[4];
    if (!Read(offset, sizeof bytes, bytes))
        return false;
    value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | bytes[i];
    return true;
}

bool BoundedFile::U64(uint64_t offset, uint64_t& value) const
{
    uint8_t bytes[8];
    if (!Read(offset, sizeof bytes, bytes))
        return false;
    value = 0;
    for (int i = 7; i >= 0; --i)
        value = value << 8 | bytes[i];
    return true;
}

}  // namespace platform
