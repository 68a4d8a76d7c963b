/*
 * Makes P-256 key pairs, signs releases with them and keeps the highest signed sequence number in
 * a file beside the private key. Functions that can fail return a text saying why, and an empty
 * text means success; KeyFileWarning returns its warning the same way. SignRelease takes its
 * number from the facts it is given and never touches the sequence file, so ChooseSequence has to
 * run before signing and KeepSequence after it. New files go through WriteNewFile, which does not
 * replace an existing one.
 */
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

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/posix/internal/OpenSslPtr.h"
#include "update/ReleaseRecord.h"
#include "update/ReleaseSignature.h"

namespace publisher {
namespace {

using namespace platform::openssl;

// The fixed DER bytes that come before the raw point in a P-256 public key. SignRelease and
// ReadPublicKey compare against them to recognise the curve, then cut them off to get x || y.
const std::string kPublicKeyInfoPrefix(reinterpret_cast<const char*>(kP256PublicKeyInfoPrefix),
                                       kP256PublicKeyInfoPrefixSize);

std::string PublicKeyInfo(EVP_PKEY* key)
{
    // Given a null pointer, i2d_PUBKEY allocates the buffer itself, so it is copied and then
    // released with OPENSSL_free.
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
    // The temporary file has to be in the same directory as path, because a hard link cannot cross
    // file systems.
    std::string temporary = path + ".new-XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0)
        return false;
    // The mode is set before the first byte is written, so the content never exists under wider
    // permissions than asked. A short write counts as failure, and fsync reports disk errors
    // before the name appears.
    const bool written = fchmod(fd, mode) == 0 &&
                         write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && fsync(fd) == 0;
    const bool closed = close(fd) == 0;
    // link fails when path already exists, where rename would silently replace it. This makes the
    // existence check and the creation one atomic step.
    const bool linked = written && closed && link(temporary.c_str(), path.c_str()) == 0;
    // Runs on success as well as failure: after a successful link the content lives on under path,
    // and only the temporary name goes.
    unlink(temporary.c_str());
    return linked;
}

// Null when the variable is unset, which is how PrivateKeyPem and ReadPrivateKey choose between
// their encrypted and plain paths.
const char* Passphrase() { return std::getenv(kPassphraseVariable); }

// The key as PKCS #8 PEM text, built in memory so that WriteNewFile can put it on disk in one
// piece. It is encrypted with AES-256-CBC when a passphrase is set and plain otherwise; empty on
// failure.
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
    // DER integers drop leading zero bytes, so r and s vary in length. BN_bn2binpad pads each to
    // its fixed half: an r of 31 bytes gets one zero byte in front to fill 32.
    if (BN_bn2binpad(ECDSA_SIG_get0_r(parsed.get()), out, half) != half ||
        BN_bn2binpad(ECDSA_SIG_get0_s(parsed.get()), out + half, half) != half)
        return {};
    return raw;
}

// The number kept beside the key; none when no file is there yet.
std::string LastSequence(const std::string& privateKeyPath, std::optional<uint64_t>& last)
{
    const std::string path = SequencePath(privateKeyPath);
    std::ifstream in(path, std::ios::binary);
    // A file that is absent leaves last unset and is no error, while one that exists but does not
    // open is reported. Otherwise an unreadable file would look like a key that has never signed,
    // and numbering would restart at 1.
    if (!in)
        return access(path.c_str(), F_OK) == 0 ? "cannot read " + path : std::string();
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    uint64_t sequence = 0;
    if (!ParseSequenceText(text, sequence))
        return path + " does not hold a sequence number";
    last = sequence;
    return {};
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
    // With no callback, OpenSSL takes the last argument as the passphrase itself, or prompts on
    // the terminal when it is null. NoPrompt replaces that prompt when standard input is not a
    // terminal.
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
    // Any permission bit for group or others brings the warning: 0640 & 077 leaves 040, while 0600
    // leaves 0. A file that stat cannot examine gives no warning.
    if (stat(privateKeyPath.c_str(), &status) != 0 || (status.st_mode & 077) == 0)
        return {};
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    return privateKeyPath + " can be read by others than its owner (mode " + mode + "): chmod 600 " + privateKeyPath;
}

std::string WriteKeyPair(const std::string& privateKeyPath, const std::string& publicKeyPath)
{
    // Both halves are encoded in memory before either file is created, so a failure in OpenSSL
    // leaves nothing on disk.
    const KeyPtr key(EVP_EC_gen("P-256"));
    const std::string privatePem = key ? PrivateKeyPem(key.get()) : std::string();
    const std::string publicInfo = key ? PublicKeyInfo(key.get()) : std::string();
    if (privatePem.empty() || publicInfo.empty())
        return "cannot make a key pair";
    if (!WriteNewFile(privateKeyPath, privatePem, 0600))
        return "cannot write " + privateKeyPath + " (it must not exist yet)";
    if (!WriteNewFile(publicKeyPath, publicInfo, 0644)) {
        // Removes the private key just written, so that no half pair remains and a retry is not
        // refused because that file exists.
        unlink(privateKeyPath.c_str());
        return "cannot write " + publicKeyPath + " (it must not exist yet)";
    }
    return {};
}

std::string SignRelease(const std::string& privateKeyPath, const ReleaseFacts& facts, const std::string& package,
                        std::string& signatureFile, std::string& publicKey)
{
    std::string failure;
    const KeyPtr key = ReadPrivateKey(privateKeyPath, failure);
    if (!key)
        return failure;
    const std::string info = PublicKeyInfo(key.get());
    // The length must match as well as the prefix, so that exactly one raw point remains after the
    // cut. Keys of another type or curve stop here.
    if (info.size() != kPublicKeyInfoPrefix.size() + kP256PublicKeySize ||
        info.compare(0, kPublicKeyInfoPrefix.size(), kPublicKeyInfoPrefix) != 0)
        return privateKeyPath + " does not hold an ECDSA P-256 key";
    // Set before signing, so publicKey may be filled even when a failure is returned;
    // signatureFile is assigned only on success.
    publicKey = info.substr(kPublicKeyInfoPrefix.size());

    ReleaseSignatureFile fields;
    fields.sequence = facts.sequence;
    ByteString message;
    if (!ComputeReleaseKeyId(reinterpret_cast<const unsigned char*>(publicKey.data()), fields.keyId) ||
        !ReleaseMessageOf(facts, package.data(), static_cast<int64_t>(package.size()), message))
        return "cannot hash the package";
    DigestContextPtr context(EVP_MD_CTX_new());
    size_t length = 0;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(message.data());
    // The call without an output buffer only asks for the largest possible signature size.
    if (!context ||
        EVP_DigestSignInit_ex(context.get(), nullptr, "SHA256", nullptr, nullptr, key.get(), nullptr) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &length, bytes, message.size()) != 1)
        return "cannot sign the release";
    std::string der(length, '\0');
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(der.data()), &length, bytes,
                       message.size()) != 1)
        return "cannot sign the release";
    // The second call set length to the bytes really written, which can be fewer than der holds,
    // so length is passed on and not der.size().
    const std::string signature = RawSignature(reinterpret_cast<const unsigned char*>(der.data()), length);
    // RawSignature returns an empty text on failure; this stops it before the copy into the
    // fixed-size field.
    if (signature.size() != fields.signature.size())
        return "cannot sign the release";
    std::copy(signature.begin(), signature.end(), fields.signature.begin());
    signatureFile = ReleaseSignatureFileBytes(fields);
    return {};
}

