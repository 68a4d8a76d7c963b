#include "platform/posix/internal/AsyncSocket.h"

#include <cerrno>

#include "platform/posix/internal/SocketErrors.h"
#include "platform/posix/internal/ThreadQueue.h"
#include "platform/posix/internal/ThreadRegistry.h"
#include "platform/posix/internal/WindowRegistry.h"

namespace platform {
namespace {

int Fail(int error)
{
    WSASetLastError(error);
    return SOCKET_ERROR;
}

int FailWithErrno(int error) { return Fail(WsaErrorFromErrno(error)); }

}  // namespace

AsyncSocket::AsyncSocket(SOCKET handle, int fd, SocketPhase phase)
    : handle_(handle), fd_(fd), phase_(phase)
{
}

// Shut leaves the descriptor open and it is closed only here, so a call still waiting in px
// without the lock keeps a valid number while the object lives.
AsyncSocket::~AsyncSocket() { px::Close(fd_); }

int AsyncSocket::Bind(uint32_t address, uint16_t port)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (shut_)
        return Fail(WSAENOTSOCK);
    // A machine of its own address (px::MachineAddress) has no other: "any
    // address" is that one, as on a host with one interface.
    uint32_t machine = 0;
    if (address == 0 && px::MachineAddress(machine))
        address = machine;
    if (px::Bind(fd_, address, port) != 0)
        return FailWithErrno(errno);
    bound_ = true;
    return 0;
}

// A non-blocking connect always answers WSAEWOULDBLOCK and reports its
// outcome as FD_CONNECT, also when the system decided it at once.
int AsyncSocket::Connect(uint32_t address, uint16_t port)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (shut_)
        return Fail(WSAENOTSOCK);
    if (phase_ == SocketPhase::Connecting)
        return Fail(WSAEALREADY);
    if (phase_ == SocketPhase::Connected)
        return Fail(WSAEISCONN);
    if (phase_ == SocketPhase::Listening)
        return Fail(WSAEINVAL);
    // A machine of its own address connects from it even when not bound
    // first; others leave the choice to the system.
    uint32_t machine = 0;
    if (!bound_ && px::MachineAddress(machine)) {
        if (px::Bind(fd_, machine, 0) != 0)
            return FailWithErrno(errno);
        bound_ = true;
    }
    if (!nonBlocking_) {
        phase_ = SocketPhase::Connecting;
        lock.unlock();
        int result = px::Connect(fd_, address, port);
        int error = errno;
        lock.lock();
        phase_ = result == 0 ? SocketPhase::Connected : SocketPhase::Unconnected;
        return result == 0 ? 0 : FailWithErrno(error);
    }
    if (px::Connect(fd_, address, port) != 0 && errno != EINPROGRESS)
        return FailWithErrno(errno);
    phase_ = SocketPhase::Connecting;
    Evaluate(false);
    return Fail(WSAEWOULDBLOCK);
}

int AsyncSocket::Listen(int backlog)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (shut_)
        return Fail(WSAENOTSOCK);
    if (phase_ == SocketPhase::Connecting || phase_ == SocketPhase::Connected)
        return Fail(WSAEISCONN);
    if (px::Listen(fd_, backlog) != 0)
        return FailWithErrno(errno);
    phase_ = SocketPhase::Listening;
    return 0;
}

int AsyncSocket::Accept(Accepted& accepted)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (shut_)
            return Fail(WSAENOTSOCK);
        if (phase_ != SocketPhase::Listening)
            return Fail(WSAEINVAL);
    }
    // A blocking accept waits without the lock.
    accepted.fd = px::Accept(fd_, accepted.address, accepted.port);
    int error = errno;
    std::lock_guard<std::mutex> lock(mutex_);
    // Enabled again even when the accept failed. With two connections waiting, accepting the first
    // makes Evaluate post another FD_ACCEPT for the second.
    acceptEnabled_ = true;
    Evaluate(false);
    if (accepted.fd < 0)
        return FailWithErrno(error);
    // The listener's current selection goes out with the new descriptor, read under the lock so
    // that the three values belong together.
    accepted.window = window_;
    accepted.message = message_;
    accepted.events = events_;
    return 0;
}

