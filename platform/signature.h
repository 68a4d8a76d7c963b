#pragma once
// SHA-256 and ECDSA P-256 signature checks, from the system's own
// cryptography: CNG (bcrypt.dll) on Windows, OpenSSL's libcrypto elsewhere.
// Keys and signatures are raw big-endian numbers: a public key is the point's
// x then y, a signature r then s, 32 bytes each.
#include <cstddef>

enum : size_t {
    kSha256DigestSize = 32,
    kP256PublicKeySize = 64,
    kP256SignatureSize = 64,
};

// The SHA-256 digest of length bytes at data into digest; false when the
// system could not compute it.
bool ComputeSha256(const void* data, size_t length, unsigned char* digest);

// True only when signature (kP256SignatureSize bytes) is a valid ECDSA
// signature with SHA-256 of the length bytes at message under publicKey
// (kP256PublicKeySize bytes). A key that is not a point of the curve fails.
bool VerifyP256Signature(const unsigned char* publicKey, const void* message, size_t length,
                         const unsigned char* signature);
