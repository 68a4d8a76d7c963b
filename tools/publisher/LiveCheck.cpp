#include "LiveCheck.h"

#include <chrono>
#include <memory>

#include "Publisher.h"
#include "loader/LoaderConfig.h"
#include "net/SocketManager.h"
#include "update/BinSession.h"
#include "update/ManifestValues.h"
#include "update/PackageInstall.h"
#include "update/PackageValidation.h"
#include "update/ReleaseSignature.h"
#include "update/SignatureSession.h"
#include "update/XmlSession.h"

namespace publisher {

namespace {

using Clock = std::chrono::steady_clock;

// One download's outcome: its body, or the report code an updater sends.
struct Fetched {
    bool done = false;
    int code = 0;
    std::string body;

    void Succeed(const char* data, int length)
    {
        body.assign(data, static_cast<size_t>(length));
        done = true;
    }
    void Fail(int reportCode)
    {
        code = reportCode;
        done = true;
    }
};

// Runs the updater's sessions on this thread, as the loader thread does: a
// message loop that the socket manager's tick wakes at least once a second.
class LiveFetch : public IXmlSessionEventListener,
                  public IBinSessionEventListener,
                  public IBinValidSessionEventListener,
                  public ISignatureSessionEventListener {
public:
    LiveFetch() { CSocketManager::Instance(); }
    ~LiveFetch()
    {
        xml.reset();
        package.reset();
        validation.reset();
        signature.reset();
        CSocketManager::ReleaseInstance();
    }
    LiveFetch(const LiveFetch&) = delete;
    LiveFetch& operator=(const LiveFetch&) = delete;

    // False when the run's time limit passed first.
    bool FetchManifest(const std::string& url)
    {
        xml = std::make_unique<CXmlSession>();
        xml->listener = this;
        xml->values = &values;
        xml->Start(url);
        return RunUntil([this] { return manifest.done; });
    }

    bool FetchPackage(bool withSignature)
    {
        package = std::make_unique<CBinSession>();
        package->listener = this;
        validation = std::make_unique<CBinValidSession>();
        validation->listener = this;
        package->Start(values.packageUrl);
        validation->Start(values.validateUrl);
        if (withSignature) {
            signature = std::make_unique<CSignatureSession>();
            signature->listener = this;
            signature->Start(SignatureUrl(values.validateUrl));
        } else {
            signatureBody.done = true;
        }
        return RunUntil([this] { return packageBody.done && validationBody.done && signatureBody.done; });
    }

    void OnXmlSessionFailed(int code) override { manifest.Fail(code); }
    void OnXmlSessionDone() override { manifest.done = true; }
    void OnBinSessionFailed(int code) override { packageBody.Fail(code); }
    void OnBinSessionDone(const char* data, int length) override { packageBody.Succeed(data, length); }
    void OnBinValidSessionFailed(int code) override { validationBody.Fail(code); }
    void OnBinValidSessionDone(const char* data, int length) override { validationBody.Succeed(data, length); }
    void OnSignatureSessionFailed(int reason) override { signatureBody.Fail(reason); }
    void OnSignatureSessionDone(const char* data, int length) override { signatureBody.Succeed(data, length); }

    ManifestValues values;
    Fetched manifest;
    Fetched packageBody;
    Fetched validationBody;
    Fetched signatureBody;

private:
    template <class Condition>
    bool RunUntil(Condition finished)
    {
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kLoadTimeoutMs);
        MSG msg;
        while (!finished() && Clock::now() < deadline && GetMessageA(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        return finished();
    }

    std::unique_ptr<CXmlSession> xml;
    std::unique_ptr<CBinSession> package;
    std::unique_ptr<CBinValidSession> validation;
    std::unique_ptr<CSignatureSession> signature;
};

std::string Failure(const std::string& url, const Fetched& fetched)
{
    if (!fetched.done)
        return url + ": not fetched within a run's " + std::to_string(RunSeconds()) +
               " s: clients fail the run and start the installed downloader";
    return url + ": clients fail with report code " + std::to_string(fetched.code) +
           " and start the installed downloader (README, report codes)";
}

CheckedFile CheckManifest(const std::string& url, bool inTime, const LiveFetch& fetch)
{
    if (!inTime || fetch.manifest.code != 0)
        return {"manifest", false, Failure(url, fetch.manifest)};
    return {"manifest", true,
            url + ": version \"" + fetch.values.version + "\", package " + fetch.values.packageUrl +
                ", validation file " + fetch.values.validateUrl};
}

// The signature as a build with the keys checks it: a missing or wrong one
// counts as a package that does not match.
CheckedFile CheckSignature(const LiveFetch& fetch, const std::string& keys)
{
    const std::string url = SignatureUrl(fetch.values.validateUrl);
    if (!fetch.signatureBody.done || fetch.signatureBody.code != 0)
        return {"signature", false,
                url + ": not fetched (a missing signature, or not exactly " +
                    std::to_string(kReleaseSignatureFileSize) +
                    " bytes): clients send report code 7, try once more and start the installed downloader"};
    const std::string& file = fetch.signatureBody.body;
    const std::string& package = fetch.packageBody.body;
    uint64_t sequence = 0;
    if (!VerifyReleaseSignature(ReleaseKeys{reinterpret_cast<const unsigned char*>(keys.data()),
                                            keys.size() / kP256PublicKeySize},
                                file.data(), static_cast<int64_t>(file.size()), fetch.values.version,
                                GetArchiveType(fetch.values.packageUrl.c_str()), package.data(),
                                static_cast<int64_t>(package.size()), sequence))
        return {"signature", false,
                url + ": does not verify with the trusted keys for this version and package: clients send "
                      "report code 7, try once more and start the installed downloader"};
    return {"signature", true,
            url + ": verifies, release number " + std::to_string(sequence) +
                ": clients whose installed release has a lower number take it"};
}

// The package and validation file together: whether clients take the
// package, then whether it installs the announced downloader.
std::vector<CheckedFile> CheckPackage(const LiveFetch& fetch, const std::string& keys)
{
    const Release release{fetch.values.version, fetch.values.packageUrl, fetch.values.validateUrl};
    const std::string& package = fetch.packageBody.body;
    const std::string& list = fetch.validationBody.body;
    std::vector<CheckedFile> lines;
    const bool fetched = fetch.packageBody.done && fetch.packageBody.code == 0;
    const bool listed = fetch.validationBody.done && fetch.validationBody.code == 0;
    lines.push_back({"package", fetched,
                     fetched ? release.packageUrl + ": " + std::to_string(package.size()) + " bytes"
                             : Failure(release.packageUrl, fetch.packageBody)});
    lines.push_back({"validation", listed,
                     listed ? release.validateUrl + ": " + std::to_string(list.size()) + " bytes"
                            : Failure(release.validateUrl, fetch.validationBody)});
    if (!fetched || !listed)
        return lines;
    if (!keys.empty()) {
        lines.push_back(CheckSignature(fetch, keys));
        if (!lines.back().accepted)
            return lines;
    }
    if (!ValidatePackage(list.data(), static_cast<int32_t>(list.size()), package.data(),
                         static_cast<int64_t>(package.size()))) {
        lines.push_back({"install", false,
                         "the package does not match its validation file: clients send report code 7, try once "
                         "more and start the installed downloader"});
        return lines;
    }
    std::string refusal = RefusalOf(package, release);
    if (refusal.empty())
        refusal = TrialInstallRefusal(package, *DetectKind(package), release.version);
    if (!refusal.empty()) {
        lines.push_back({"install", false, "clients cannot use this release: " + refusal});
        return lines;
    }
    lines.push_back({"install", true,
                     "clients whose downloader is not \"" + release.version +
                         "\" install this package and start the new downloader"});
    return lines;
}

}  // namespace

std::vector<CheckedFile> CheckLiveRelease(const std::string& manifestUrl, const std::string& keys)
{
    LiveFetch fetch;
    const bool manifestInTime = fetch.FetchManifest(manifestUrl);
    std::vector<CheckedFile> lines = {CheckManifest(manifestUrl, manifestInTime, fetch)};
    if (!lines.front().accepted)
        return lines;
    fetch.FetchPackage(!keys.empty());
    for (CheckedFile& line : CheckPackage(fetch, keys))
        lines.push_back(std::move(line));
    return lines;
}

}  // namespace publisher
