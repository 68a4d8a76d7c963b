// The signature file reader and the release message. The input is the
// archive kind (one byte), the length of the signature file (one byte) and
// that many bytes of it, the length of the version text (one byte) and the
// version, then the package. Checked:
// - the reader takes exactly the files of the fixed layout, and writing what
//   it read gives the same bytes back;
// - the release message holds each fact at its place, so that two releases
//   never share a message;
// - under the one key trusted here, the seed verifies, and only the release
//   it was signed for does (its signature's s may take its other valid
//   form), with the sequence number of its file.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "update/ReleaseSignature.h"

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// The key of the seed fuzz/corpus/release_signature/signed.bin.
const unsigned char kTrustedKey[kP256PublicKeySize] = {
    0xbc, 0x6d, 0x3e, 0x7f, 0xd5, 0xcb, 0x3e, 0x90, 0x59, 0xad, 0x11, 0xd5, 0xde, 0x73, 0x51, 0x47,
    0xed, 0x06, 0xf7, 0x3b, 0x07, 0x3d, 0x13, 0xca, 0x7c, 0x12, 0x59, 0x30, 0x20, 0x97, 0xda, 0xea,
    0x36, 0x6f, 0x1d, 0x2c, 0xd0, 0xd3, 0x99, 0x2e, 0x41, 0x8c, 0x2e, 0x44, 0xcf, 0xbf, 0x48, 0x8d,
    0x20, 0x12, 0x66, 0xc8, 0xbf, 0xd9, 0x35, 0x4b, 0x6a, 0xeb, 0x66, 0x44, 0x5a, 0x27, 0xb4, 0x3c};

// The SHA-256 digest of that seed without the 32 bytes of its signature's s.
const unsigned char kSignedWithoutS[kSha256DigestSize] = {
    0xe0, 0xbd, 0xc4, 0xf3, 0xb2, 0x6a, 0x67, 0x08, 0xa0, 0xca, 0xc2, 0x86, 0x63, 0x2d, 0x7a, 0xc5,
    0x4f, 0x9c, 0xce, 0x93, 0x4e, 0x38, 0x88, 0x1e, 0xa9, 0xaf, 0xe8, 0x01, 0xfa, 0x67, 0x30, 0x43};
// And of the whole seed.
const unsigned char kSeed[kSha256DigestSize] = {
    0x4f, 0x74, 0x99, 0x22, 0xfb, 0xf8, 0x5f, 0xd7, 0x15, 0xb9, 0x0e, 0x5c, 0xa9, 0x6a, 0xfe, 0x46,
    0x0c, 0x0e, 0x44, 0x9d, 0x8d, 0x23, 0xf2, 0x36, 0x4b, 0xb5, 0xe9, 0x51, 0x3f, 0xce, 0x6f, 0xf5};
constexpr size_t kSOffset = 2 + kReleaseSignatureFileSize - kP256SignatureSize / 2;

// Takes a length byte and that many bytes (fewer at the end of the input).
std::string_view TakeCounted(std::string_view& input)
{
    if (input.empty())
        return {};
    const size_t length = std::min<size_t>(static_cast<uint8_t>(input[0]), input.size() - 1);
    const std::string_view taken = input.substr(1, length);
    input.remove_prefix(1 + length);
    return taken;
}

void CheckReader(std::string_view file)
{
    ReleaseSignatureFile fields;
    const bool read = ParseReleaseSignatureFile(file.data(), static_cast<int64_t>(file.size()), fields);
    Check(read == (file.size() == kReleaseSignatureFileSize && static_cast<uint8_t>(file[0]) == kReleaseSignatureFormat));
    if (read)
        Check(ReleaseSignatureFileBytes(fields) == file);
}

uint64_t BigEndian(std::string_view bytes)
{
    uint64_t value = 0;
    for (char c : bytes)
        value = value << 8 | static_cast<uint8_t>(c);
    return value;
}

void CheckMessage(const ReleaseFacts& facts, std::string_view package)
{
    ByteString message;
    Check(ReleaseMessageOf(facts, package.data(), static_cast<int64_t>(package.size()), message));
    unsigned char digest[kSha256DigestSize];
    Check(ComputeSha256(package.data(), package.size(), digest));
    const std::string_view text(message);
    const size_t domain = sizeof kReleaseSignatureDomain;  // with its zero byte
    Check(text.size() == domain + 1 + 8 + kSha256DigestSize + facts.version.size());
    Check(text.substr(0, domain) == std::string_view(kReleaseSignatureDomain, domain));
    Check(static_cast<uint8_t>(text[domain]) == static_cast<uint8_t>(facts.archiveType));
    Check(BigEndian(text.substr(domain + 1, 8)) == facts.sequence);
    Check(std::memcmp(text.data() + domain + 9, digest, kSha256DigestSize) == 0);
    Check(text.substr(domain + 9 + kSha256DigestSize) == facts.version);
}

bool HasDigest(std::string_view bytes, const unsigned char* expected)
{
    unsigned char digest[kSha256DigestSize];
    Check(ComputeSha256(bytes.data(), bytes.size(), digest));
    return std::memcmp(digest, expected, sizeof digest) == 0;
}

bool IsTheSeed(std::string_view input) { return HasDigest(input, kSeed); }

bool IsTheSignedRelease(std::string_view input)
{
    if (input.size() < kSOffset + kP256SignatureSize / 2)
        return false;
    std::string withoutS(input.substr(0, kSOffset));
    withoutS += input.substr(kSOffset + kP256SignatureSize / 2);
    return HasDigest(withoutS, kSignedWithoutS);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(bytes), size);
    if (input.empty())
        return 0;
    std::string_view rest = input.substr(1);
    const int archiveType = static_cast<uint8_t>(input[0]);
    const std::string_view file = TakeCounted(rest);
    const ByteString version(TakeCounted(rest));
    const std::string_view package = rest;

    CheckReader(file);
    ReleaseSignatureFile fields;
    const uint64_t sequence = ParseReleaseSignatureFile(file.data(), static_cast<int64_t>(file.size()), fields)
                                  ? fields.sequence
                                  : BigEndian(file.substr(0, 8));
    CheckMessage(ReleaseFacts{version, archiveType, sequence}, package);

    uint64_t verifiedSequence = 0;
    const bool verified = VerifyReleaseSignature(ReleaseKeys{kTrustedKey, 1}, file.data(),
                                                 static_cast<int64_t>(file.size()), version, archiveType,
                                                 package.data(), static_cast<int64_t>(package.size()),
                                                 verifiedSequence);
    if (verified) {
        Check(IsTheSignedRelease(input));
        Check(verifiedSequence == fields.sequence);
    }
    Check(verified || !IsTheSeed(input));
    return 0;
}