// Any call re-enables FD_READ, even one that fails; FD_READ comes again at
// once if data still waits.
int AsyncSocket::Receive(char* buffer, int length)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (shut_)
            return Fail(WSAENOTSOCK);
        if (phase_ != SocketPhase::Connected || brokenError_ != 0) {
            readEnabled_ = true;
            return Fail(brokenError_ != 0 ? brokenError_ : WSAENOTCONN);
        }
    }
    // A blocking receive waits without the lock.
    long received = px::Receive(fd_, buffer, size_t(length));
    int error = errno;
    std::lock_guard<std::mutex> lock(mutex_);
    readEnabled_ = true;
    // Zero bytes mean the end of the peer's data only if some were asked for; a receive of length
    // 0 also returns 0 and proves nothing.
    if (received == 0 && length > 0)
        peerFinished_ = true;
    // The first fatal error is kept: later sends and receives fail with it, and FD_CLOSE carries
    // it.
    if (received < 0 && IsBrokenConnection(error) && brokenError_ == 0)
        brokenError_ = WsaBrokenConnectionError(error);
    Evaluate(false);
    return received < 0 ? FailWithErrno(error) : int(received);
}

// A send that would block arms FD_WRITE for when space frees.
int AsyncSocket::Send(const char* buffer, int length)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (shut_)
            return Fail(WSAENOTSOCK);
        if (phase_ != SocketPhase::Connected)
            return Fail(WSAENOTCONN);
        if (brokenError_ != 0)
            return Fail(brokenError_);
    }
    long sent = px::Send(fd_, buffer, size_t(length));
    int error = errno;
    std::lock_guard<std::mutex> lock(mutex_);
    // Armed before Evaluate runs, so space that freed right after the failed send still leads to
    // FD_WRITE.
    if (sent < 0 && error == EAGAIN)
        writeArmed_ = true;
    if (sent < 0 && IsBrokenConnection(error) && brokenError_ == 0)
        brokenError_ = WsaBrokenConnectionError(error);
    Evaluate(false);
    return sent < 0 ? FailWithErrno(error) : int(sent);
}

int AsyncSocket::BytesReadable(uint32_t& count)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (shut_)
        return Fail(WSAENOTSOCK);
    // A listening socket carries no data, so its count is 0 without asking the system.
    int waiting = 0;
    if (phase_ != SocketPhase::Listening && px::BytesReadable(fd_, waiting) != 0)
        return FailWithErrno(errno);
    count = uint32_t(waiting);
    return 0;
}

int AsyncSocket::SetLinger(bool on, int seconds)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (shut_)
        return Fail(WSAENOTSOCK);
    return px::SetLinger(fd_, on, seconds) == 0 ? 0 : FailWithErrno(errno);
}

int AsyncSocket::LocalAddress(uint32_t& address, uint16_t& port)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (shut_)
        return Fail(WSAENOTSOCK);
    return px::LocalAddress(fd_, address, port) == 0 ? 0 : FailWithErrno(errno);
}

// A new selection replaces the old one and reports again what holds now.
// An empty event set stops the notifications.
int AsyncSocket::Select(HWND window, UINT message, long events)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (shut_)
        return Fail(WSAENOTSOCK);
    std::shared_ptr<ThreadQueue> queue;
    // An empty event set needs no window and no queue. An existing watch stays in place, but
    // Evaluate then returns before it polls.
    if (events != 0) {
        DWORD owner = WindowOwnerThread(window);
        if (owner == 0)
            return Fail(WSAEINVAL);
        queue = QueueOfThread(owner);
        if (!queue)
            return Fail(WSAENOBUFS);
    }
    // The socket turns non-blocking even when events is 0, and Connect takes its non-blocking path
    // from then on.
    if (!nonBlocking_) {
        if (px::SetNonBlocking(fd_) != 0)
            return FailWithErrno(errno);
        nonBlocking_ = true;
    }
    if (queue && !Watch(queue))
        return Fail(WSAENOBUFS);
    window_ = window;
    message_ = message;
    events_ = events;
    readEnabled_ = true;
    acceptEnabled_ = true;
    Evaluate(true);
    return 0;
}

void AsyncSocket::Shut()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Later calls fail with WSAENOTSOCK, and a call that was waiting without the lock finds
    // Evaluate silent when it returns.
    shut_ = true;
    events_ = 0;
    // The watching thread may have ended, and its wait with it.
    if (std::shared_ptr<ThreadQueue> queue = watcher_.lock())
        queue->UnwatchSocket(fd_);
    watcher_.reset();
}

void AsyncSocket::OnReady()
{
    std::lock_guard<std::mutex> lock(mutex_);
    Evaluate(false);
}

// Moves the descriptor's watch to the given queue; mutex_ must be held. The old watch is dropped
// first, so if the new queue refuses, watcher_ is empty and Evaluate posts nothing.
bool AsyncSocket::Watch(const std::shared_ptr<ThreadQueue>& queue)
{
    std::shared_ptr<ThreadQueue> current = watcher_.lock();
    if (current == queue)
        return true;
    if (current)
        current->UnwatchSocket(fd_);
    watcher_.reset();
    if (!queue->WatchSocket(fd_, handle_))
        return false;
    watcher_ = queue;
    return true;
}

