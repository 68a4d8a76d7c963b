#pragma once
// A Windows socket: a POSIX TCP socket and the state of its WSAAsyncSelect
// notifications, which follow Windows' re-enabling rules.
//
// Notifications are worked out from the socket's state at the moment
// (poll, FIONREAD, SO_ERROR): when the owning thread's wait reports that
// something changed (edge-triggered, so a socket that nobody serves does
// not wake the thread again), after each call that re-enables an event, and
// at every WSAAsyncSelect. Each is posted to the owning thread's queue with
// wParam = the socket and lParam = WSAMAKESELECTREPLY(event, error):
// - FD_CONNECT once, when a non-blocking connect is decided;
// - FD_READ when data waits, then not again until recv is called;
// - FD_WRITE once after the connect, at each select while a send is
//   possible, and after a send that would have blocked, once space frees;
// - FD_CLOSE once: after the peer closed and every byte it sent was read,
//   or as soon as the connection broke (WSAECONNRESET);
// - FD_ACCEPT when a connection waits, then not again until accept.
// A notification that the full queue refuses stays due: the queue hands the
// socket back to its owner's wait once it has taken messages, and the
// socket is evaluated again. Nothing goes before a refused FD_CONNECT.
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/posix/internal/PosixNet.h"
#include "platform/win_sock.h"

namespace platform {

class ThreadQueue;

enum class SocketPhase { Unconnected, Connecting, Connected, ConnectFailed, Listening };

// Each operation returns its Winsock result: a value, or SOCKET_ERROR with
// the error set for WSAGetLastError. The descriptor is closed when the last
// reference goes; Shut stops the socket's use before that.
class AsyncSocket {
public:
    AsyncSocket(SOCKET handle, int fd, SocketPhase phase);
    ~AsyncSocket();
    AsyncSocket(const AsyncSocket&) = delete;
    AsyncSocket& operator=(const AsyncSocket&) = delete;

    // A connection taken by Accept, with the selection it inherits.
    struct Accepted {
        int fd = -1;
        uint32_t address = 0;
        uint16_t port = 0;
        HWND window = nullptr;
        UINT message = 0;
        long events = 0;
    };

    int Bind(uint32_t address, uint16_t port);
    int Connect(uint32_t address, uint16_t port);
    int Listen(int backlog);
    int Accept(Accepted& accepted);
    int Receive(char* buffer, int length);
    int Send(const char* buffer, int length);
    int BytesReadable(uint32_t& count);
    int SetLinger(bool on, int seconds);
    int LocalAddress(uint32_t& address, uint16_t& port);
    int Select(HWND window, UINT message, long events);
    // No more calls and no more notifications; queued ones stay queued.
    void Shut();
    // The owning thread's wait reported a change.
    void OnReady();

private:
    // All below run with mutex_ held.
    bool Watch(const std::shared_ptr<ThreadQueue>& queue);
    void Evaluate(bool reselect);
    void FinishConnect(const px::Readiness& now);
    bool ReportConnect(ThreadQueue& queue);
    void EvaluateConnection(ThreadQueue& queue, const px::Readiness& now, bool reselect,
                            bool justConnected);
    bool Notify(ThreadQueue& queue, long event, int error);

    const SOCKET handle_;
    const int fd_;
    std::mutex mutex_;
    SocketPhase phase_;
    bool shut_ = false;
    bool nonBlocking_ = false;
    bool bound_ = false;
    // The selection, and the queue whose wait watches the descriptor.
    HWND window_ = nullptr;
    UINT message_ = 0;
    long events_ = 0;
    std::weak_ptr<ThreadQueue> watcher_;
    // Re-enabling state.
    bool readEnabled_ = true;
    bool acceptEnabled_ = true;
    bool writeArmed_ = false;
    bool closeReported_ = false;
    bool connectUnreported_ = false;  // the connect is decided, FD_CONNECT not posted yet
    int connectError_ = 0;
    bool peerFinished_ = false;  // recv returned 0
    int brokenError_ = 0;        // the connection broke: the error every call reports
};

}  // namespace platform
