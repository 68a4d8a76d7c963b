#pragma once
// The package download and the validation-file download: common sessions
// that accept any body and hand it whole to the update run, which judges it.
#include "update/CommonSession.h"
#include "update/SessionEventListeners.h"

// The report code for a download failure reason of either session.
int BinFailureCode(int reason);

class CBinSession : public CCommonSession {
public:
    IBinSessionEventListener* listener = nullptr;  // not owned; null tells nobody

protected:
    bool CheckBody(const char* data, int32_t length) override;
    void NotifyFailed(int reason) override;
    void NotifyDone() override;
};

class CBinValidSession : public CCommonSession {
public:
    IBinValidSessionEventListener* listener = nullptr;  // not owned; null tells nobody

protected:
    bool CheckBody(const char* data, int32_t length) override;
    void NotifyFailed(int reason) override;
    void NotifyDone() override;
};