// Posts what is due, with mutex_ held by the caller. The order matters: a pending connect is
// settled and reported before any read, write or close event. reselect is true only from Select,
// which wants current conditions reported again.
void AsyncSocket::Evaluate(bool reselect)
{
    if (shut_ || events_ == 0)
        return;
    std::shared_ptr<ThreadQueue> queue = watcher_.lock();
    if (!queue)
        return;
    const px::Readiness now = px::Poll(fd_);
    if (phase_ == SocketPhase::Connecting) {
        if (!now.writable && !now.error && !now.hangUp)
            return;  // still undecided
        FinishConnect(now);
    }
    bool justConnected = false;
    // While FD_CONNECT is refused the pass stops here, so the window cannot get FD_READ or
    // FD_WRITE ahead of it.
    if (connectUnreported_) {
        if (!ReportConnect(*queue))
            return;
        justConnected = phase_ == SocketPhase::Connected;
    }
    if (phase_ == SocketPhase::Connected)
        EvaluateConnection(*queue, now, reselect, justConnected);
    else if (phase_ == SocketPhase::Listening && now.readable && acceptEnabled_ &&
             Notify(*queue, FD_ACCEPT, 0))
        acceptEnabled_ = false;
}

// The outcome is kept until FD_CONNECT is posted: it is reported only once,
// so a post the queue refuses must be made again.
void AsyncSocket::FinishConnect(const px::Readiness& now)
{
    int error = px::TakePendingError(fd_);
    // Writable alone does not prove success, since a failed connect can look writable too. No
    // pending error but a hang-up, for example, ends as ConnectFailed.
    if (error == 0 && now.writable && !now.hangUp) {
        phase_ = SocketPhase::Connected;
        connectError_ = 0;
    } else {
        phase_ = SocketPhase::ConnectFailed;
        connectError_ = WsaConnectError(error);
    }
    connectUnreported_ = true;
}

// False while the queue refuses FD_CONNECT. A selection without it takes
// the outcome as reported.
bool AsyncSocket::ReportConnect(ThreadQueue& queue)
{
    if ((events_ & FD_CONNECT) != 0 && !Notify(queue, FD_CONNECT, connectError_))
        return false;
    connectUnreported_ = false;
    return true;
}

// Reports on an established connection. A broken one gets only FD_CLOSE with its error; otherwise
// FD_READ, FD_WRITE and a clean FD_CLOSE are considered in that order.
void AsyncSocket::EvaluateConnection(ThreadQueue& queue, const px::Readiness& now, bool reselect,
                                     bool justConnected)
{
    if (brokenError_ == 0 && (now.error || now.hangUp))
        brokenError_ = WsaBrokenConnectionError(px::TakePendingError(fd_));
    if (brokenError_ != 0) {
        // Stays false while FD_CLOSE is unselected or refused, so a later pass or selection can
        // still deliver it.
        if (!closeReported_)
            closeReported_ = Notify(queue, FD_CLOSE, brokenError_);
        return;
    }

    int waiting = 0;
    if (px::BytesReadable(fd_, waiting) != 0)
        waiting = 0;
    if (waiting > 0 && readEnabled_ && Notify(queue, FD_READ, 0))
        readEnabled_ = false;

    // FD_WRITE is not repeated merely because the socket is writable: it follows a connect, a new
    // selection or a send that would have blocked. A failed Notify leaves it armed for the next
    // pass.
    if (justConnected || ((reselect || writeArmed_) && now.writable))
        writeArmed_ = !Notify(queue, FD_WRITE, 0);
    else if (reselect)
        writeArmed_ = true;  // posted once space frees

    // A clean close waits until the data is read. If 10 bytes remain when the peer closes, FD_READ
    // goes out first, and FD_CLOSE follows in the pass after Receive has emptied the buffer.
    if ((now.peerClosed || peerFinished_) && waiting == 0 && !closeReported_)
        closeReported_ = Notify(queue, FD_CLOSE, 0);
}

// Returns true only when the message was queued. Callers change their flags on that result, so
// false for an unselected event or a full queue keeps the event due.
bool AsyncSocket::Notify(ThreadQueue& queue, long event, int error)
{
    if ((events_ & event) == 0)
        return false;
    MSG msg{};
    msg.hwnd = window_;
    msg.message = message_;
    msg.wParam = handle_;
    // The event goes in the low word and the error in the high word, as Winsock handlers unpack
    // them.
    msg.lParam = WSAMAKESELECTREPLY(event, error);
    msg.time = GetTickCount();
    if (queue.Post(msg))
        return true;
    queue.RefusedSocket(handle_);
    return false;
}

}  // namespace platform
