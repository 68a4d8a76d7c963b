#include "ReleaseSigning.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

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
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(key, &der);
    if (length <= 0)
        return {};
    std::string info(reinterpret_cast<const char*>(der), static_cast<size_t>(length));
    OPENSSL_free(der);
    return info;
}

// Writes bytes in full to a new file beside path, then links it in as path;
// false, with nothing left behind, if path exists or the bytes are not all
// written.
bool WriteNewFile(const std::string& path, const std::string& bytes, mode_t mode)
{
    std::string temporary = path + ".new-XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0)
        return false;
    const bool written = fchmod(fd, mode) == 0 &&
                         write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && fsync(fd) == 0;
    const bool closed = close(fd) == 0;
    const bool linked = written && closed && link(temporary.c_str(), path.c_str()) == 0;
    unlink(temporary.c_str());
    return linked;
}

const char* Passphrase() { return std::getenv(kPassphraseVariable); }

std::string PrivateKeyPem(EVP_PKEY* key)
{
    BioPtr memory(BIO_new(BIO_s_mem()));
    const char* passphrase = Passphrase();
    const int written =
        memory ? passphrase ? PEM_write_bio_PKCS8PrivateKey(memory.get(), key, EVP_aes_256_cbc(), passphrase,
                                                            static_cast<int>(std::strlen(passphrase)), nullptr,
                                                            nullptr)
                            : PEM_write_bio_PrivateKey(memory.get(), key, nullptr, nullptr, 0, nullptr, nullptr)
               : 0;
    if (written != 1)
        return {};
    char* data = nullptr;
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
    if (BN_bn2binpad(ECDSA_SIG_get0_r(parsed.get()), out, half) != half ||
        BN_bn2binpad(ECDSA_SIG_get0_s(parsed.get()), out + half, half) != half)
        return {};
    return raw;
}

// OpenSSL asks for a passphrase only for an encrypted key. Without the
// variable and without a terminal there is no one to ask: the read fails,
// and asked tells the caller why.
int NoPrompt(char*, int, int, void* asked)
{
    *static_cast<bool*>(asked) = true;
    return -1;
}

KeyPtr ReadPrivateKey(const std::string& path, std::string& failure)
{
    BioPtr file(BIO_new_file(path.c_str(), "r"));
    if (!file) {
        failure = "cannot read a private key from " + path;
        return nullptr;
    }
    const char* passphrase = Passphrase();
    bool asked = false;
    KeyPtr key(passphrase ? PEM_read_bio_PrivateKey(file.get(), nullptr, nullptr, const_cast<char*>(passphrase))
               : isatty(STDIN_FILENO) ? PEM_read_bio_PrivateKey(file.get(), nullptr, nullptr, nullptr)
                                      : PEM_read_bio_PrivateKey(file.get(), nullptr, NoPrompt, &asked));
    if (!key)
        failure = asked ? path + " is protected by a passphrase and standard input is not a terminal to ask for it: "
                                 "set " + kPassphraseVariable
                        : "cannot read a private key from " + path +
                              (passphrase ? std::string(" (with the passphrase in ") + kPassphraseVariable + ")"
                                          : std::string());
    return key;
}

}  // namespace

std::string KeyFileWarning(const std::string& privateKeyPath)
{
    struct stat status {};
    if (stat(privateKeyPath.c_str(), &status) != 0 || (status.st_mode & 077) == 0)
        return {};
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    return privateKeyPath + " can be read by others than its owner (mode " + mode + "): chmod 600 " + privateKeyPath;
}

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
        unlink(privateKeyPath.c_str());
        return "cannot write " + publicKeyPath + " (it must not exist yet)";
    }
    return {};
}

std::string SignRelease(const std::string& privateKeyPath, const std::string& version, const std::string& package,
                        std::string& signature, std::string& publicKey)
{
    std::string failure;
    const KeyPtr key = ReadPrivateKey(privateKeyPath, failure);
    if (!key)
        return failure;
    const std::string info = PublicKeyInfo(key.get());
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
    if (!context ||
        EVP_DigestSignInit_ex(context.get(), nullptr, "SHA256", nullptr, nullptr, key.get(), nullptr) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &length, bytes, message.size()) != 1)
        return "cannot sign the release";
    std::string der(length, '\0');
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(der.data()), &length, bytes,
                       message.size()) != 1)
        return "cannot sign the release";
    signature = RawSignature(reinterpret_cast<const unsigned char*>(der.data()), length);
    return signature.empty() ? "cannot sign the release" : std::string();
}

}  // namespace publisher
