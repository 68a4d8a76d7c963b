#pragma once
// Loopback TCP for the test servers and clients, on the host's own sockets
// (BSD sockets on Linux, Winsock on Windows) rather than the platform layer
// under test. Handles are plain integers, so this header includes no socket
// header and a test may include it together with the platform layer's
// Winsock declarations.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace testsupport {

using SocketHandle = intptr_t;
constexpr SocketHandle kNoSocket = -1;

enum class IoStatus {
    Done,        // bytes moved (bytes > 0)
    Closed,      // the peer ended its side (receive only)
    WouldBlock,  // a non-blocking socket has nothing to give or no room
    Reset,       // the peer reset the connection
    Failed,      // any other failure
};

struct IoResult {
    IoStatus status;
    size_t bytes;
};

// A listening socket on address:port (port 0: the system's choice), not
// blocking; kNoSocket on failure with the reason in error.
SocketHandle ListenOn(const std::string& address, uint16_t port, int backlog, std::string& error);
// An accepted connection, not blocking and with Nagle's algorithm off, or
// kNoSocket when none waits.
SocketHandle AcceptConnection(SocketHandle listener);
// A blocking connection to address:port (IPv4), or kNoSocket.
SocketHandle ConnectTo(const std::string& address, uint16_t port);
uint16_t LocalPort(SocketHandle socket);
// Bounds each later blocking receive on the socket.
void SetReceiveTimeout(SocketHandle socket, std::chrono::milliseconds limit);

IoResult ReceiveSome(SocketHandle socket, char* buffer, size_t size);
// Never raises a signal when the peer has gone.
IoResult SendSome(SocketHandle socket, const char* bytes, size_t size);
// Sends a FIN; receiving goes on.
void ShutdownSending(SocketHandle socket);
void CloseSocket(SocketHandle socket);
// Closes with a RST (zero linger) instead of a FIN.
void CloseWithReset(SocketHandle socket);

// What WaitForSockets watches on one socket and what it found.
struct SocketWatch {
    enum : short { Readable = 1, Writable = 2 };
    SocketHandle socket;
    short wanted;
    short ready;  // both when the connection has ended or failed
};

// Waits until a watched socket is ready or the time runs out (negative:
// no limit); the number of ready sockets, 0 on time-out, -1 on failure.
int WaitForSockets(SocketWatch* watches, size_t count, std::chrono::milliseconds timeout);

// A wake-up another thread can signal, watched among sockets: its Handle()
// is readable from the first Signal() until Drain().
class WakeSignal {
public:
    WakeSignal();
    ~WakeSignal();
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    SocketHandle Handle() const { return reader; }
    void Signal();
    void Drain();

private:
    SocketHandle reader = kNoSocket;
    SocketHandle writer = kNoSocket;
};

}  // namespace testsupport
