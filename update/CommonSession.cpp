/*
 * Downloads one HTTP body into a single buffer. The header callback checks the response and
 * allocates, the data callback fills the buffer, and completion or an error closes the request
 * before the derived class is told. The closing flag marks closes begun here, so that errors
 * during them are not reported.
 */
#include "update/CommonSession.h"

#include <algorithm>
#include <cstring>

#include "net/SocketManager.h"

namespace {

constexpr int32_t StatusOK = 200;
constexpr int32_t StatusPartialContent = 206;

}  // namespace

void CCommonSession::Start(const ByteString& url)
{
    this->url = url;
    CManagerLock lock;
    httpSession = std::make_unique<CHTTPSession>();
    httpSession->listener = this;
    httpSession->cookie = httpSession.get();
    httpSession->Open(this->url.c_str());
}

CCommonSession::~CCommonSession()
{
    // Set for good, because the derived part is already gone and its NotifyFailed can no longer be
    // called.
    closing = true;
    CloseRequest();
}

// Closing the HTTP session ends, through OnHTTPClosed, in its deletion.
void CCommonSession::CloseRequest()
{
    if (!httpSession)
        return;
    // Restoring the earlier value keeps a nested call from clearing the flag too soon.
    const bool wasClosing = closing;
    closing = true;
    httpSession->Close();
    closing = wasClosing;
}

void CCommonSession::Fail(int reason)
{
    CloseRequest();
    NotifyFailed(reason);
}

void CCommonSession::OnHTTPConnected(void*) {}

// Accepts the response and makes room for the whole body at once. Nothing
// is allocated for a length outside this download's bounds.
void CCommonSession::OnHTTPHeader(void*)
{
    const int32_t status = httpSession->status;
    if (status != StatusOK && status != StatusPartialContent) {
        Fail(HTTPStatusRefused);
        return;
    }
    const int64_t announced = httpSession->contentLength;
    if (announced < minBodyLength || announced < 0 || announced > maxBodyLength) {
        Fail(LengthRefused);
        return;
    }
    // At least one byte is requested, so an empty body still gets a valid pointer and null means
    // that memory ran out.
    body.reset(static_cast<char*>(std::calloc(static_cast<size_t>(std::max<int64_t>(announced, 1)), 1)));
    if (!body) {
        Fail(LengthRefused);
        return;
    }
    expectedLength = static_cast<int32_t>(announced);
    received = 0;
}

// Bytes beyond the announced length count as consumed and are dropped.
int32_t CCommonSession::OnHTTPData(void*, const char* data, int32_t length)
{
    // With 100 bytes expected and 90 received, a piece of 30 stores 10 and still returns 30.
    const int32_t stored = std::min(length, expectedLength - received);
    if (stored > 0) {
        std::memcpy(body.get() + received, data, static_cast<size_t>(stored));
        received += stored;
    }
    return length;
}

void CCommonSession::OnHTTPCompleted(void*)
{
    CloseRequest();
    if (CheckBody(body.get(), expectedLength))
        NotifyDone();
    else
        NotifyFailed(BodyRefused);
}

void CCommonSession::OnHTTPClosed(void*) { httpSession.reset(); }

void CCommonSession::OnHTTPError(void*, int code)
{
    if (closing) {
        CloseRequest();
        return;
    }
    Fail(code);
}
