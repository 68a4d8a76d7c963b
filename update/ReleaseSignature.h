#pragma once
// The signature of a release: an ECDSA P-256 signature with SHA-256, by the
// publisher's key, over the release message
//
//   "QLUpdater release signature 1", a zero byte, the announced version text,
//   the 32-byte SHA-256 digest of the package
//
// so that it binds the version the manifest announces to the package's
// bytes, and the key signs nothing else by accident. The signature file holds
// the signature's r then s, 32 big-endian bytes each (64 bytes, nothing else),
// and is served at the validation file's URL with ".sig" appended.
#include <cstdint>

#include "common/ByteString.h"
#include "platform/signature.h"

constexpr char kReleaseSignatureDomain[] = "QLUpdater release signature 1";  // the zero byte follows

// The signature file's URL for a validation URL.
ByteString SignatureUrl(const ByteString& validateUrl);

// The release message of version and a package's SHA-256 digest.
ByteString ReleaseMessage(const ByteString& version, const unsigned char* packageSha256);

// The release message of version and the package; false when the package
// could not be hashed.
bool ReleaseMessageOf(const ByteString& version, const char* package, int64_t packageLength, ByteString& message);

// True only when signature (signatureLength bytes) is exactly a signature by
// publicKey of the release message of version and the package.
bool VerifyReleaseSignature(const unsigned char* publicKey, const char* signature, int32_t signatureLength,
                            const ByteString& version, const char* package, int64_t packageLength);
