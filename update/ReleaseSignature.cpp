/*
 * Builds the byte string that a release signature covers and checks signatures against it.
 * Verification rebuilds the message from the announced version and the package's own hash.
 */
#include "update/ReleaseSignature.h"

ByteString SignatureUrl(const ByteString& validateUrl) { return validateUrl + ".sig"; }

ByteString ReleaseMessage(const ByteString& version, const unsigned char* packageSha256)
{
    // Version "1.2" gives 30 + 3 + 32 = 65 bytes.
    ByteString message(kReleaseSignatureDomain, sizeof kReleaseSignatureDomain);  // with its zero byte
    message += version;
    message.append(reinterpret_cast<const char*>(packageSha256), kSha256DigestSize);
    return message;
}

bool ReleaseMessageOf(const ByteString& version, const char* package, int64_t packageLength, ByteString& message)
{
    unsigned char digest[kSha256DigestSize];
    // A negative length must stop here, since the cast would turn it into a huge size. On failure
    // message is left untouched.
    if (package == nullptr || packageLength < 0 ||
        !ComputeSha256(package, static_cast<size_t>(packageLength), digest))
        return false;
    message = ReleaseMessage(version, digest);
    return true;
}

bool VerifyReleaseSignature(const unsigned char* publicKey, const char* signature, int32_t signatureLength,
                            const ByteString& version, const char* package, int64_t packageLength)
{
    ByteString message;
    // The length is compared before the package is hashed, and the verifier call below passes no
    // signature length.
    if (publicKey == nullptr || signature == nullptr || signatureLength != static_cast<int32_t>(kP256SignatureSize) ||
        !ReleaseMessageOf(version, package, packageLength, message))
        return false;
    return VerifyP256Signature(publicKey, message.data(), message.size(),
                               reinterpret_cast<const unsigned char*>(signature));
}
