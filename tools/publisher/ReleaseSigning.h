#pragma once
// The publisher's key pair and the release signature, made with OpenSSL: an
// ECDSA P-256 key, its private half in a PEM file (PKCS #8) readable by its
// owner only, its public half in DER (SubjectPublicKeyInfo), the form a build
// takes as QL_RELEASE_KEY.
#include <string>

namespace publisher {

// The environment variable that holds the private key's passphrase. keygen
// encrypts the new private key with it when it is set; signing reads an
// encrypted key with it, and asks on the terminal only when it is unset and
// standard input is one.
inline constexpr const char* kPassphraseVariable = "QL_RELEASE_KEY_PASSPHRASE";

// Writes a new key pair to the two files, neither of which may exist yet:
// both whole, or neither. Returns why it failed, or an empty text.
std::string WriteKeyPair(const std::string& privateKeyPath, const std::string& publicKeyPath);

// A warning when the private key file can be read by others than its owner;
// empty when it cannot.
std::string KeyFileWarning(const std::string& privateKeyPath);

// Signs the release message of version and package with the private key in
// the PEM file: signature gets r || s (64 bytes) and publicKey the key's raw
// point x || y (64 bytes). Returns why it failed, or an empty text.
std::string SignRelease(const std::string& privateKeyPath, const std::string& version, const std::string& package,
                        std::string& signature, std::string& publicKey);

}  // namespace publisher
