// The CNG calls of Signature.cpp, from the system folder's bcrypt.dll
// (SystemLibrary.h).
#include "platform/win32/SystemLibrary.h"

#include <bcrypt.h>

namespace {

constexpr const char kCngDll[] = "bcrypt.dll";
// STATUS_DLL_NOT_FOUND: a failure, as every status below zero is.
const NTSTATUS kNoCng = static_cast<NTSTATUS>(0xC0000135);

template <class Function>
Function* Cng(const char* name)
{
    return platform::SystemFunction<Function>(kCngDll, name);
}

}  // namespace

NTSTATUS WINAPI BCryptOpenAlgorithmProvider(BCRYPT_ALG_HANDLE* algorithm, LPCWSTR id, LPCWSTR implementation,
                                            ULONG flags)
{
    static const auto real = Cng<decltype(BCryptOpenAlgorithmProvider)>("BCryptOpenAlgorithmProvider");
    return real ? real(algorithm, id, implementation, flags) : kNoCng;
}

NTSTATUS WINAPI BCryptCloseAlgorithmProvider(BCRYPT_ALG_HANDLE algorithm, ULONG flags)
{
    static const auto real = Cng<decltype(BCryptCloseAlgorithmProvider)>("BCryptCloseAlgorithmProvider");
    return real ? real(algorithm, flags) : kNoCng;
}

NTSTATUS WINAPI BCryptImportKeyPair(BCRYPT_ALG_HANDLE algorithm, BCRYPT_KEY_HANDLE importKey, LPCWSTR blobType,
                                    BCRYPT_KEY_HANDLE* key, PUCHAR input, ULONG inputSize, ULONG flags)
{
    static const auto real = Cng<decltype(BCryptImportKeyPair)>("BCryptImportKeyPair");
    return real ? real(algorithm, importKey, blobType, key, input, inputSize, flags) : kNoCng;
}

NTSTATUS WINAPI BCryptDestroyKey(BCRYPT_KEY_HANDLE key)
{
    static const auto real = Cng<decltype(BCryptDestroyKey)>("BCryptDestroyKey");
    return real ? real(key) : kNoCng;
}

NTSTATUS WINAPI BCryptVerifySignature(BCRYPT_KEY_HANDLE key, VOID* paddingInfo, PUCHAR hash, ULONG hashSize,
                                      PUCHAR signature, ULONG signatureSize, ULONG flags)
{
    static const auto real = Cng<decltype(BCryptVerifySignature)>("BCryptVerifySignature");
    return real ? real(key, paddingInfo, hash, hashSize, signature, signatureSize, flags) : kNoCng;
}

NTSTATUS WINAPI BCryptCreateHash(BCRYPT_ALG_HANDLE algorithm, BCRYPT_HASH_HANDLE* hash, PUCHAR hashObject,
                                 ULONG hashObjectSize, PUCHAR secret, ULONG secretSize, ULONG flags)
{
    static const auto real = Cng<decltype(BCryptCreateHash)>("BCryptCreateHash");
    return real ? real(algorithm, hash, hashObject, hashObjectSize, secret, secretSize, flags) : kNoCng;
}

NTSTATUS WINAPI BCryptHashData(BCRYPT_HASH_HANDLE hash, PUCHAR input, ULONG inputSize, ULONG flags)
{
    static const auto real = Cng<decltype(BCryptHashData)>("BCryptHashData");
    return real ? real(hash, input, inputSize, flags) : kNoCng;
}

NTSTATUS WINAPI BCryptFinishHash(BCRYPT_HASH_HANDLE hash, PUCHAR output, ULONG outputSize, ULONG flags)
{
    static const auto real = Cng<decltype(BCryptFinishHash)>("BCryptFinishHash");
    return real ? real(hash, output, outputSize, flags) : kNoCng;
}

NTSTATUS WINAPI BCryptDestroyHash(BCRYPT_HASH_HANDLE hash)
{
    static const auto real = Cng<decltype(BCryptDestroyHash)>("BCryptDestroyHash");
    return real ? real(hash) : kNoCng;
}
