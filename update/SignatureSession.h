#pragma once
// The release signature download: a common session that takes a body of the
// signature file's length only and hands it whole to the update run, which
// judges it. Any other announced length (an empty file, which would never
// complete, or a longer one) fails at the response header.
#include "update/CommonSession.h"
#include "update/ReleaseSignature.h"
#include "update/SessionEventListeners.h"

class CSignatureSession : public CCommonSession {
public:
    CSignatureSession() : CCommonSession(kReleaseSignatureFileSize, kReleaseSignatureFileSize) {}

    ISignatureSessionEventListener* listener = nullptr;  // not owned; null tells nobody

protected:
    bool CheckBody(const char* data, int32_t length) override;
    void NotifyFailed(int reason) override;
    void NotifyDone() override;
};
