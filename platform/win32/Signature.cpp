/*
 * Computes SHA-256 digests and checks ECDSA P-256 signatures through CNG. A check first hashes the
 * message with ComputeSha256, then imports the raw public key under an ECDSA provider and hands
 * CNG the digest and the signature. Two small owner classes release the provider and the key on
 * each return path. A null handle is their only sign of failure, so it is tested before the handle
 * is used.
 */
#include "platform/signature.h"

#include "platform/win32/WindowsApi.h"

#include <bcrypt.h>

#include <cstring>
#include <vector>

namespace {

// NTSTATUS is signed: warnings and errors have the top bit set and so are negative.
bool Succeeded(NTSTATUS status) { return status >= 0; }

class AlgorithmProvider {
public:
    explicit AlgorithmProvider(LPCWSTR algorithm)
    {
        if (!Succeeded(BCryptOpenAlgorithmProvider(&handle, algorithm, nullptr, 0)))
            handle = nullptr;
    }
    ~AlgorithmProvider()
    {
        if (handle)
            BCryptCloseAlgorithmProvider(handle, 0);
    }
    AlgorithmProvider(const AlgorithmProvider&) = delete;
    AlgorithmProvider& operator=(const AlgorithmProvider&) = delete;

    BCRYPT_ALG_HANDLE handle = nullptr;
};

class ImportedKey {
public:
    ImportedKey(BCRYPT_ALG_HANDLE algorithm, const unsigned char* publicKey)
    {
        // CNG wants a small header directly followed by x and y, which is already the layout of
        // publicKey, so the 64 bytes are copied as they are.
        std::vector<unsigned char> blob(sizeof(BCRYPT_ECCKEY_BLOB) + kP256PublicKeySize);
        BCRYPT_ECCKEY_BLOB header{};
        header.dwMagic = BCRYPT_ECDSA_PUBLIC_P256_MAGIC;
        // The size of one coordinate, not of the whole key: 64 / 2 = 32.
        header.cbKey = kP256PublicKeySize / 2;
        std::memcpy(blob.data(), &header, sizeof header);
        std::memcpy(blob.data() + sizeof header, publicKey, kP256PublicKeySize);
        if (!Succeeded(BCryptImportKeyPair(algorithm, nullptr, BCRYPT_ECCPUBLIC_BLOB, &handle, blob.data(),
                                           static_cast<ULONG>(blob.size()), 0)))
            handle = nullptr;
    }
    ~ImportedKey()
    {
        if (handle)
            BCryptDestroyKey(handle);
    }
    ImportedKey(const ImportedKey&) = delete;
    ImportedKey& operator=(const ImportedKey&) = delete;

    BCRYPT_KEY_HANDLE handle = nullptr;
};

}  // namespace

bool ComputeSha256(const void* data, size_t length, unsigned char* digest)
{
    AlgorithmProvider sha256(BCRYPT_SHA256_ALGORITHM);
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (!sha256.handle || !Succeeded(BCryptCreateHash(sha256.handle, &hash, nullptr, 0, nullptr, 0, 0)))
        return false;
    // BCryptHashData takes at most 4 GiB - 1 at a time.
    constexpr size_t kPiece = size_t{1} << 30;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    bool hashed = true;
    // A length of 2.5 GiB goes in as pieces of 1, 1 and 0.5 GiB. A length of 0 skips the loop and
    // yields the digest of the empty message. The first failure ends the loop.
    for (size_t offset = 0; hashed && offset < length; offset += kPiece) {
        const size_t piece = length - offset < kPiece ? length - offset : kPiece;
        hashed = Succeeded(BCryptHashData(hash, const_cast<unsigned char*>(bytes + offset), static_cast<ULONG>(piece), 0));
    }
    hashed = hashed && Succeeded(BCryptFinishHash(hash, digest, kSha256DigestSize, 0));
    // Reached after success and failure alike, and before sha256 closes the provider the hash was
    // made from.
    BCryptDestroyHash(hash);
    return hashed;
}

bool VerifyP256Signature(const unsigned char* publicKey, const void* message, size_t length,
                         const unsigned char* signature)
{
    unsigned char digest[kSha256DigestSize];
    if (!ComputeSha256(message, length, digest))
        return false;
    AlgorithmProvider ecdsa(BCRYPT_ECDSA_P256_ALGORITHM);
    if (!ecdsa.handle)
        return false;
    // Declared after ecdsa, so it is destroyed first, while its provider is still open.
    const ImportedKey key(ecdsa.handle, publicKey);
    return key.handle && Succeeded(BCryptVerifySignature(key.handle, nullptr, digest, sizeof digest,
                                                         const_cast<unsigned char*>(signature),
                                                         kP256SignatureSize, 0));
}
