#pragma once
// One HTTP/1.1 GET over one TCP connection, with the response body streamed
// to a listener. No redirects, no chunked bodies, no content decoding, no
// retries and no reuse of the connection: any failure reaches the listener
// as an error code and the owner decides what follows.
#include <cstdint>

#include "common/ByteString.h"
#include "net/ApplicationStack.h"

// Error codes besides the socket layer's NetError codes (1, 2 and 4; 1 is
// also a close before any response header).
enum HTTPError : int {
    HTTPStatusRefused = 7,   // the status is not 200
    HTTPNoContentLength = 9, // status 200 without a usable Content-Length
};

// Every call carries the session's cookie as its context. The listener may
// close the session from inside any call but OnHTTPData, and may delete it
// from inside OnHTTPClosed.
class IHTTPSessionEventListener {
public:
    // Connected and the request queued.
    virtual void OnHTTPConnected(void* context) = 0;
    // A status-200 header with a Content-Length was accepted.
    virtual void OnHTTPHeader(void* context) = 0;
    // A run of body bytes; returns how many it consumed.
    virtual int32_t OnHTTPData(void* context, const char* data, int32_t length) = 0;
    // The consumed bytes reached the content length.
    virtual void OnHTTPCompleted(void* context) = 0;
    // Closed after a response header was parsed, or closed a second time.
    virtual void OnHTTPClosed(void* context) = 0;
    virtual void OnHTTPError(void* context, int code) = 0;

protected:
    ~IHTTPSessionEventListener() = default;
};

class CHTTPSession : public CApplicationStack {
public:
    static constexpr const char* UserAgent = "GridLoad";

    CHTTPSession() = default;

    // Starts the connection to the URL's host; 1 when it is under way. A
    // connect that fails at once has reported error 1 before this returns.
    int Open(const char* url);
    // The request as it goes out.
    ByteString BuildRequest() const;

    void OnConnected() override;
    void OnAccepted() override;
    int OnReceive(const char* data, int length) override;
    void OnSendReady() override;
    void OnError(int code) override;
    void OnClosed() override;
    ~CHTTPSession() override = default;

    IHTTPSessionEventListener* listener = nullptr;  // not owned
    void* cookie = nullptr;
    ByteString url;              // emptied when the connection ends before any response
    uint32_t headerDone = 0;     // 1 once received bytes are body
    int32_t status = 0;          // of the last parsed response header
    int64_t contentLength = 0;
    int64_t received = 0;        // body bytes the listener accepted

private:
    void SendRequest();
    int ReceiveHeader(const char* data, int length);
    int ReceiveBody(const char* data, int length);
};
