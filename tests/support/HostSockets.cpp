/*
 * Puts Winsock and POSIX stream sockets behind one set of calls. Each platform branch defines the
 * same helper names, and the code after the branches is written once against them, with ToNative
 * and FromNative converting handles at the border. Outcome turns a send or receive into an
 * IoResult by reading the last error, so no other socket call may come in between. Listening and
 * accepted sockets are non-blocking and suit WaitForSockets, while ConnectTo returns a blocking
 * one. WakeSignal holds a connected pair, so that a signal shows up in such a wait as a readable
 * socket.
 */
#include "tests/support/HostSockets.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace testsupport {

namespace {

#if defined(_WIN32)

using Native = SOCKET;
constexpr int kSendFlags = 0;
constexpr int kShutdownSending = SD_SEND;

void StartSockets()
{
    // Winsock refuses socket calls until WSAStartup has run; call_once keeps threads that open
    // their first sockets together from racing.
    static std::once_flag started;
    std::call_once(started, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
}

Native ToNative(SocketHandle socket) { return socket == kNoSocket ? INVALID_SOCKET : static_cast<Native>(socket); }
SocketHandle FromNative(Native socket) { return socket == INVALID_SOCKET ? kNoSocket : static_cast<SocketHandle>(socket); }

int LastError() { return WSAGetLastError(); }
bool IsWouldBlock(int error) { return error == WSAEWOULDBLOCK || error == WSAEINTR; }
bool IsInterrupted(int error) { return error == WSAEINTR; }
bool IsReset(int error) { return error == WSAECONNRESET || error == WSAECONNABORTED; }

std::string ErrorText(int error) { return "Winsock error " + std::to_string(error); }

Native NewStreamSocket()
{
    StartSockets();
    return socket(AF_INET, SOCK_STREAM, 0);
}

void SetNonBlocking(Native socket)
{
    u_long on = 1;
    ioctlsocket(socket, FIONBIO, &on);
}

Native AcceptNative(Native listener) { return accept(listener, nullptr, nullptr); }

void CloseNative(Native socket) { closesocket(socket); }

int Poll(pollfd* entries, size_t count, int timeoutMs)
{
    return WSAPoll(entries, static_cast<ULONG>(count), timeoutMs);
}

// A connected pair over loopback: Windows has no socketpair.
bool MakePair(Native& reader, Native& writer)
{
    std::string error;
    const SocketHandle listener = ListenOn("127.0.0.1", 0, 1, error);
    if (listener == kNoSocket)
        return false;
    writer = ToNative(ConnectTo("127.0.0.1", LocalPort(listener)));
    // The connect completes from the backlog before anything accepts, so one thread can make both
    // ends. The listener is non-blocking, hence the wait before the accept.
    SocketWatch watch{listener, SocketWatch::Readable, 0};
    reader = writer != INVALID_SOCKET && WaitForSockets(&watch, 1, std::chrono::seconds(30)) == 1
                 ? AcceptNative(ToNative(listener))
                 : INVALID_SOCKET;
    CloseSocket(listener);
    if (reader == INVALID_SOCKET) {
        if (writer != INVALID_SOCKET)
            CloseNative(writer);
        return false;
    }
    SetNonBlocking(reader);
    SetNonBlocking(writer);
    return true;
}

#else

using Native = int;
// Without this flag, a send to a peer that has closed would raise SIGPIPE and by default end the
// process instead of returning an error.
constexpr int kSendFlags = MSG_NOSIGNAL;
constexpr int kShutdownSending = SHUT_WR;

Native ToNative(SocketHandle socket) { return static_cast<Native>(socket); }
SocketHandle FromNative(Native socket) { return socket < 0 ? kNoSocket : socket; }

int LastError() { return errno; }
bool IsWouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }
bool IsInterrupted(int error) { return error == EINTR; }
bool IsReset(int error) { return error == ECONNRESET || error == ECONNABORTED; }

std::string ErrorText(int error) { return std::strerror(error); }

// Close-on-exec keeps a program started by the tests from inheriting the socket and holding its
// port open.
Native NewStreamSocket() { return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

void SetNonBlocking(Native socket) { fcntl(socket, F_SETFL, fcntl(socket, F_GETFL) | O_NONBLOCK); }

Native AcceptNative(Native listener) { return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); }

void CloseNative(Native socket) { close(socket); }

int Poll(pollfd* entries, size_t count, int timeoutMs)
{
    return poll(entries, count, timeoutMs);
}

bool MakePair(Native& reader, Native& writer)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0)
        return false;
    reader = pair[0];
    writer = pair[1];
    return true;
}

