/*
 * Checks SHA-256 digests against known values and P-256 signature verification against one good
 * signature and a table of altered ones. FromHex turns written digits into raw bytes held in
 * strings, and Bytes passes them on as the unsigned pointers the verifier takes. Each later table
 * row spoils the key, the message or the signature and must be refused.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/signature.h"

namespace {

std::string FromHex(const std::string& digits)
{
    std::string bytes;
    // Takes two digits for each byte, so "ba78" gives 0xba and 0x78. An odd digit at the end is
    // dropped.
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
    return bytes;
}

// Points into the string, so it is valid only while that string lives unchanged.
const unsigned char* Bytes(const std::string& bytes) { return reinterpret_cast<const unsigned char*>(bytes.data()); }

std::string Sha256(const std::string& message)
{
    unsigned char digest[kSha256DigestSize];
    EXPECT_TRUE(ComputeSha256(message.data(), message.size(), digest));
    // The length is given because a digest may contain zero bytes, which would cut the string
    // short.
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

TEST(Sha256Test, KnownDigests)
{
    EXPECT_EQ(Sha256(""), FromHex("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    EXPECT_EQ(Sha256("abc"), FromHex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

// A key, message and signature made with OpenSSL's command-line tool.
const std::string kPublicKey = FromHex(
    "b884537733b66b196c74e9cc227bb79e9d30d2a96cbbca36e15f428c89063677"
    "6c7cd39e7285abf52b1b9fc608696d92cc80e8d8cf89946e7dd9b0d0ffb752cf");
const std::string kMessage = "signed by the platform test";
// 64 bytes: r in the first 32 and s in the last 32. Index 5 below therefore falls in r and index
// 40 in s.
const std::string kSignature = FromHex(
    "e197313a8b6295c04388b7663a4140d78f3f56775b79e812064406bb897047dd"
    "93f230a0314dd18a6bf36f79cbb8b94ab15350d1987c31af4b4d4a8c95e0e93b");

// Works on its own copy, so the shared constants stay intact. The index must lie within the
// string.
std::string WithBitFlipped(std::string bytes, size_t index)
{
    bytes[index] = static_cast<char>(bytes[index] ^ 0x01);
    return bytes;
}

struct VerifyCase {
    const char* name;
    std::string publicKey;
    std::string message;
    std::string signature;
    bool valid;
};

TEST(P256SignatureTest, OnlyTheSignatureOfTheMessageByTheKeyVerifies)
{
    // Valid r and s run from 1 to one less than this order, so zero, the order itself and all ones
    // are out of range.
    const std::string curveOrder = FromHex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");
    const VerifyCase cases[] = {
        {"valid", kPublicKey, kMessage, kSignature, true},
        {"message changed", kPublicKey, kMessage + ".", kSignature, false},
        {"empty message", kPublicKey, "", kSignature, false},
        {"r changed", kPublicKey, kMessage, WithBitFlipped(kSignature, 5), false},
        {"s changed", kPublicKey, kMessage, WithBitFlipped(kSignature, 40), false},
        {"r and s swapped", kPublicKey, kMessage, kSignature.substr(32) + kSignature.substr(0, 32), false},
        {"all zero", kPublicKey, kMessage, std::string(64, '\0'), false},
        {"r and s the curve order", kPublicKey, kMessage, curveOrder + curveOrder, false},
        {"all ones", kPublicKey, kMessage, std::string(64, '\xff'), false},
        {"key not on the curve", WithBitFlipped(kPublicKey, 63), kMessage, kSignature, false},
        {"key all zero", std::string(64, '\0'), kMessage, kSignature, false},
    };
    for (const VerifyCase& c : cases)
        EXPECT_EQ(VerifyP256Signature(Bytes(c.publicKey), c.message.data(), c.message.size(), Bytes(c.signature)),
                  c.valid)
            << c.name;
}

}  // namespace
