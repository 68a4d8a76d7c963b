#pragma once
// A loopback HTTP server for tests that answers each connection from a
// script of steps (send, send byte by byte, stall, close, reset, read the
// request), so that a client can be shown every way a server misbehaves.
// Each connection runs on a thread of its own; destroying the server wakes
// every waiting or stalled connection and joins all threads. For a refused
// connection, see StopListening and UnusedLoopbackPort (LoopbackPorts.h).
//
// For instance, a redirect for the first connection and, for every later
// one, a body cut short by a close:
//   ScriptedHttpServer server({
//       {HttpStep::ReadRequest(), HttpStep::Send(HttpResponse("302 Found", {"Location: /b"}, ""))},
//       {HttpStep::ReadRequest(),
//        HttpStep::Send(HttpResponse("200 OK", {"Content-Length: 10"}, "abc")), HttpStep::Close()},
//   });
//
// The server runs on the host's own sockets (HostSockets.h), whose header
// includes no socket header, so a test may include this one together with
// the platform layer's Winsock declarations.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/HostSockets.h"

namespace testsupport {

struct HttpStep {
    enum class Action { ReadRequest, Send, SendBytewise, Stall, Close, Reset };

    // Reads the request up to the end of its header and records it.
    static HttpStep ReadRequest() { return {Action::ReadRequest, {}, {}}; }
    static HttpStep Send(std::string bytes) { return {Action::Send, std::move(bytes), {}}; }
    // One send call per byte, with TCP_NODELAY, waiting interval between bytes.
    static HttpStep SendBytewise(std::string bytes,
                                 std::chrono::milliseconds interval = std::chrono::milliseconds(0))
    {
        return {Action::SendBytewise, std::move(bytes), interval};
    }
    // Holds the connection open without sending until the client closes it
    // or the server stops.
    static HttpStep Stall() { return {Action::Stall, {}, {}}; }
    // Ends the connection with a FIN (after the client's unread bytes were drained).
    static HttpStep Close() { return {Action::Close, {}, {}}; }
    // Ends the connection with a RST (SO_LINGER 0).
    static HttpStep Reset() { return {Action::Reset, {}, {}}; }

    Action action;
    std::string bytes;
    std::chrono::milliseconds interval;
};

// The steps for one connection. A connection whose script ends while it is
// still open is closed with a FIN once the client has closed its side.
using HttpScript = std::vector<HttpStep>;

// "HTTP/1.1 <status>\r\n", each header line with CR LF, an empty line, body.
std::string HttpResponse(const std::string& status, const std::vector<std::string>& headerLines,
                         const std::string& body);
// A 200 response with the body's Content-Length as its only field.
std::string HttpOk(const std::string& body);

class ScriptedHttpServer;

// One accepted connection, as a handler sees it. Every operation returns
// promptly once the server is stopping.
class ServerConnection {
public:
    ServerConnection(ScriptedHttpServer& server, SocketHandle socket, int index);
    ~ServerConnection();
    ServerConnection(const ServerConnection&) = delete;
    ServerConnection& operator=(const ServerConnection&) = delete;

    int Index() const { return index; }
    // Reads until the request header is complete (CR LF CR LF); records the
    // bytes read with the server. False when the client closed first or
    // the server is stopping.
    bool ReadRequest();
    const std::string& Request() const { return request; }
    bool Send(std::string_view bytes);
    bool SendBytewise(std::string_view bytes, std::chrono::milliseconds interval);
    void Stall();
    void Close();
    void Reset();
    bool IsOpen() const { return socket != kNoSocket; }
    void Run(const HttpScript& script);

private:
    // Waits until the socket is ready for wanted (or has failed); false when
    // the server is stopping.
    bool WaitFor(short wanted);
    // Waits for the stop signal only; true when the server is stopping.
    bool StopWithin(std::chrono::milliseconds timeout);

    ScriptedHttpServer& server;
    SocketHandle socket;
    int index;
    std::string request;
};

class ScriptedHttpServer {
public:
    using Handler = std::function<void(ServerConnection&)>;

    // Answers the n-th connection (from 0) with scripts[n]; connections
    // beyond the list get the last script. Listens on 127.0.0.1, a free port.
    explicit ScriptedHttpServer(std::vector<HttpScript> scripts);
    // Answers every connection with handler; port 0 takes a free port.
    explicit ScriptedHttpServer(Handler handler, const std::string& host = "127.0.0.1", uint16_t port = 0);
    ~ScriptedHttpServer();
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    // False when the address could not be bound; ListenError tells why.
    bool IsListening() const { return port != 0; }
    const std::string& ListenError() const { return listenError; }
    uint16_t Port() const { return port; }
    std::string Url(const std::string& path) const;
    // Closes the listening socket: later connects are refused. Connections
    // already accepted go on.
    void StopListening();

    // The bytes each connection read as its request, in accept order (empty
    // for a connection that read none).
    std::vector<std::string> Requests() const;
    int ConnectionCount() const;
    bool WaitForConnections(int count, std::chrono::milliseconds timeout) const;
    // Connections whose handler has returned (their socket is closed).
    bool WaitForFinished(int count, std::chrono::milliseconds timeout) const;

private:
    friend class ServerConnection;
    struct Worker;

    void Listen(const std::string& host, uint16_t wantedPort);
    void AcceptLoop();
    void StartWorker(SocketHandle socket);
    void ReapFinishedWorkers();
    void RecordRequest(int index, const std::string& bytes);
    SocketHandle StopSignal() const { return stopSignal.Handle(); }

    Handler handler;
    std::string host;
    uint16_t port = 0;
    std::string listenError;
    SocketHandle listenSocket = kNoSocket;
    WakeSignal stopSignal;    // readable once the server stops
    WakeSignal listenerWake;  // readable when StopListening asks the acceptor to close

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool listenerClosed = false;
    int connections = 0;
    int finished = 0;
    std::vector<std::string> requests;
    std::list<std::unique_ptr<Worker>> workers;
    std::thread acceptor;
};

}  // namespace testsupport
