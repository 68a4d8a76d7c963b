#pragma once
// Checks a downloaded package against its validation file, the chunk digest
// list: the MD4 digest of every 524288-byte chunk of the package, in order,
// followed by the MD4 digest of those digests.
#include <cstdint>

#include "update/MD4.h"

enum { kValidationChunkSize = 524288 };

// The length of the chunk digest list of a package of packageLength bytes.
constexpr int64_t ChunkDigestListLength(int64_t packageLength)
{
    const int64_t chunks = (packageLength + kValidationChunkSize - 1) / kValidationChunkSize;
    return CMD4::DigestSize * chunks + CMD4::DigestSize;
}

// True when expected (expectedSize bytes) is exactly the chunk digest list of
// the package (packageLength bytes).
bool ValidatePackage(const char* expected, int32_t expectedSize, const char* package,
                     int64_t packageLength);
