#pragma once
// The signature of a release: an ECDSA P-256 signature with SHA-256, by one
// of the publisher's keys, over the release message
//
//   "QLUpdater release signature 2", a zero byte, the archive kind (one
//   byte: 1 for 7z, 2 for ZIP), the release's sequence number (8 bytes,
//   big-endian), the 32-byte SHA-256 digest of the package, the announced
//   version text (the rest)
//
// so that it binds the version the manifest announces, the kind of archive
// the package is and the release's place in the publisher's order to the
// package's bytes, and the key signs nothing else by accident.
//
// The signature file is served at the validation file's URL with ".sig"
// appended and has a fixed layout of kReleaseSignatureFileSize bytes:
//
//   offset  0, 1 byte:   format, 2
//   offset  1, 8 bytes:  key identifier, the first 8 bytes of the SHA-256
//                        digest of the signing key's public key in DER (the
//                        file a build takes as QL_RELEASE_KEY)
//   offset  9, 8 bytes:  the sequence number, big-endian
//   offset 17, 64 bytes: the signature's r then s, 32 big-endian bytes each
#include <array>
#include <cstdint>

#include "common/ByteString.h"
#include "platform/signature.h"

constexpr char kReleaseSignatureDomain[] = "QLUpdater release signature 2";  // the zero byte follows
constexpr unsigned char kReleaseSignatureFormat = 2;

constexpr size_t kReleaseKeyIdSize = 8;
constexpr size_t kReleaseSignatureFileSize = 1 + kReleaseKeyIdSize + 8 + kP256SignatureSize;
constexpr size_t kP256PublicKeyInfoPrefixSize = 27;

// The beginning of the DER SubjectPublicKeyInfo of every P-256 key; x and y
// follow.
extern const unsigned char kP256PublicKeyInfoPrefix[kP256PublicKeyInfoPrefixSize];

using ReleaseKeyId = std::array<unsigned char, kReleaseKeyIdSize>;

// The public keys a build trusts: count raw points x || y, one after another.
struct ReleaseKeys {
    const unsigned char* points = nullptr;
    size_t count = 0;
};

// What a release signature vouches for besides the package's bytes.
struct ReleaseFacts {
    ByteString version;   // the announced version text
    int archiveType = 0;  // kArchive7z or kArchiveZip
    uint64_t sequence = 0;
};

// The signature file's fields.
struct ReleaseSignatureFile {
    ReleaseKeyId keyId{};
    uint64_t sequence = 0;
    std::array<unsigned char, kP256SignatureSize> signature{};
};

// The signature file's URL for a validation URL.
ByteString SignatureUrl(const ByteString& validateUrl);

// The identifier of a public key (its raw point); false when it could not
// be hashed.
bool ComputeReleaseKeyId(const unsigned char* publicKey, ReleaseKeyId& id);

// The release message of facts and a package's SHA-256 digest.
ByteString ReleaseMessage(const ReleaseFacts& facts, const unsigned char* packageSha256);

// The release message of facts and the package; false when the package
// could not be hashed.
bool ReleaseMessageOf(const ReleaseFacts& facts, const char* package, int64_t packageLength, ByteString& message);

// The fields of a signature file of exactly kReleaseSignatureFileSize bytes
// in the format above; false for anything else.
bool ParseReleaseSignatureFile(const char* data, int64_t length, ReleaseSignatureFile& file);
ByteString ReleaseSignatureFileBytes(const ReleaseSignatureFile& file);

// True only when signatureFile (length bytes) is a signature file whose
// signature, by the key of keys that its identifier names, is valid for the
// release message of its own sequence number, version, archiveType and the
// package; sequence then holds that number.
bool VerifyReleaseSignature(const ReleaseKeys& keys, const char* signatureFile, int64_t length,
                            const ByteString& version, int archiveType, const char* package, int64_t packageLength,
                            uint64_t& sequence);
