#pragma once
// The publisher's key pair and the release signature, made with OpenSSL: an
// ECDSA P-256 key, its private half in a PEM file (PKCS #8) readable by its
// owner only, its public half in DER (SubjectPublicKeyInfo), the form a build
// takes as QL_RELEASE_KEY.
#include <cstdint>
#include <optional>
#include <string>

#include "update/ReleaseSignature.h"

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

// Signs the release message of facts and package with the private key in
// the PEM file: signatureFile gets the signature file (the key's identifier,
// the sequence number and r || s) and publicKey the key's raw point x || y
// (64 bytes). Returns why it failed, or an empty text.
std::string SignRelease(const std::string& privateKeyPath, const ReleaseFacts& facts, const std::string& package,
                        std::string& signatureFile, std::string& publicKey);

// The raw point x || y of the public key in a DER file (as keygen writes it
// and a build takes it in QL_RELEASE_KEY), appended to points. Returns why
// it could not be read, or an empty text.
std::string ReadPublicKey(const std::string& path, std::string& points);

// The file beside a private key that keeps the highest sequence number
// signed with it.
std::string SequencePath(const std::string& privateKeyPath);

// The sequence number to sign the next release with the key: asked if
// given, else one above the last signed with it (1 for its first). A number
// asked that is not above the last is refused unless notAboveLast allows
// it. Returns why it refused, or an empty text.
std::string ChooseSequence(const std::string& privateKeyPath, std::optional<uint64_t> asked, bool notAboveLast,
                           uint64_t& sequence);

// Keeps sequence beside the key when it is above the last number kept.
// Returns why it failed, or an empty text.
std::string KeepSequence(const std::string& privateKeyPath, uint64_t sequence);

}  // namespace publisher
