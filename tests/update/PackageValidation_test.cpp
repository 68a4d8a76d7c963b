/*
 * Checks that a package is accepted only together with its exact digest list. The list holds one
 * 16-byte MD4 for each chunk of the package, followed by the MD4 of those digests. The tests build
 * lists with the reference MD4 instead of the code under test, then vary the package size, the
 * list and the arguments.
 */
#include "update/PackageValidation.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/support/ReferenceMd4.h"

namespace {

// Takes the low byte of one generator output for each position; the seed fixes the content, so
// failures repeat.
std::string RandomBytes(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    return bytes;
}

std::string Md4(const std::string& bytes)
{
    return testsupport::ReferenceMd4(bytes.data(), bytes.size());
}

// The chunk digest list, built with the reference MD4.
std::string DigestList(const std::string& package)
{
    std::string list;
    // substr stops at the end of the package, so a short last chunk is hashed without padding. A
    // package of one chunk and one byte gives two digests and the closing one, 48 bytes in all.
    for (size_t offset = 0; offset < package.size(); offset += kValidationChunkSize)
        list += Md4(package.substr(offset, kValidationChunkSize));
    return list + Md4(list);
}

bool Validate(const std::string& expected, const std::string& package)
{
    return ValidatePackage(expected.data(), static_cast<int32_t>(expected.size()),
                           package.data(), static_cast<int64_t>(package.size()));
}

// The sizes lie just below, on and just above a chunk boundary, where an error in counting chunks
// would show.
TEST(PackageValidationTest, AcceptsTheWholeDigestListAtChunkBoundaries)
{
    for (size_t size : {size_t(1), size_t(kValidationChunkSize - 1), size_t(kValidationChunkSize),
                        size_t(kValidationChunkSize + 1), size_t(2 * kValidationChunkSize),
                        size_t(3 * kValidationChunkSize + 77)}) {
        const std::string package = RandomBytes(size, static_cast<unsigned>(size));
        const std::string list = DigestList(package);
        // The division rounds up: three chunks and 77 bytes count as four, so the list has 16 * 4
        // + 16 = 80 bytes.
        EXPECT_EQ(list.size(), 16 * ((size + kValidationChunkSize - 1) / kValidationChunkSize) + 16);
        EXPECT_TRUE(Validate(list, package)) << "size " << size;
    }
}

// Spells out the smallest list by hand, as a check on DigestList itself: 16 bytes for the chunk
// and 16 for the digest of that digest.
TEST(PackageValidationTest, OneChunkListIsTheDigestAndTheDigestOfTheDigest)
{
    const std::string package = RandomBytes(kValidationChunkSize, 7);
    const std::string digest = Md4(package);
    EXPECT_TRUE(Validate(digest + Md4(digest), package));
}

TEST(PackageValidationTest, RefusesAnythingButTheExactList)
{
    const std::string package = RandomBytes(kValidationChunkSize + 1, 11);
    const std::string list = DigestList(package);
    ASSERT_EQ(list.size(), 48u);

    std::string flipped = list;
    // Bytes 16 to 31 belong to the second chunk, so index 20 changes one bit of its digest.
    flipped[20] ^= 1;  // the second chunk's digest
    std::string damaged = package;
    // The last byte is the only one in the second chunk, so the damage is found only if a short
    // final chunk is hashed too.
    damaged.back() ^= 0x40;

    EXPECT_FALSE(Validate(list.substr(0, 16), package)) << "a prefix leaves chunks unchecked";
    EXPECT_FALSE(Validate(list.substr(0, 32), package));
    EXPECT_FALSE(Validate(list + "x", package));
    EXPECT_FALSE(Validate(flipped, package));
    EXPECT_FALSE(Validate(list, damaged));
    // Dropping the last byte leaves one full chunk, which calls for a list of 32 bytes, not 48.
    EXPECT_FALSE(Validate(list, package.substr(0, kValidationChunkSize)));
}

// The list for a 7-byte package is 32 bytes long, so each call below is wrong in a single argument
// and would be accepted without it.
TEST(PackageValidationTest, RefusesBadArguments)
{
    const std::string package = "package";
    const std::string list = DigestList(package);
    EXPECT_FALSE(ValidatePackage(nullptr, 32, package.data(), 7));
    EXPECT_FALSE(ValidatePackage(list.data(), 0, package.data(), 7));
    EXPECT_FALSE(ValidatePackage(list.data(), -32, package.data(), 7));
    EXPECT_FALSE(ValidatePackage(list.data(), 32, nullptr, 7));
    EXPECT_FALSE(ValidatePackage(list.data(), 32, package.data(), -1));
}

}  // namespace
