#pragma once
// Checks a downloaded package against its validation file, the chunk digest
// list: the MD4 digest of every 524288-byte chunk of the package, in order,
// followed by the MD4 digest of those digests.
#include <cstdint>

enum { kValidationChunkSize = 524288 };

// True when expected (expectedSize bytes) is exactly the chunk digest list of
// the package (packageLength bytes).
bool ValidatePackage(const char* expected, int32_t expectedSize, const char* package,
                     int64_t packageLength);
