/*
 * Checks the MD4 digest class against published vectors and against a separate reference
 * implementation. A digest is made by Init, any number of Update calls and one Final, and the
 * tests vary how the message is cut up, where it lies in memory and which arguments are bad.
 * Digests are compared as lowercase hex so that a failure is readable.
 */
#include "update/MD4.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/ReferenceMd4.h"

namespace {

// Writes the high four bits first, so the byte 0x3c becomes "3c". The bytes are unsigned, which
// keeps the shifted value within 0 to 15 as an index.
std::string Hex(const unsigned char* bytes, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// Hashes the message in a single Update. EXPECT is used because the fatal ASSERT macros need a
// function that returns void.
std::string DigestOf(const std::string& message)
{
    CMD4 md4;
    md4.Init();
    EXPECT_EQ(md4.Update(message.data(), static_cast<int>(message.size())), 1);
    unsigned char digest[16];
    EXPECT_EQ(md4.Final(digest), 1);
    return Hex(digest, sizeof digest);
}

// The 62-character message fits one 64-byte block but its padding does not, and the 80-character
// one fills more than a block by itself, so both need a second block.
TEST(MD4Test, MatchesTheRfcTestSuite)
{
    const struct {
        const char* message;
        const char* digest;
    } vectors[] = {
        {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
        {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
        {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
        {"message digest", "d9130a8164549fe818874806e1c7014b"},
        {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "043f8582f241db351ce627e153e7f0e4"},
        {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
         "0",
         "e33b4ddc9c38f2199c3e7b164fcc0536"},
    };
    for (const auto& v : vectors)
        EXPECT_EQ(DigestOf(v.message), v.digest) << '"' << v.message << '"';
}

TEST(MD4Test, AgreesWithTheReferenceOnOddLengthsFedInOddPieces)
{
    // The fixed seed makes data and piece sizes the same on each run, so a failure can be
    // repeated.
    std::mt19937 random(1320);
    // Lengths around the padding boundaries (55, 56, 63, 64) and larger ones.
    const size_t lengths[] = {1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 1000, 65537, 524289};
    for (size_t length : lengths) {
        // The extra byte allows the message to start at offset 1. Padding adds one byte and an
        // 8-byte length, so 55 bytes fill a block exactly (55 + 1 + 8 = 64) and 56 spill into the
        // next.
        std::vector<unsigned char> data(length + 1);
        for (auto& byte : data)
            byte = static_cast<unsigned char>(random());
        const unsigned char* message = data.data() + 1;  // unaligned on purpose

        const std::string reference = testsupport::ReferenceMd4(message, length);

        CMD4 md4;
        md4.Init();
        size_t offset = 0;
        while (offset < length) {
            // Pieces are 1 to 97 bytes long, so some stay inside a block and others cross its end;
            // the minimum stops the last one at the end of the message.
            const size_t piece = std::min<size_t>(length - offset, 1 + random() % 97);
            ASSERT_EQ(md4.Update(message + offset, static_cast<int>(piece)), 1);
            offset += piece;
        }
        unsigned char digest[16];
        md4.Final(digest);
        EXPECT_EQ(Hex(digest, 16), Hex(reinterpret_cast<const unsigned char*>(reference.data()), reference.size()))
            << "length " << length;
    }
}

// Refused calls return 0 and must leave the state alone: after all of them the digest is still
// that of the empty message. A zero-length Update succeeds, and a refused Final does not end the
// digest.
TEST(MD4Test, RefusesBadArgumentsAndIgnoresEmptyUpdates)
{
    CMD4 md4;
    md4.Init();
    EXPECT_EQ(md4.Update(nullptr, 1), 0);
    EXPECT_EQ(md4.Update("abc", -1), 0);
    EXPECT_EQ(md4.Update("ab", 0), 1);
    EXPECT_EQ(md4.Final(nullptr), 0);
    unsigned char digest[16];
    ASSERT_EQ(md4.Final(digest), 1);
    EXPECT_EQ(Hex(digest, 16), "31d6cfe0d16ae931b73c59d7e0c089c0");

    // Init starts a new digest after a Final.
    md4.Init();
    md4.Update("abc", 3);
    md4.Final(digest);
    EXPECT_EQ(Hex(digest, 16), "a448017aaf21d8525fc10ae87aa6729d");
}

}  // namespace
