/*
 * Drives one HTTP GET from the socket layer's callbacks. Opening splits the URL and connects, the
 * connected callback queues the request and resets the response counters, and received bytes then
 * go through header parsing before they reach the listener as body. headerDone picks between those
 * two stages. Both receive stages return how many bytes they consumed, and the code relies on the
 * rest being handed in again.
 */
#include "http/HTTPSession.h"

#include <cstdlib>
#include <string>

#include "http/HTTPHeader.h"
#include "http/URL.h"
#include "loader/LoaderConfig.h"
#include "net/QoSSocket.h"
#include "platform/trace.h"

namespace {

constexpr int32_t StatusOK = 200;

}  // namespace

int CHTTPSession::Open(const char* url)
{
    const auto connectTimeout = static_cast<int32_t>(GetLoaderConfig()->connectTimeout);
    if (!url || !*url)
        return 0;
    if (!ParseURL(this, url))
        return 0;
    AttachSocket();
    socket->watchFlags = WatchConnect;
    socket->connectTicks = connectTimeout;
    socket->recvBudget = DefaultRateBudget;
    socket->recvBudgetLeft = DefaultRateBudget;
    socket->recvThisTick = 0;
    // Must be set before Connect, since OnClosed takes a non-empty url as the sign that a failed
    // connection has not been reported yet.
    this->url = url;
    // May end in the listener deleting this session: nothing of it is
    // touched after the connect.
    return Connect(host.c_str(), port);
}

// The connect watch is replaced by the idle watch, then the request goes
// out and a fresh response is awaited.
void CHTTPSession::OnConnected()
{
    const auto receiveTimeout = static_cast<int32_t>(GetLoaderConfig()->receiveTimeout);
    socket->watchFlags = WatchIdle;
    socket->idleMinBytes = 1;
    socket->idleTicks = receiveTimeout;
    SendRequest();
    received = 0;
    contentLength = 0;
    headerDone = 0;
    if (listener)
        listener->OnHTTPConnected(cookie);
}

ByteString CHTTPSession::BuildRequest() const
{
    ByteString request = "GET ";
    request += path.empty() ? ByteString("/") : path;
    request += " HTTP/1.1\r\nConnection: Keep-Alive\r\n";
    request += "Accept: */*\r\n";
    request += "Accept-Language: ko\r\n";
    request += "Accept-Encoding: gzip, deflate\r\n";
    request += FormatText("User-Agent: %s", UserAgent);
    request += "\r\n";
    request += "Host: ";
    request += host;
    if (port != DefaultPort)
        request += ":" + std::to_string(port);
    request += "\r\n";
    request += "\r\n";
    return request;
}

void CHTTPSession::SendRequest()
{
    if (!socket)
        return;
    const ByteString request = BuildRequest();
    socket->QueueSend(request.data(), static_cast<int>(request.size()));
}

void CHTTPSession::OnAccepted() {}
void CHTTPSession::OnSendReady() {}

int CHTTPSession::OnReceive(const char* data, int length)
{
    if (!data || length <= 0)
        return 0;
    return headerDone ? ReceiveBody(data, length) : ReceiveHeader(data, length);
}

// Nothing is consumed until the whole header has arrived.
int CHTTPSession::ReceiveHeader(const char* data, int length)
{
    // The search starts at data each time, so a partial header has to come back from its first
    // byte with the new bytes behind it.
    const int32_t headerLength = CHTTPHeader::FindHeaderEnd(data, length);
    if (headerLength <= 0)
        return 0;
    CHTTPHeader header;
    header.Parse(data, headerLength);
    status = header.statusCode;
    const ByteString* value = header.GetField("Content-Length");
    if (status == StatusOK && value && !value->empty()) {
        contentLength = std::strtoll(value->c_str(), nullptr, 10);
        headerDone = 1;
        if (listener)
            listener->OnHTTPHeader(cookie);
        // Body bytes that came with the header stay unconsumed: of 500 bytes with a 200-byte
        // header, 300 are left for ReceiveBody.
        return headerLength;
    }
    // A 404 gives HTTPStatusRefused, a 200 with a missing or empty length HTTPNoContentLength. The
    // parsed status is kept, so a later close after a 404 reaches OnHTTPClosed.
    if (listener)
        listener->OnHTTPError(cookie, status == StatusOK ? HTTPNoContentLength : HTTPStatusRefused);
    return 0;
}

int CHTTPSession::ReceiveBody(const char* data, int length)
{
    if (!listener)
        return 0;
    // Members are used after this call, which is why the listener must not close or delete the
    // session inside it.
    const int32_t consumed = listener->OnHTTPData(cookie, data, length);
    received += consumed;
    // Counts what the listener accepted, not what arrived: with a length of 1000, accepting 600
    // and then 400 completes on the second call.
    if (contentLength > 0 && received >= contentLength)
        listener->OnHTTPCompleted(cookie);
    return consumed;
}

void CHTTPSession::OnError(int code)
{
    if (listener)
        listener->OnHTTPError(cookie, code);
}

// Emptying the url makes a second close report OnHTTPClosed instead of a
// second error.
void CHTTPSession::OnClosed()
{
    // A zero status means no response was parsed, so a server that connects and closes silently
    // also counts as ConnectFailed.
    if (!url.empty() && status == 0 && contentLength == 0) {
        url.clear();
        if (listener)
            listener->OnHTTPError(cookie, ConnectFailed);
        return;
    }
    if (listener)
        listener->OnHTTPClosed(cookie);
}
