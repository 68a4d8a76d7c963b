#pragma once
// One update run: fetch the manifest, decide whether the installed
// downloader is current, download package and validation file in parallel,
// validate, install, and tell the owner how the run ended. Every failure on
// the way is reported and, where the run can go on, answered by a new
// attempt with the next manifest URL (at most six attempts). A build with a
// release key also downloads the release signature with the other two and
// installs only a package that it verifies, of a release whose sequence
// number is above the one recorded for the installed release; a signature
// that is missing or does not verify, or a release that is not newer, counts
// as a package that does not match, and so does a package whose bytes are
// another kind of archive than its URL names.
#include <cstdint>
#include <memory>
#include <optional>

#include "common/ByteString.h"
#include "common/PtrQueue.h"
#include "loader/LoaderSessionEventListener.h"
#include "update/CommonSession.h"
#include "update/ManifestValues.h"
#include "update/ReleaseSignature.h"
#include "update/SessionEventListeners.h"

class CXmlSession;
class CBinSession;
class CBinValidSession;
class IInstallSwapGate;
class CSignatureSession;

class CLoaderSession : public IXmlSessionEventListener,
                       public IBinSessionEventListener,
                       public IBinValidSessionEventListener,
                       public ISignatureSessionEventListener {
public:
    CLoaderSession();
    virtual ~CLoaderSession();
    CLoaderSession(const CLoaderSession&) = delete;
    CLoaderSession& operator=(const CLoaderSession&) = delete;

    // Stores both paths and begins the first attempt.
    void Load(const ByteString& folder, const ByteString& file);

    void OnXmlSessionFailed(int code) override;
    void OnXmlSessionDone() override;
    void OnBinSessionFailed(int code) override;
    void OnBinSessionDone(const char* data, int length) override;
    void OnBinValidSessionFailed(int code) override;
    void OnBinValidSessionDone(const char* data, int length) override;
    void OnSignatureSessionFailed(int reason) override;
    void OnSignatureSessionDone(const char* data, int length) override;

    ILoaderSessionEventListener* owner = nullptr;
    // Asked before the installed files are replaced; may be null.
    IInstallSwapGate* swapGate = nullptr;

    static constexpr int MaxAttempts = 6;

private:
    void LoadNext();
    void BeginAttempt(const char* url);
    void StartPackageDownloads();
    void TryInstall();
    void FailInstall();
    bool PackageMatches(std::optional<uint64_t>& release) const;
    bool PackageKindMatches() const;
    bool ReleaseVerifies(std::optional<uint64_t>& release) const;
    bool MarkValidationFailed(const ByteString& url);
    void ReportError(int code);
    void DeleteDownloads();

    ByteString targetFolder;
    ByteString targetFile;
    ByteString currentUrl;
    bool installedWhole = false;  // the recovery found a whole release: the version check may decide
    ManifestValues manifest;  // "ver", "url", "url-validate"
    std::unique_ptr<CXmlSession> xmlSession;
    std::unique_ptr<CBinSession> binSession;
    std::unique_ptr<CBinValidSession> binValidSession;
    std::unique_ptr<CSignatureSession> signatureSession;
    CCommonSession::Body packageData;  // taken over from its download
    int32_t packageLength = 0;
    CCommonSession::Body validData;
    int32_t validLength = 0;
    const ReleaseKeys releaseKeys;  // the compiled-in keys; none: no signature needed
    enum class SignatureState { Pending, Received, Missing } signatureState = SignatureState::Pending;
    ByteString signature;
    CPtrQueue urlList;     // owned ByteString* entries
    CPtrQueue failedUrls;  // owned ByteString* entries
    int nextUrlIndex = 0;
    int attempts = 0;
};
