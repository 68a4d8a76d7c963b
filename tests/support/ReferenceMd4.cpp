/*
 * Computes the digest with one of two libraries picked at compile time, CryptoAPI under _WIN32 and
 * OpenSSL's one-shot MD4 otherwise, behind the same function signature.
 */
#include "tests/support/ReferenceMd4.h"

#if defined(_WIN32)
#include <windows.h>
#include <wincrypt.h>
#else
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md4.h>
#endif

namespace testsupport {

#if defined(_WIN32)

std::string ReferenceMd4(const void* data, size_t size)
{
    std::string digest(16, '\0');
    HCRYPTPROV provider = 0;
    HCRYPTHASH hash = 0;
    DWORD length = static_cast<DWORD>(digest.size());
    // The chain stops at the first call that fails, so no later call gets a handle that was not
    // made. Both handles start at 0, so the cleanup below releases just what was acquired.
    const bool made = CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT) &&
                      CryptCreateHash(provider, CALG_MD4, 0, 0, &hash) &&
                      CryptHashData(hash, static_cast<const BYTE*>(data), static_cast<DWORD>(size), 0) &&
                      CryptGetHashParam(hash, HP_HASHVAL, reinterpret_cast<BYTE*>(digest.data()), &length, 0);
    if (hash)
        CryptDestroyHash(hash);
    if (provider)
        CryptReleaseContext(provider, 0);
    // A failed call yields an empty string instead of 16 zero bytes.
    return made ? digest : std::string();
}

#else

std::string ReferenceMd4(const void* data, size_t size)
{
    std::string digest(MD4_DIGEST_LENGTH, '\0');
    MD4(static_cast<const unsigned char*>(data), size, reinterpret_cast<unsigned char*>(digest.data()));
    return digest;
}

#endif

}  // namespace testsupport
