// The signature file and the release message: a signature verifies only for
// the release it was made for, under the key its identifier names among
// those the build trusts.
#include "update/ReleaseSignature.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/support/TestPrefix.h"
#include "tools/publisher/ReleaseSigning.h"
#include "update/PackageInstall.h"

namespace {

// Builds a file from known fields, checks its bytes, parses it back, then feeds the parser inputs
// that are each wrong in one way.
TEST(ReleaseSignatureFileTest, ReadsOnlyItsOwnFixedLayout)
{
    ReleaseSignatureFile fields;
    fields.keyId = {1, 2, 3, 4, 5, 6, 7, 8};
    // Eight different bytes, so a swapped byte order would show. The check on the first 17 bytes
    // expects 01 first: the number is stored most significant byte first, after one format byte
    // (2) and the eight-byte identifier.
    fields.sequence = 0x0102030405060708u;
    fields.signature.fill(0xAB);
    const std::string bytes = ReleaseSignatureFileBytes(fields);
    ASSERT_EQ(bytes.size(), kReleaseSignatureFileSize);
    EXPECT_EQ(bytes.substr(0, 17), std::string("\x02\x01\x02\x03\x04\x05\x06\x07\x08\x01\x02\x03\x04\x05\x06\x07\x08", 17));

    ReleaseSignatureFile read;
    ASSERT_TRUE(ParseReleaseSignatureFile(bytes.data(), static_cast<int64_t>(bytes.size()), read));
    EXPECT_EQ(read.keyId, fields.keyId);
    EXPECT_EQ(read.sequence, fields.sequence);
    EXPECT_EQ(read.signature, fields.signature);

    // Same length as the good file, so only the format byte can cause the refusal. The others are
    // one byte short, one byte long, without the 17-byte header, and empty.
    std::string otherFormat = bytes;
    otherFormat[0] = 1;
    for (const std::string& refused : {bytes.substr(0, bytes.size() - 1), bytes + '\n', bytes.substr(17), otherFormat,
                                       std::string()})
        EXPECT_FALSE(ParseReleaseSignatureFile(refused.data(), static_cast<int64_t>(refused.size()), read))
            << refused.size() << " bytes";
    // The size is right here, so the refusal has to come from the null pointer.
    EXPECT_FALSE(ParseReleaseSignatureFile(nullptr, static_cast<int64_t>(kReleaseSignatureFileSize), read));
}

// Two key pairs of the publisher's; releases are signed with the second.
class ReleaseSignatureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both keys sign the same facts and package, so the tests can swap signatures and keys
        // while the release stays the same.
        for (int i = 0; i < 2; ++i) {
            const std::string key = prefix.Path() + "/key" + std::to_string(i);
            ASSERT_EQ(publisher::WriteKeyPair(key, key + ".pub"), "");
            std::string signature;
            ASSERT_EQ(publisher::SignRelease(key, facts, package, signature, points[i]), "");
            signatures[i] = signature;
        }
        trusted = points[0] + points[1];
    }

    // Keys are passed as raw points joined end to end, and their count is the length divided by
    // kP256PublicKeySize; an empty string therefore means no trusted keys.
    bool Verifies(const std::string& signature, const std::string& keys, const ReleaseFacts& release,
                  const std::string& bytes) const
    {
        uint64_t sequence = 0;
        const bool verified = VerifyReleaseSignature(
            ReleaseKeys{reinterpret_cast<const unsigned char*>(keys.data()), keys.size() / kP256PublicKeySize},
            signature.data(), static_cast<int64_t>(signature.size()), release.version, release.archiveType,
            bytes.data(), static_cast<int64_t>(bytes.size()), sequence);
        // The sequence is an output read from the signature, so it is compared only when
        // verification succeeded.
        EXPECT_TRUE(!verified || sequence == release.sequence);
        return verified;
    }

    testsupport::ScopedPrefix prefix{"release-signature"};
    const std::string package = std::string("7z\xBC\xAF\x27\x1C", 6) + "package bytes";
    const ReleaseFacts facts{"1.0.0.2", kArchive7z, 41};
    std::string points[2];
    std::string signatures[2];
    std::string trusted;  // both keys
};

TEST_F(ReleaseSignatureTest, VerifiesUnderTheKeyItsIdentifierNames)
{
    EXPECT_TRUE(Verifies(signatures[1], trusted, facts, package));
    EXPECT_TRUE(Verifies(signatures[0], trusted, facts, package));
    EXPECT_TRUE(Verifies(signatures[1], points[1], facts, package));
    // Only the first key is trusted here, so the identifier in the signature matches none.
    EXPECT_FALSE(Verifies(signatures[1], points[0], facts, package)) << "a retired key still verifies";
    EXPECT_FALSE(Verifies(signatures[1], std::string(), facts, package));

    // The first key's identifier on the second key's signature.
    std::string misnamed = signatures[1];
    // Bytes 1 to 8 hold the identifier. Both keys are trusted, so this would pass if the verifier
    // simply tried each key in turn.
    misnamed.replace(1, kReleaseKeyIdSize, signatures[0].substr(1, kReleaseKeyIdSize));
    EXPECT_FALSE(Verifies(misnamed, trusted, facts, package));
}

// Whatever the signature file or the release differs in, it does not verify.
TEST_F(ReleaseSignatureTest, BindsEveryFactOfTheRelease)
{
    // Works on a copy, leaving the fixture's signature intact for the other rows.
    const auto altered = [this](const std::function<void(std::string&)>& change) {
        std::string signature = signatures[1];
        change(signature);
        return signature;
    };
    // In the first row byte 16, the last of the sequence, goes from 41 to 42 and the expected
    // release says 42 too, so only the signature itself can refuse it. Byte 40 lies past the
    // 17-byte header, inside the signature.
    const struct {
        const char* what;
        std::string signature;
        ReleaseFacts release;
        std::string package;
    } cases[] = {
        {"another sequence number", altered([](std::string& s) { s[16] = static_cast<char>(s[16] + 1); }), {"1.0.0.2", kArchive7z, 42}, package},
        {"another version", signatures[1], {"1.0.0.1", kArchive7z, 41}, package},
        {"another archive kind", signatures[1], {"1.0.0.2", kArchiveZip, 41}, package},
        {"another package", signatures[1], facts, package + "x"},
        {"a flipped signature bit", altered([](std::string& s) { s[40] = static_cast<char>(s[40] ^ 1); }), facts, package},
        {"the signature alone, as 64 bytes", signatures[1].substr(17), facts, package},
    };
    // Both keys are trusted in each case, so no refusal can be put down to a missing key.
    for (const auto& c : cases)
        EXPECT_FALSE(Verifies(c.signature, trusted, c.release, c.package)) << c.what;
}

}  // namespace
