/*
 * Implements the endings of two download sessions: any body is accepted, and the outcome goes to
 * the listener if one is set. Both pass failure reasons through BinFailureCode, so equal reasons
 * give equal codes.
 */
#include "update/BinSession.h"

int BinFailureCode(int reason)
{
    if (reason == 1 || reason == 7)
        return 6;
    if (reason == 2)
        return 5;
    return 4;
}

bool CBinSession::CheckBody(const char*, int32_t) { return true; }

void CBinSession::NotifyFailed(int reason)
{
    if (listener)
        listener->OnBinSessionFailed(BinFailureCode(reason));
}

void CBinSession::NotifyDone()
{
    // The body stays owned by the session.
    if (listener)
        listener->OnBinSessionDone(body.get(), expectedLength);
}

bool CBinValidSession::CheckBody(const char*, int32_t) { return true; }

void CBinValidSession::NotifyFailed(int reason)
{
    if (listener)
        listener->OnBinValidSessionFailed(BinFailureCode(reason));
}

void CBinValidSession::NotifyDone()
{
    if (listener)
        listener->OnBinValidSessionDone(body.get(), expectedLength);
}
