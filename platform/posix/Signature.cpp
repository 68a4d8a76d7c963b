/*
 * Computes SHA-256 digests and checks ECDSA P-256 signatures through OpenSSL. A verification first
 * turns its raw inputs, a key as x || y and a signature as r || s, into the forms OpenSSL takes,
 * then hashes and checks the message in one call. A failed conversion comes back as a null key or
 * an empty vector and ends as false, so the caller cannot tell a wrong signature from a malformed
 * key or a failed allocation.
 */
#include "platform/signature.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <algorithm>
#include <vector>

#include "platform/posix/internal/OpenSslPtr.h"

namespace {

using namespace platform::openssl;

constexpr size_t kCoordinateSize = kP256PublicKeySize / 2;

// The P-256 public key of the raw point x || y; null when it is no point of
// the curve.
KeyPtr ImportPublicKey(const unsigned char* publicKey)
{
    // One prefix byte, then x and y of 32 bytes each: 65 bytes in all.
    unsigned char point[1 + kP256PublicKeySize];
    point[0] = 0x04;  // uncompressed
    std::copy(publicKey, publicKey + kP256PublicKeySize, point + 1);
    ParamBuildPtr build(OSSL_PARAM_BLD_new());
    if (!build || !OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) ||
        !OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point))
        return nullptr;
    ParamsPtr params(OSSL_PARAM_BLD_to_param(build.get()));
    KeyContextPtr context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
        EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return nullptr;
    KeyPtr imported(key);
    // The point is validated before the key is handed out; if that fails, KeyPtr frees the key on
    // return.
    KeyContextPtr check(EVP_PKEY_CTX_new_from_pkey(nullptr, imported.get(), nullptr));
    if (!check || EVP_PKEY_public_check(check.get()) != 1)
        return nullptr;
    return imported;
}

// The DER encoding OpenSSL verifies, of the raw r || s; empty on failure.
std::vector<unsigned char> DerSignature(const unsigned char* signature)
{
    SignaturePtr parsed(ECDSA_SIG_new());
    BIGNUM* r = BN_bin2bn(signature, kCoordinateSize, nullptr);
    BIGNUM* s = BN_bin2bn(signature + kCoordinateSize, kCoordinateSize, nullptr);
    // Once ECDSA_SIG_set0 succeeds, parsed owns r and s. On a failure here they still belong to
    // this function, and BN_free accepts null.
    if (!parsed || !r || !s || ECDSA_SIG_set0(parsed.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return {};
    }
    // This first call only measures. The length varies, since DER drops leading zero bytes of r
    // and s and adds one where the top bit is set.
    const int length = i2d_ECDSA_SIG(parsed.get(), nullptr);
    if (length <= 0)
        return {};
    std::vector<unsigned char> der(static_cast<size_t>(length));
    // i2d_ECDSA_SIG advances the pointer it is given, so it gets a separate variable.
    unsigned char* out = der.data();
    if (i2d_ECDSA_SIG(parsed.get(), &out) != length)
        return {};
    return der;
}

}  // namespace

bool ComputeSha256(const void* data, size_t length, unsigned char* digest)
{
    unsigned int written = 0;
    return EVP_Digest(data, length, digest, &written, EVP_sha256(), nullptr) == 1 && written == kSha256DigestSize;
}

bool VerifyP256Signature(const unsigned char* publicKey, const void* message, size_t length,
                         const unsigned char* signature)
{
    const KeyPtr key = ImportPublicKey(publicKey);
    const std::vector<unsigned char> der = DerSignature(signature);
    DigestContextPtr context(EVP_MD_CTX_new());
    if (!key || der.empty() || !context ||
        EVP_DigestVerifyInit_ex(context.get(), nullptr, "SHA256", nullptr, nullptr, key.get(), nullptr) != 1)
        return false;
    return EVP_DigestVerify(context.get(), der.data(), der.size(), static_cast<const unsigned char*>(message),
                            length) == 1;
}
