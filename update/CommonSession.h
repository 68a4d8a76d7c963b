#pragma once
// The base of the download sessions: one HTTP GET through its own
// CHTTPSession, the whole body collected into one buffer of the announced
// length, judged by the subclass, and at most one outcome in the session's
// life: NotifyDone, or NotifyFailed with the reason that caused the failure.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "common/ByteString.h"
#include "http/HTTPSession.h"

// Failure reasons of a download besides the socket layer's (1, 2, 4) and
// the HTTP session's (7, 9).
enum DownloadFailure : int {
    BodyRefused = 11,    // CheckBody refused the body
    LengthRefused = 12,  // the announced length is negative, too large, or could not be allocated
};

class CCommonSession : public IHTTPSessionEventListener {
public:
    // maxBodyLength: the longest body this download accepts; a longer
    // announced length is refused before anything is allocated, and so is
    // one shorter than minBodyLength.
    explicit CCommonSession(int64_t maxBodyLength, int64_t minBodyLength = 0)
        : maxBodyLength(maxBodyLength), minBodyLength(minBodyLength)
    {
    }
    CCommonSession(const CCommonSession&) = delete;
    CCommonSession& operator=(const CCommonSession&) = delete;

    // Starts the download under the manager lock. A connect that fails at
    // once may already have reported its failure, and the listener may have
    // deleted this session, by the time Start returns.
    void Start(const ByteString& url);

    void OnHTTPConnected(void* context) override;
    void OnHTTPHeader(void* context) override;
    int32_t OnHTTPData(void* context, const char* data, int32_t length) override;
    void OnHTTPCompleted(void* context) override;
    void OnHTTPClosed(void* context) override;
    void OnHTTPError(void* context, int code) override;
    // Closes the request without raising any outcome.
    virtual ~CCommonSession();

    struct FreeDeleter {
        void operator()(char* data) const { std::free(data); }
    };
    using Body = std::unique_ptr<char[], FreeDeleter>;

    // Hands the body over (during or after NotifyDone), so that a listener
    // keeps it without a copy; the session holds none afterwards.
    Body TakeBody() { return std::move(body); }

protected:
    // Judges the complete body: body and its announced length.
    virtual bool CheckBody(const char* data, int32_t length) = 0;
    virtual void NotifyFailed(int reason) = 0;
    // The body passed CheckBody; body and expectedLength hold it.
    virtual void NotifyDone() = 0;

    std::unique_ptr<CHTTPSession> httpSession;
    ByteString url;
    Body body;  // zero-filled, expectedLength bytes
    int32_t received = 0;
    int32_t expectedLength = 0;

private:
    void CloseRequest();
    void Fail(int reason);

    const int64_t maxBodyLength;
    const int64_t minBodyLength;
    // Set while this session closes its request or is destroyed: errors
    // that the close itself raises are not outcomes.
    bool closing = false;
};
