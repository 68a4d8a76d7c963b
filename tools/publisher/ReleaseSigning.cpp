/*
 * Makes P-256 key files and signs releases, turning OpenSSL's encodings into the fixed-size raw
 * ones a caller gets. A new pair is encoded in memory first, then written to two files, the
 * private one first. Signing reads the PEM file back, takes the raw public point out of the key's
 * DER form and converts the DER signature to r || s. Nothing is kept between calls.
 */
#include "ReleaseSigning.h"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>

#include "platform/posix/internal/OpenSslPtr.h"
#include "update/ReleaseSignature.h"

namespace publisher {
namespace {

using namespace platform::openssl;

// The DER SubjectPublicKeyInfo of a P-256 key: this fixed beginning, then x, y.
const std::string kP256PublicKeyInfoPrefix(
    "\x30\x59\x30\x13\x06\x07\x2a\x86\x48\xce\x3d\x02\x01\x06\x08\x2a\x86\x48\xce\x3d\x03\x01\x07\x03\x42\x00\x04", 27);

std::string PublicKeyInfo(EVP_PKEY* key)
{
    // A null der makes i2d_PUBKEY allocate the buffer, so it must be copied and then released with
    // OPENSSL_free.
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(key, &der);
    if (length <= 0)
        return {};
    std::string info(reinterpret_cast<const char*>(der), static_cast<size_t>(length));
    OPENSSL_free(der);
    return info;
}

// Writes bytes to a new file with the mode given; false if it exists.
bool WriteNewFile(const std::string& path, const std::string& bytes, mode_t mode)
{
    // O_EXCL makes the existence test and the creation one step, and the mode applies from the
    // start, so a private key never has wider permissions for a moment.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    // A short write counts as failure. close comes first in the return so that it runs even then.
    const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    return close(fd) == 0 && written;
}

std::string PrivateKeyPem(EVP_PKEY* key)
{
    BioPtr memory(BIO_new(BIO_s_mem()));
    if (!memory || PEM_write_bio_PrivateKey(memory.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return {};
    char* data = nullptr;
    // data points into the BIO's own buffer, so the text is copied before memory goes out of
    // scope.
    const long length = BIO_get_mem_data(memory.get(), &data);
    return length > 0 ? std::string(data, static_cast<size_t>(length)) : std::string();
}

// r || s of a DER signature; empty if it is none.
std::string RawSignature(const unsigned char* der, size_t length)
{
    const unsigned char* in = der;
    SignaturePtr parsed(d2i_ECDSA_SIG(nullptr, &in, static_cast<long>(length)));
    if (!parsed)
        return {};
    std::string raw(kP256SignatureSize, '\0');
    unsigned char* out = reinterpret_cast<unsigned char*>(raw.data());
    const int half = static_cast<int>(kP256SignatureSize / 2);
    // DER integers vary in length, but each half must fill exactly 32 bytes. BN_bn2binpad pads on
    // the left, so a 31-byte r gets one leading zero byte; a number too large for its half gives
    // -1 and so an empty result.
    if (BN_bn2binpad(ECDSA_SIG_get0_r(parsed.get()), out, half) != half ||
        BN_bn2binpad(ECDSA_SIG_get0_s(parsed.get()), out + half, half) != half)
        return {};
    return raw;
}

}  // namespace

std::string WriteKeyPair(const std::string& privateKeyPath, const std::string& publicKeyPath)
{
    const KeyPtr key(EVP_EC_gen("P-256"));
    const std::string privatePem = key ? PrivateKeyPem(key.get()) : std::string();
    const std::string publicInfo = key ? PublicKeyInfo(key.get()) : std::string();
    if (privatePem.empty() || publicInfo.empty())
        return "cannot make a key pair";
    if (!WriteNewFile(privateKeyPath, privatePem, 0600))
        return "cannot write " + privateKeyPath + " (it must not exist yet)";
    if (!WriteNewFile(publicKeyPath, publicInfo, 0644)) {
        // The private key file was created by this call, so it can be removed; left behind, it
        // would make the next attempt fail.
        unlink(privateKeyPath.c_str());
        return "cannot write " + publicKeyPath + " (it must not exist yet)";
    }
    return {};
}

std::string SignRelease(const std::string& privateKeyPath, const std::string& version, const std::string& package,
                        std::string& signature, std::string& publicKey)
{
    BioPtr file(BIO_new_file(privateKeyPath.c_str(), "r"));
    const KeyPtr key(file ? PEM_read_bio_PrivateKey(file.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key)
        return "cannot read a private key from " + privateKeyPath;
    const std::string info = PublicKeyInfo(key.get());
    // A fitting key has 27 + 64 = 91 bytes. Checking size and prefix together makes the substr
    // below exactly x || y.
    if (info.size() != kP256PublicKeyInfoPrefix.size() + kP256PublicKeySize ||
        info.compare(0, kP256PublicKeyInfoPrefix.size(), kP256PublicKeyInfoPrefix) != 0)
        return privateKeyPath + " does not hold an ECDSA P-256 key";
    publicKey = info.substr(kP256PublicKeyInfoPrefix.size());

    ByteString message;
    if (!ReleaseMessageOf(version, package.data(), static_cast<int64_t>(package.size()), message))
        return "cannot hash the package";
    DigestContextPtr context(EVP_MD_CTX_new());
    size_t length = 0;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(message.data());
    // The first EVP_DigestSign, with no output buffer, gives only the largest possible length.
    if (!context ||
        EVP_DigestSignInit_ex(context.get(), nullptr, "SHA256", nullptr, nullptr, key.get(), nullptr) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &length, bytes, message.size()) != 1)
        return "cannot sign the release";
    std::string der(length, '\0');
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(der.data()), &length, bytes,
                       message.size()) != 1)
        return "cannot sign the release";
    // length now holds the real DER size, which can be less than der.size().
    signature = RawSignature(reinterpret_cast<const unsigned char*>(der.data()), length);
    return signature.empty() ? "cannot sign the release" : std::string();
}

}  // namespace publisher
