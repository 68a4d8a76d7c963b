/*
 * Checks a package against a table of MD4 digests, one per chunk followed by one over all the
 * chunk digests. The table is rebuilt from the package and compared as a whole, so a change in a
 * chunk or in the table itself fails the check.
 */
#include "update/PackageValidation.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "update/MD4.h"

namespace {

void Digest(const char* data, int length, unsigned char* digest)
{
    CMD4 md4;
    md4.Update(data, length);
    md4.Final(digest);
}

}  // namespace

bool ValidatePackage(const char* expected, int32_t expectedSize, const char* package,
                     int64_t packageLength)
{
    if (!expected || expectedSize <= 0 || packageLength < 0 || (!package && packageLength > 0))
        return false;
    // Rounded up, so a partial last chunk gets its own digest.
    const int64_t chunks = (packageLength + kValidationChunkSize - 1) / kValidationChunkSize;
    const int64_t tableSize = ChunkDigestListLength(packageLength);
    // Only the whole table matches: a shorter body would leave chunks unchecked.
    if (expectedSize != tableSize)
        return false;

    std::vector<unsigned char> table(static_cast<size_t>(tableSize));
    const int64_t wholeChunks = packageLength / kValidationChunkSize;
    int64_t i = 0;
    // Pairs up whole chunks only. With five whole chunks and a partial one, this loop takes 0 to 3
    // and the next takes 4 and 5.
    for (; i + 1 < wholeChunks; i += 2) {
        const char* chunk = package + i * kValidationChunkSize;
        CMD4::DigestPair(chunk, chunk + kValidationChunkSize, kValidationChunkSize,
                         &table[CMD4::DigestSize * i], &table[CMD4::DigestSize * (i + 1)]);
    }
    for (; i < chunks; ++i) {
        const int64_t offset = i * kValidationChunkSize;
        const int64_t length = std::min<int64_t>(packageLength - offset, kValidationChunkSize);
        Digest(package + offset, static_cast<int>(length), &table[CMD4::DigestSize * i]);
    }
    const int listLength = static_cast<int>(CMD4::DigestSize * chunks);
    // The digest over the list goes directly behind it, into the table's last 16 bytes.
    Digest(reinterpret_cast<const char*>(table.data()), listLength, &table[listLength]);
    return std::memcmp(table.data(), expected, table.size()) == 0;
}
