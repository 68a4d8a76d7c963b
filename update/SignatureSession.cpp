/*
 * Forwards the download's outcome to the listener, lending it the body by raw pointer while
 * keeping ownership.
 */
#include "update/SignatureSession.h"

bool CSignatureSession::CheckBody(const char*, int32_t) { return true; }

void CSignatureSession::NotifyFailed(int reason)
{
    if (listener)
        listener->OnSignatureSessionFailed(reason);
}

void CSignatureSession::NotifyDone()
{
    if (listener)
        listener->OnSignatureSessionDone(body.get(), expectedLength);
}