#endif

// Takes dotted IPv4 only: a host name such as localhost makes inet_pton return 0, and the result
// is false.
bool LoopbackEndpoint(const std::string& address, uint16_t port, sockaddr_in& endpoint)
{
    endpoint = sockaddr_in{};
    endpoint.sin_family = AF_INET;
    endpoint.sin_port = htons(port);
    return inet_pton(AF_INET, address.c_str(), &endpoint.sin_addr) == 1;
}

// Maps a send or receive count to a status: 5 gives Done with 5 bytes, 0 on a receive means the
// peer ended its side, and -1 is sorted by the last error into WouldBlock, Reset or Failed.
IoResult Outcome(long moved, bool receiving)
{
    if (moved > 0)
        return {IoStatus::Done, static_cast<size_t>(moved)};
    if (moved == 0 && receiving)
        return {IoStatus::Closed, 0};
    const int error = LastError();
    if (IsWouldBlock(error))
        return {IoStatus::WouldBlock, 0};
    return {IsReset(error) ? IoStatus::Reset : IoStatus::Failed, 0};
}

}  // namespace

SocketHandle ListenOn(const std::string& address, uint16_t port, int backlog, std::string& error)
{
    sockaddr_in endpoint;
    if (!LoopbackEndpoint(address, port, endpoint)) {
        error = "not an IPv4 address: " + address;
        return kNoSocket;
    }
    const Native listener = NewStreamSocket();
#if !defined(_WIN32)
    // On Windows the option would let another socket take the port as well.
    int on = 1;
    // Lets the port be bound again while old connections on it are still in TIME_WAIT.
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
#endif
    if (bind(listener, reinterpret_cast<sockaddr*>(&endpoint), sizeof endpoint) != 0 ||
        listen(listener, backlog) != 0) {
        // The error is read before the close, which could overwrite it.
        error = address + ":" + std::to_string(port) + ": " + ErrorText(LastError());
        CloseNative(listener);
        return kNoSocket;
    }
    SetNonBlocking(listener);
    return FromNative(listener);
}

SocketHandle AcceptConnection(SocketHandle listener)
{
    const Native accepted = AcceptNative(ToNative(listener));
    if (FromNative(accepted) == kNoSocket)
        return kNoSocket;
    // Linux does not pass the listener's non-blocking mode on to accepted sockets, so it is set
    // here.
    SetNonBlocking(accepted);
    int on = 1;
    // Sends small pieces at once; Nagle's algorithm could hold them back to merge them.
    setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    return FromNative(accepted);
}

SocketHandle ConnectTo(const std::string& address, uint16_t port)
{
    sockaddr_in endpoint;
    if (!LoopbackEndpoint(address, port, endpoint))
        return kNoSocket;
    const Native connection = NewStreamSocket();
    if (connect(connection, reinterpret_cast<sockaddr*>(&endpoint), sizeof endpoint) != 0) {
        CloseNative(connection);
        return kNoSocket;
    }
    return FromNative(connection);
}

uint16_t LocalPort(SocketHandle socket)
{
    sockaddr_in endpoint{};
    socklen_t size = sizeof endpoint;
    if (getsockname(ToNative(socket), reinterpret_cast<sockaddr*>(&endpoint), &size) != 0)
        return 0;
    return ntohs(endpoint.sin_port);
}

