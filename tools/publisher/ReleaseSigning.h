#pragma once
// The publisher's key pair and the release signature, made with OpenSSL: an
// ECDSA P-256 key, its private half in a PEM file (PKCS #8) readable by its
// owner only, its public half in DER (SubjectPublicKeyInfo), the form a build
// takes as QL_RELEASE_KEY.
#include <string>

namespace publisher {

// Writes a new key pair to the two files, neither of which may exist yet.
// Returns why it failed, or an empty text.
std::string WriteKeyPair(const std::string& privateKeyPath, const std::string& publicKeyPath);

// Signs the release message of version and package with the private key in
// the PEM file: signature gets r || s (64 bytes) and publicKey the key's raw
// point x || y (64 bytes). Returns why it failed, or an empty text.
std::string SignRelease(const std::string& privateKeyPath, const std::string& version, const std::string& package,
                        std::string& signature, std::string& publicKey);

}  // namespace publisher