std::string ReadPublicKey(const std::string& path, std::string& points)
{
    std::ifstream in(path, std::ios::binary);
    const std::string info((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that could not be opened has its fail bit set without end of file, and is reported
    // here and not as a malformed key.
    if (!in.good() && !in.eof())
        return "cannot read the public key " + path;
    if (info.size() != kPublicKeyInfoPrefix.size() + kP256PublicKeySize ||
        info.compare(0, kPublicKeyInfoPrefix.size(), kPublicKeyInfoPrefix) != 0)
        return path + " is not an ECDSA P-256 public key in DER (as publisher keygen writes it)";
    // Appends, so calling this for several files with the same points collects their keys one
    // after another.
    points += info.substr(kPublicKeyInfoPrefix.size());
    return {};
}

std::string SequencePath(const std::string& privateKeyPath) { return privateKeyPath + ".sequence"; }

// Only reads the kept number; nothing is recorded until KeepSequence. With 7 kept, no number asked
// gives 8, while asking for 7 or 5 is refused unless notAboveLast is set.
std::string ChooseSequence(const std::string& privateKeyPath, std::optional<uint64_t> asked, bool notAboveLast,
                           uint64_t& sequence)
{
    std::optional<uint64_t> last;
    const std::string failed = LastSequence(privateKeyPath, last);
    if (!failed.empty())
        return failed;
    if (!asked) {
        // Adding one to the largest value would wrap to 0, below every number already signed.
        if (last && *last == UINT64_MAX)
            return "the last sequence number signed with " + privateKeyPath + " is the largest there is";
        sequence = last ? *last + 1 : 1;
        return {};
    }
    if (last && *asked <= *last && !notAboveLast)
        return "sequence number " + std::to_string(*asked) + " is not above " + std::to_string(*last) +
               ", the last signed with " + privateKeyPath +
               ": updaters that installed that release would refuse this one (--force-sequence signs it all the same)";
    sequence = *asked;
    return {};
}

std::string KeepSequence(const std::string& privateKeyPath, uint64_t sequence)
{
    std::optional<uint64_t> last;
    const std::string failed = LastSequence(privateKeyPath, last);
    if (!failed.empty())
        return failed;
    // The kept number never goes down: after a forced 5 with 7 kept, the file still says 7, and
    // the next default is 8.
    if (last && *last >= sequence)
        return {};
    const std::string path = SequencePath(privateKeyPath);
    const std::string written = path + ".new";
    // Clears what an interrupted run may have left, since WriteNewFile refuses an existing name.
    // The rename then replaces the old number in one step, so a reader finds either the old text
    // or the new one, never a part.
    unlink(written.c_str());
    if (!WriteNewFile(written, SequenceText(sequence), 0644) || rename(written.c_str(), path.c_str()) != 0)
        return "cannot write " + path;
    return {};
}

}  // namespace publisher
