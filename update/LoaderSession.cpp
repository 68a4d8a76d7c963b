#include "update/LoaderSession.h"

#include "app/FileVersion.h"
#include "loader/ErrorRecord.h"
#include "loader/ErrorReporter.h"
#include "loader/LoaderConfig.h"
#include "platform/trace.h"
#include "platform/win_file.h"
#include "update/BinSession.h"
#include "update/PackageInstall.h"
#include "update/StagedInstall.h"
#include "update/PackageValidation.h"
#include "update/ReleaseKey.h"
#include "update/ReleaseRecord.h"
#include "update/ReleaseSignature.h"
#include "update/SignatureSession.h"
#include "update/XmlSession.h"

namespace {

bool FileExists(const ByteString& path) { return !path.empty() && _access(path.c_str(), 0) == 0; }

// The queue stores untyped pointers, so each string has to be cast back before it is deleted.
void FreeStrings(CPtrQueue& list)
{
    while (!list.IsEmpty())
        delete static_cast<ByteString*>(list.Remove(list.Head()));
}

}  // namespace

// The session's own copy of the update URL list: one full turn of the shared
// cursor, skipping empty entries, so the cursor ends where it began.
CLoaderSession::CLoaderSession() : releaseKeys(CompiledReleaseKeys())
{
    UpdateUrlList* list = GetUpdateUrlList();
    const int32_t count = list->Count();
    for (int32_t i = 0; i < count; ++i) {
        ByteString url = list->NextUrl();
        if (!url.empty())
            urlList.Append(new ByteString(url));
    }
}

CLoaderSession::~CLoaderSession()
{
    DeleteDownloads();
    FreeStrings(urlList);
    FreeStrings(failedUrls);
}

void CLoaderSession::Load(const ByteString& folder, const ByteString& file)
{
    targetFolder = folder;
    targetFile = file;
    // An install that an earlier run left half done is finished first, so
    // that this run reads a whole installed version. A folder that cannot be
    // shown whole is never up to date: the package is installed again.
    installedWhole = RecoverInstall(targetFolder) == kRecoveredWhole;
    LoadNext();
}

void CLoaderSession::LoadNext()
{
    // Wraps around the list: with two URLs, six attempts use entries 0, 1, 0, 1, 0, 1.
    if (nextUrlIndex == urlList.Count())
        nextUrlIndex = 0;
    const ByteString* url =
        nextUrlIndex >= 0 ? static_cast<const ByteString*>(urlList.At(nextUrlIndex)) : nullptr;
    // Advanced before the attempt begins, because a connect that fails at once re-enters LoadNext
    // from inside BeginAttempt and must find the next URL.
    ++nextUrlIndex;
    BeginAttempt(url ? url->c_str() : nullptr);
}

void CLoaderSession::DeleteDownloads()
{
    xmlSession.reset();
    binSession.reset();
    binValidSession.reset();
    signatureSession.reset();
}

void CLoaderSession::BeginAttempt(const char* url)
{
    // The counter passes as 0 to 5, which makes six attempts. The seventh call sees 6, ends the
    // run and still raises the counter to 7, so StartPackageDownloads notices that the run is
    // over.
    if (attempts++ >= MaxAttempts) {
        if (owner)
            owner->OnLoaderFailed();
        return;
    }
    currentUrl = url ? url : "";
    // Emptied so that an error reported before the new manifest arrives does not carry the
    // previous manifest's version.
    manifest = ManifestValues();
    // Downloads of the previous attempt may still be running, for example the table when the
    // package failed. Dropping them keeps their results out of this attempt.
    DeleteDownloads();
    TraceLine(FormatText("[LIB] LOAD (URL:%s)", currentUrl.c_str()));

    xmlSession = std::make_unique<CXmlSession>();
    xmlSession->listener = this;
    xmlSession->values = &manifest;
    // Last step: a connect that fails at once begins the next attempt inside this call.
    xmlSession->Start(currentUrl);
}

void CLoaderSession::OnXmlSessionFailed(int code)
{
    // Reported before LoadNext, which empties the manifest whose version goes into the record.
    ReportError(code);
    LoadNext();
}

void CLoaderSession::OnBinSessionFailed(int code)
{
    ReportError(code);
    LoadNext();
}

void CLoaderSession::OnBinValidSessionFailed(int code)
{
    ReportError(code);
    LoadNext();
}

void CLoaderSession::OnXmlSessionDone()
{
    xmlSession.reset();
    ByteString installedVersion;
    if (installedWhole && FileExists(targetFile) && GetFileVersion(targetFile, installedVersion) &&
        installedVersion == manifest.version) {
        if (owner)
            owner->OnLoaderSucceeded();
        return;
    }
    StartPackageDownloads();
}

void CLoaderSession::StartPackageDownloads()
{
    packageData.reset();
    packageLength = 0;
    validData.reset();
    validLength = 0;
    signature.clear();
    signatureState = SignatureState::Pending;

    const int attempt = attempts;
    binSession = std::make_unique<CBinSession>();
    binSession->listener = this;
    binSession->Start(manifest.packageUrl);
    // The package session may have failed at once and begun a new attempt,
    // or, on the last attempt, ended the run: only a still-current attempt
    // goes on, and nothing starts after the outcome.
    if (attempts != attempt)
        return;
    binValidSession = std::make_unique<CBinValidSession>();
    binValidSession->listener = this;
    binValidSession->Start(manifest.validateUrl);
    if (releaseKeys.count == 0 || attempts != attempt)
        return;
    signatureSession = std::make_unique<CSignatureSession>();
    signatureSession->listener = this;
    signatureSession->Start(SignatureUrl(manifest.validateUrl));
}

