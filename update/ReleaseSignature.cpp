/*
 * Checks that one of the given keys signed a package together with its version, archive kind and
 * sequence number. VerifyReleaseSignature parses the signature file, finds the key it names,
 * rebuilds the signed message and has the platform's P-256 check judge it. The functions keep no
 * state, and output parameters are meaningful only after a true result.
 */
#include "update/ReleaseSignature.h"

#include <cstring>

namespace {

constexpr size_t kSequenceSize = 8;

void PutBigEndian(uint64_t value, unsigned char* out)
{
    // The highest byte goes first: the shift starts at 56 and ends at 0, so 258 ends in the bytes
    // 1, 2.
    for (size_t i = 0; i < kSequenceSize; ++i)
        out[i] = static_cast<unsigned char>(value >> (8 * (kSequenceSize - 1 - i)));
}

uint64_t BigEndianAt(const unsigned char* in)
{
    uint64_t value = 0;
    for (size_t i = 0; i < kSequenceSize; ++i)
        value = value << 8 | in[i];
    return value;
}

// The key of keys whose identifier is id; null when none has it.
const unsigned char* KeyNamed(const ReleaseKeys& keys, const ReleaseKeyId& id)
{
    // Identifiers are computed anew at each lookup. A key that cannot be hashed is passed over,
    // and the first match wins.
    for (size_t i = 0; keys.points && i < keys.count; ++i) {
        const unsigned char* key = keys.points + i * kP256PublicKeySize;
        ReleaseKeyId keyId;
        if (ComputeReleaseKeyId(key, keyId) && keyId == id)
            return key;
    }
    return nullptr;
}

}  // namespace

const unsigned char kP256PublicKeyInfoPrefix[kP256PublicKeyInfoPrefixSize] = {
    0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01, 0x06,
    0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04};

ByteString SignatureUrl(const ByteString& validateUrl) { return validateUrl + ".sig"; }

bool ComputeReleaseKeyId(const unsigned char* publicKey, ReleaseKeyId& id)
{
    // The hash covers the DER form, 27 + 64 = 91 bytes, and not the raw point alone, or the
    // identifiers would differ from those in signature files.
    unsigned char info[kP256PublicKeyInfoPrefixSize + kP256PublicKeySize];
    std::memcpy(info, kP256PublicKeyInfoPrefix, kP256PublicKeyInfoPrefixSize);
    std::memcpy(info + kP256PublicKeyInfoPrefixSize, publicKey, kP256PublicKeySize);
    unsigned char digest[kSha256DigestSize];
    if (!ComputeSha256(info, sizeof info, digest))
        return false;
    std::memcpy(id.data(), digest, id.size());
    return true;
}

ByteString ReleaseMessage(const ReleaseFacts& facts, const unsigned char* packageSha256)
{
    // The explicit length keeps the zero byte, at which a plain C string would end. The version
    // goes last because it is the one part of variable length: everything before it has a fixed
    // place, so different facts cannot give the same message.
    ByteString message(kReleaseSignatureDomain, sizeof kReleaseSignatureDomain);  // with its zero byte
    message += static_cast<char>(facts.archiveType);
    unsigned char sequence[kSequenceSize];
    PutBigEndian(facts.sequence, sequence);
    message.append(reinterpret_cast<const char*>(sequence), sizeof sequence);
    message.append(reinterpret_cast<const char*>(packageSha256), kSha256DigestSize);
    return message + facts.version;
}

bool ReleaseMessageOf(const ReleaseFacts& facts, const char* package, int64_t packageLength, ByteString& message)
{
    unsigned char digest[kSha256DigestSize];
    if (package == nullptr || packageLength < 0 ||
        !ComputeSha256(package, static_cast<size_t>(packageLength), digest))
        return false;
    message = ReleaseMessage(facts, digest);
    return true;
}

bool ParseReleaseSignatureFile(const char* data, int64_t length, ReleaseSignatureFile& file)
{
    // The exact length, 1 + 8 + 8 + 64 = 81 bytes, is what keeps the fixed offsets below within
    // data.
    if (data == nullptr || length != static_cast<int64_t>(kReleaseSignatureFileSize))
        return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    if (bytes[0] != kReleaseSignatureFormat)
        return false;
    std::memcpy(file.keyId.data(), bytes + 1, kReleaseKeyIdSize);
    file.sequence = BigEndianAt(bytes + 1 + kReleaseKeyIdSize);
    std::memcpy(file.signature.data(), bytes + 1 + kReleaseKeyIdSize + kSequenceSize, kP256SignatureSize);
    return true;
}

// The inverse of ParseReleaseSignatureFile; both must change together.
ByteString ReleaseSignatureFileBytes(const ReleaseSignatureFile& file)
{
    unsigned char bytes[kReleaseSignatureFileSize];
    bytes[0] = kReleaseSignatureFormat;
    std::memcpy(bytes + 1, file.keyId.data(), kReleaseKeyIdSize);
    PutBigEndian(file.sequence, bytes + 1 + kReleaseKeyIdSize);
    std::memcpy(bytes + 1 + kReleaseKeyIdSize + kSequenceSize, file.signature.data(), kP256SignatureSize);
    return ByteString(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

bool VerifyReleaseSignature(const ReleaseKeys& keys, const char* signatureFile, int64_t length,
                            const ByteString& version, int archiveType, const char* package, int64_t packageLength,
                            uint64_t& sequence)
{
    ReleaseSignatureFile file;
    if (!ParseReleaseSignatureFile(signatureFile, length, file))
        return false;
    const unsigned char* key = KeyNamed(keys, file.keyId);
    ByteString message;
    // The number from the file goes into the message, so a file with an altered number fails the
    // check. The package is hashed only once a key is found, and sequence stays untouched unless
    // the signature holds.
    if (key == nullptr || !ReleaseMessageOf({version, archiveType, file.sequence}, package, packageLength, message) ||
        !VerifyP256Signature(key, message.data(), message.size(), file.signature.data()))
        return false;
    sequence = file.sequence;
    return true;
}
