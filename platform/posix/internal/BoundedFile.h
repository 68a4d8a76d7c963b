#pragma once
// Read-only access to a file's bytes in which every read is checked against
// the file's size first, for parsers of untrusted headers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

class BoundedFile {
public:
    explicit BoundedFile(const std::string& hostPath);
    ~BoundedFile();
    BoundedFile(const BoundedFile&) = delete;
    BoundedFile& operator=(const BoundedFile&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    uint64_t Size() const { return size_; }
    // Reads exactly length bytes at offset; false if any lies outside the file.
    bool Read(uint64_t offset, size_t length, void* out) const;
    bool Read(uint64_t offset, size_t length, std::vector<uint8_t>& out) const;
    bool U16(uint64_t offset, uint16_t& value) const;
    bool U32(uint64_t offset, uint32_t& value) const;
    bool U64(uint64_t offset, uint64_t& value) const;

private:
    int fd_ = -1;
    uint64_t size_ = 0;
};

}  // namespace platform
