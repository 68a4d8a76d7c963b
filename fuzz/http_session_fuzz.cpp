// Drives an HTTP session's receive path with an arbitrary byte stream that
// arrives in arbitrary pieces, through a socket context whose reads come
// from the fuzz input instead of a connection. The listener takes body
// bytes in the ways a download can (all, one at a time, half, or nothing
// every other call), closes the session on completion and on errors as an
// owner does, and deletes it when it reports the close.
//
// Input: the stream from the front; from the back, one byte choosing how
// the listener takes bytes, then a length for each piece.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "http/HTTPHeader.h"
#include "http/HTTPSession.h"
#include "net/NetContext.h"

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// A socket context whose reads hand out the bytes that have "arrived".
class ScriptedSocket : public CNetContext {
public:
    int ReadSocket() override
    {
        const size_t room = MaxUnconsumedBytes - recvLength;
        const size_t n = std::min(arrived.size(), room);
        if (n == 0)
            return 0;
        ReserveReceive(recvLength + static_cast<uint32_t>(n));
        std::memcpy(recvBuffer.get() + recvLength, arrived.data(), n);
        recvLength += static_cast<uint32_t>(n);
        delivered.append(arrived, 0, n);
        arrived.erase(0, n);
        return static_cast<int>(n);
    }
    int FlushSend() override { return 0; }
    void NextSendBlock() override {}

    std::string arrived;    // not yet read
    std::string delivered;  // every byte read so far, in order
};

enum class Taking : uint8_t { All, OneByte, Half, NothingEveryOtherCall };

class Owner : public IHTTPSessionEventListener {
public:
    Owner(CHTTPSession* session, ScriptedSocket& socket, Taking taking)
        : session(session), socket(socket), taking(taking)
    {
    }

    void OnHTTPConnected(void*) override {}

    void OnHTTPHeader(void* context) override
    {
        Check(context == session && headers == 0 && errors == 0);
        ++headers;
        Check(session->status == 200 && session->headerDone == 1);
        headerEnd = CHTTPHeader::FindHeaderEnd(socket.delivered.data(), static_cast<int32_t>(socket.delivered.size()));
        Check(headerEnd > 0);
    }

    int32_t OnHTTPData(void* context, const char* data, int32_t length) override
    {
        Check(context == session && headers == 1 && length > 0);
        int32_t taken = length;
        switch (taking) {
        case Taking::All: break;
        case Taking::OneByte: taken = 1; break;
        case Taking::Half: taken = (length + 1) / 2; break;
        case Taking::NothingEveryOtherCall: taken = (++calls % 2) ? 0 : length; break;
        }
        body.append(data, static_cast<size_t>(taken));
        return taken;
    }

    void OnHTTPCompleted(void* context) override
    {
        Check(context == session && session->contentLength > 0 &&
              session->received >= session->contentLength);
        ++completions;
        session->Close();
    }

    void OnHTTPClosed(void* context) override
    {
        Check(context == session);
        closed = true;
        // As the session base does when it retires its socket.
        socket.owner = nullptr;
        socket.state = NetState::Closed;
        delete session;
        session = nullptr;
    }

    void OnHTTPError(void* context, int code) override
    {
        Check(context == session && !closed);
        Check(code == ConnectFailed || code == IdleTimeout || code == HTTPStatusRefused ||
              code == HTTPNoContentLength);
        ++errors;
        session->Close();
    }

    CHTTPSession* session;  // owned until it reports its close
    ScriptedSocket& socket;
    Taking taking;
    int calls = 0;
    int headers = 0;
    int errors = 0;
    int completions = 0;
    bool closed = false;
    int32_t headerEnd = 0;
    std::string body;  // the bytes the listener took
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const auto taking = static_cast<Taking>(input.ConsumeIntegralInRange<uint8_t>(0, 3));

    ScriptedSocket socket;
    auto* session = new CHTTPSession();
    Owner owner(session, socket, taking);
    session->listener = &owner;
    session->cookie = session;
    session->url = "http://127.0.0.1/";  // as Open leaves it
    socket.owner = session;
    socket.state = NetState::Connected;

    while (input.remaining_bytes() > 0 && !owner.closed) {
        const size_t piece = input.ConsumeIntegralInRange<size_t>(1, 600);
        socket.arrived += input.ConsumeBytesAsString(piece);
        socket.OnReadable();
    }
    if (!owner.closed) {
        Check(session->received == static_cast<int64_t>(owner.body.size()));
        // Bytes left unconsumed end with the idle watch, the rest with the
        // peer closing the connection.
        if (socket.recvLength > 0)
            socket.OnError(IdleTimeout);
        if (!owner.closed)
            session->Close();
    }
    Check(owner.closed && owner.completions <= 1);
    Check(owner.errors <= 2);
    if (owner.headers == 1)
        Check(socket.delivered.compare(static_cast<size_t>(owner.headerEnd), owner.body.size(), owner.body) == 0);
    else
        Check(owner.body.empty());
    return 0;
}