// Both bodies are taken over from their sessions, not copied: a package may
// be as large as 1 GiB, which a 32-bit process could not hold twice.
void CLoaderSession::OnBinSessionDone(const char* /*data*/, int length)
{
    packageData = binSession->TakeBody();
    packageLength = packageData ? length : 0;
    binSession.reset();
    TryInstall();
}

void CLoaderSession::OnBinValidSessionDone(const char* /*data*/, int length)
{
    validData = binValidSession->TakeBody();
    validLength = validData ? length : 0;
    binValidSession.reset();
    TryInstall();
}

// The signature's own outcome: a failed download leaves the signature
// missing, which the check then refuses like a wrong one.
void CLoaderSession::OnSignatureSessionFailed(int reason)
{
    TraceLine(FormatText("[LIB] Signature FAIL (%d)", reason));
    signatureState = SignatureState::Missing;
    signatureSession.reset();
    TryInstall();
}

void CLoaderSession::OnSignatureSessionDone(const char* data, int length)
{
    signature.assign(data, static_cast<size_t>(length));
    signatureState = SignatureState::Received;
    signatureSession.reset();
    TryInstall();
}

// A package is never handed to the reader of another kind of archive than
// its bytes are; a URL that names no kind fails at the extraction.
bool CLoaderSession::PackageKindMatches() const
{
    const int named = GetArchiveType(manifest.packageUrl.c_str());
    if (named == kArchiveUnknown || named == GetContentArchiveType(packageData.get(), packageLength))
        return true;
    TraceLine(FormatText("[LIB] Archive kind FAIL (URL:%s)", manifest.packageUrl.c_str()));
    return false;
}

// The signature verifies for the release the manifest announces, and the
// release is newer than the installed one: release then holds its sequence
// number, for the install to record.
bool CLoaderSession::ReleaseVerifies(std::optional<uint64_t>& release) const
{
    uint64_t sequence = 0;
    const bool verified =
        signatureState == SignatureState::Received &&
        VerifyReleaseSignature(releaseKeys, signature.data(), static_cast<int64_t>(signature.size()),
                               manifest.version, GetArchiveType(manifest.packageUrl.c_str()), packageData.get(),
                               packageLength, sequence);
    TraceLine(verified ? ByteString("[LIB] Signature OK") : ByteString("[LIB] Signature FAIL"));
    if (!verified)
        return false;
    if (!ReleaseIsNewer(targetFolder, sequence)) {
        TraceLine(FormatText("[LIB] Release FAIL (Sequence:%s)", std::to_string(sequence).c_str()));
        return false;
    }
    release = sequence;
    return true;
}

bool CLoaderSession::PackageMatches(std::optional<uint64_t>& release) const
{
    if (!ValidatePackage(validData.get(), validLength, packageData.get(), packageLength) || !PackageKindMatches())
        return false;
    return releaseKeys.count == 0 || ReleaseVerifies(release);
}

void CLoaderSession::TryInstall()
{
    if (packageLength <= 0 || validLength <= 0)
        return;
    if (releaseKeys.count != 0 && signatureState == SignatureState::Pending)
        return;

    std::optional<uint64_t> release;
    if (!PackageMatches(release)) {
        ReportError(ErrorPackageInvalid);
        if (MarkValidationFailed(currentUrl))
            LoadNext();
        else if (owner)
            owner->OnLoaderFailed();
        return;
    }

    if (!CreateFolderPath(targetFolder.c_str())) {
        FailInstall();
        return;
    }
    const int kind = GetArchiveType(manifest.packageUrl.c_str());
    const int result =
        ExtractPackage(kind, packageData.get(), packageLength, targetFolder.c_str(), swapGate, release);
    if (result != 0) {
        FailInstall();
        return;
    }
    if (owner)
        owner->OnLoaderSucceeded();
}

// A validated package that could not be installed ends the run. It is
// reported, as nothing else would tell the vendor of a machine that
// downloads the package on every run and never installs it.
void CLoaderSession::FailInstall()
{
    ReportError(ErrorInstallFailed);
    if (owner)
        owner->OnLoaderFailed();
}

// Returns true when the URL is recorded for the first time, false when it has already failed
// validation in this run.
bool CLoaderSession::MarkValidationFailed(const ByteString& url)
{
    for (int32_t i = 0; i < failedUrls.Count(); ++i)
        if (*static_cast<const ByteString*>(failedUrls.At(i)) == url)
            return false;
    failedUrls.Append(new ByteString(url));
    return true;
}

void CLoaderSession::ReportError(int code)
{
    ByteString installedVersion;
    if (!GetFileVersion(targetFile, installedVersion))
        installedVersion.clear();
    ReportErrorRecord(MakeErrorRecord(static_cast<uint16_t>(code), installedVersion,
                                      manifest.version));
}
