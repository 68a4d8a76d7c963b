#pragma once
// The package download and the validation-file download: common sessions
// that accept any body and hand it whole to the update run, which judges it.
#include "update/CommonSession.h"
#include "update/PackageValidation.h"
#include "update/SessionEventListeners.h"

// The report code for a download failure reason of either session.
int BinFailureCode(int reason);

class CBinSession : public CCommonSession {
public:
    // Archives are read with 32-bit sizes, so a package stays well below 2 GiB.
    static constexpr int64_t MaxPackageLength = int64_t{1} << 30;

    CBinSession() : CCommonSession(MaxPackageLength) {}

    IBinSessionEventListener* listener = nullptr;  // not owned; null tells nobody

protected:
    bool CheckBody(const char* data, int32_t length) override;
    void NotifyFailed(int reason) override;
    void NotifyDone() override;
};

class CBinValidSession : public CCommonSession {
public:
    // The chunk digest list of the longest package.
    static constexpr int64_t MaxValidationLength = ChunkDigestListLength(CBinSession::MaxPackageLength);

    CBinValidSession() : CCommonSession(MaxValidationLength) {}

    IBinValidSessionEventListener* listener = nullptr;  // not owned; null tells nobody

protected:
    bool CheckBody(const char* data, int32_t length) override;
    void NotifyFailed(int reason) override;
    void NotifyDone() override;
};