void SetReceiveTimeout(SocketHandle socket, std::chrono::milliseconds limit)
{
#if defined(_WIN32)
    const DWORD value = static_cast<DWORD>(limit.count());
#else
    // A limit of 1500 ms becomes 1 s and 500000 microseconds. When it passes, a receive yields
    // WouldBlock here but Failed on Windows, where the error is WSAETIMEDOUT.
    const timeval value{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
#endif
    setsockopt(ToNative(socket), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&value), sizeof value);
}

IoResult ReceiveSome(SocketHandle socket, char* buffer, size_t size)
{
    return Outcome(recv(ToNative(socket), buffer, static_cast<int>(size), 0), true);
}

IoResult SendSome(SocketHandle socket, const char* bytes, size_t size)
{
    return Outcome(send(ToNative(socket), bytes, static_cast<int>(size), kSendFlags), false);
}

void ShutdownSending(SocketHandle socket)
{
    shutdown(ToNative(socket), kShutdownSending);
}

void CloseSocket(SocketHandle socket)
{
    if (socket != kNoSocket)
        CloseNative(ToNative(socket));
}

void CloseWithReset(SocketHandle socket)
{
    // Lingering switched on with a time of zero makes the close discard unsent data and send a
    // reset instead of a FIN.
    linger abortive{};
    abortive.l_onoff = 1;
    abortive.l_linger = 0;
    setsockopt(ToNative(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abortive), sizeof abortive);
    CloseSocket(socket);
}

// Fills ready in each watch and returns how many sockets are ready, 0 on a timeout or a negative
// value on failure. A negative timeout waits without limit.
int WaitForSockets(SocketWatch* watches, size_t count, std::chrono::milliseconds timeout)
{
    std::vector<pollfd> entries(count);
    for (size_t i = 0; i < count; ++i) {
        entries[i].fd = ToNative(watches[i].socket);
        entries[i].events = static_cast<short>(((watches[i].wanted & SocketWatch::Readable) ? POLLIN : 0) |
                                               ((watches[i].wanted & SocketWatch::Writable) ? POLLOUT : 0));
    }
    int ready;
    do {
        ready = Poll(entries.data(), count, timeout.count() < 0 ? -1 : static_cast<int>(timeout.count()));
    } while (ready < 0 && IsInterrupted(LastError()));
    for (size_t i = 0; i < count; ++i) {
        const short found = entries[i].revents;
        // A hangup or error marks the socket both readable and writable, even if just one was
        // wanted, so that the caller goes on to a receive or send and learns the cause from its
        // status.
        const bool ended = (found & (POLLHUP | POLLERR | POLLNVAL)) != 0;
        watches[i].ready = static_cast<short>(((ended || (found & POLLIN)) ? SocketWatch::Readable : 0) |
                                              ((ended || (found & POLLOUT)) ? SocketWatch::Writable : 0));
    }
    return ready;
}

WakeSignal::WakeSignal()
{
    Native nativeReader, nativeWriter;
    if (MakePair(nativeReader, nativeWriter)) {
        reader = FromNative(nativeReader);
        writer = FromNative(nativeWriter);
    }
}

WakeSignal::~WakeSignal()
{
    CloseSocket(reader);
    CloseSocket(writer);
}

// A full buffer needs no further byte: the reader is readable already.
void WakeSignal::Signal()
{
    const char one = 1;
    SendSome(writer, &one, 1);
}

void WakeSignal::Drain()
{
    char buffer[64];
    // Several signals collapse into one wake: with 100 bytes waiting, the reads take 64 and 36,
    // and the next finds the non-blocking socket empty and ends the loop.
    while (ReceiveSome(reader, buffer, sizeof buffer).status == IoStatus::Done) {
    }
}

}  // namespace testsupport
