#pragma once
// The release signature download: a common session that accepts any body up
// to a small limit and hands it whole to the update run, which judges it.
#include "update/CommonSession.h"
#include "update/SessionEventListeners.h"

class CSignatureSession : public CCommonSession {
public:
    // A signature file is 64 bytes; anything far longer is refused unread.
    static constexpr int64_t MaxSignatureLength = 1024;

    CSignatureSession() : CCommonSession(MaxSignatureLength) {}

    ISignatureSessionEventListener* listener = nullptr;  // not owned; null tells nobody

protected:
    bool CheckBody(const char* data, int32_t length) override;
    void NotifyFailed(int reason) override;
    void NotifyDone() override;
};
