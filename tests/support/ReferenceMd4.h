#pragma once
// MD4 digests from an implementation other than ours, to compare with:
// OpenSSL on Linux, the Windows CryptoAPI (Microsoft's base provider) on
// Windows. This header includes no system header.
#include <cstddef>
#include <string>

namespace testsupport {

// The 16-byte digest of size bytes at data, as bytes.
std::string ReferenceMd4(const void* data, size_t size);

}  // namespace testsupport
