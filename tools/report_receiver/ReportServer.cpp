/*
 * Runs a loop of passes over an epoll set: wait, read and record, expire idle connections, flush
 * the lines, then send answers and close. During a pass, connections are only marked and listed in
 * passEnd_; FinishPass alone sends to them and erases them, so the pointers held by epoll events
 * and by the list stay valid until then. Listen must have succeeded before Run. The connection
 * list is kept in order of lastPacket, on which both the wait time and the idle check rely.
 */
#include "ReportServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ReportTime.h"

namespace receiver {

namespace {

constexpr char Answer = 1;
// The kernel cuts the listen queue to net.core.somaxconn.
constexpr int ListenBacklog = 65535;
// Epoll is level-triggered here, so connections that do not fit in one pass are reported again by
// the next wait.
constexpr int EventsPerPass = 1024;
constexpr int AcceptsPerPass = 256;
// One read a pass for each connection: a client that sends without pause
// must not keep the others, the idle checks and the stop request waiting.
constexpr size_t ReadPerPass = 16 * PacketSize;
// Bounds how late the stop flag is seen, and how late accepting starts again after a timed pause.
constexpr int LongestWaitMs = 200;
// The kernel's buffers of each connection, fixed rather than grown by the
// kernel's tuning (to megabytes on loopback): room for hundreds of packets
// and thousands of answers, far more than an updater sends, and a bound on
// the memory that a client that floods or never reads can take.
constexpr int ReceiveBufferBytes = 64 * 1024;
constexpr int SendBufferBytes = 4 * 1024;
// When accepting fails for want of descriptors, it is tried again after this.
constexpr auto AcceptRetry = std::chrono::seconds(1);
constexpr auto NoticeInterval = std::chrono::seconds(10);

// Both arguments are in network byte order: inet_ntop wants the address that way, and the port is
// turned round here.
std::string PeerText(uint32_t address, uint16_t port)
{
    in_addr raw{address};
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &raw, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(port));
}

}  // namespace

ReportServer::ReportServer(ServerOptions options, LineOutput& output)
    : options_(std::move(options)), output_(output)
{
}

ReportServer::~ReportServer()
{
    for (Connection& connection : connections_)
        close(connection.fd);
    if (listenFd_ >= 0)
        close(listenFd_);
    if (epollFd_ >= 0)
        close(epollFd_);
}

bool ReportServer::Listen(std::string& error)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(options_.port);
    if (inet_pton(AF_INET, options_.address.c_str(), &address.sin_addr) != 1) {
        error = "not an IPv4 address: " + options_.address;
        return false;
    }
    // Non-blocking, so that the accept loop ends with an error when the queue is empty instead of
    // stopping the whole server.
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    epollFd_ = epoll_create1(EPOLL_CLOEXEC);
    if (listenFd_ < 0 || epollFd_ < 0) {
        error = std::string("cannot make a socket: ") + std::strerror(errno);
        return false;
    }
    const int yes = 1;
    // Lets a restarted server bind while connections of the previous run are still in TIME_WAIT.
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // Set on the listening socket, before the window scale is chosen, they
    // pass to every accepted connection.
    setsockopt(listenFd_, SOL_SOCKET, SO_RCVBUF, &ReceiveBufferBytes, sizeof ReceiveBufferBytes);
    setsockopt(listenFd_, SOL_SOCKET, SO_SNDBUF, &SendBufferBytes, sizeof SendBufferBytes);
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listenFd_, ListenBacklog) != 0) {
        error = "cannot listen on " + options_.address + ":" + std::to_string(options_.port) + ": " +
                std::strerror(errno);
        return false;
    }
    // With port 0 in the options the system picks one, so the real port is read back for Port().
    socklen_t length = sizeof address;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = nullptr;  // the listening socket
    epoll_ctl(epollFd_, EPOLL_CTL_ADD, listenFd_, &event);
    return true;
}

bool ReportServer::Run(const volatile std::sig_atomic_t& stopFlag, std::string& error)
{
    std::vector<epoll_event> events(EventsPerPass);
    while (!stopFlag) {
        const int ready = epoll_wait(epollFd_, events.data(), EventsPerPass, WaitMilliseconds(Clock::now()));
        if (ready < 0 && errno != EINTR) {
            error = std::string("epoll_wait failed: ") + std::strerror(errno);
            return false;
        }
        // One time for the whole pass: connections moved to the end of the list in this pass get
        // equal times, which keeps the list in order. After EINTR ready is -1, no event is
        // handled, and the rest of the pass runs as usual.
        const Clock::time_point now = Clock::now();
        // Set before any event is handled, because Record and Drop put it into their lines.
        passTime_ = TimeText(NowMilliseconds());
        if (acceptPaused_ && now >= resumeAcceptingAt_)
            ResumeAccepting();
        for (int i = 0; i < ready; ++i)
            Dispatch(events[static_cast<size_t>(i)], now);
        // Comes before the flush, so that the error lines of expired connections are written
        // before FinishPass closes them.
        ExpireIdle(now);
        // The lines go out before the answers that confirm them.
        if (!output_.Flush(error))
            return false;
        FinishPass();
    }
    return output_.Finish(error);
}

// The front connection is the first to expire. With a limit of 10 s and its last packet 9.95 s
// ago, this gives 50 + 1 = 51 ms. The extra millisecond is there because ExpireIdle needs more
// than the limit to have passed; waking exactly on it would find nothing to drop. A time already
// past gives 0.
int ReportServer::WaitMilliseconds(Clock::time_point now) const
{
    if (connections_.empty())
        return LongestWaitMs;
    const auto idleEnd = connections_.front().lastPacket + std::chrono::seconds(options_.idleSeconds);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(idleEnd - now).count() + 1;
    return static_cast<int>(std::clamp<int64_t>(left, 0, LongestWaitMs));
}

void ReportServer::Dispatch(const epoll_event& event, Clock::time_point now)
{
    if (!event.data.ptr) {
        AcceptWaiting(now);
        return;
    }
    Connection& connection = *static_cast<Connection*>(event.data.ptr);
    if (connection.closing)
        return;
    // Nothing is sent here: the answers go out in FinishPass, after the flush.
    if (event.events & EPOLLOUT)
        ListForPassEnd(connection);
    // A peer that has gone away is read from even while its answers wait:
    // what it sent is still recorded, and its end is seen.
    if ((event.events & (EPOLLHUP | EPOLLERR)) || ((event.events & EPOLLIN) && !connection.waitingToSend))
        Read(connection, now);
}

void ReportServer::AcceptWaiting(Clock::time_point now)
{
    for (int i = 0; i < AcceptsPerPass; ++i) {
        // Checked before accept4, so a client over the limit stays in the queue. The resume time
        // of max() never comes; it is Close that ends this pause.
        if (connections_.size() >= static_cast<size_t>(options_.maxConnections)) {
            PauseAccepting(Clock::time_point::max(),
                           std::to_string(connections_.size()) +
                               " connections open, the limit: further clients wait in the listen queue");
            return;
        }
        sockaddr_in address{};
        socklen_t length = sizeof address;
        const int fd = accept4(listenFd_, reinterpret_cast<sockaddr*>(&address), &length,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // Kept at once, since building the notice may change errno.
            const int failure = errno;
            // This one client is gone or the call was interrupted; the next in the queue may still
            // be fine.
            if (failure == ECONNABORTED || failure == EINTR)
                continue;
            if (failure == EMFILE || failure == ENFILE || failure == ENOBUFS || failure == ENOMEM)
                PauseAccepting(now + AcceptRetry, std::string("cannot accept: ") + std::strerror(failure) +
                                                      "; further clients wait in the listen queue");
            return;
        }
        // A list element keeps its address for life, so epoll can hold a pointer to it; in a
        // vector, growth would move it. New connections go to the end with the time of this pass,
        // which keeps the order.
        Connection& connection = connections_.emplace_back();
        connection.self = std::prev(connections_.end());
        connection.fd = fd;
        connection.peerAddress = address.sin_addr.s_addr;
        connection.peerPort = address.sin_port;
        connection.lastPacket = now;
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.ptr = &connection;
        epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event);
    }
}

void ReportServer::PauseAccepting(Clock::time_point resumeAt, const std::string& notice)
{
    epoll_event event{};
    event.data.ptr = nullptr;
    // No events are asked for, but the socket stays registered. Otherwise the clients left in the
    // queue would make epoll_wait return at once, pass after pass.
    epoll_ctl(epollFd_, EPOLL_CTL_MOD, listenFd_, &event);
    acceptPaused_ = true;
    resumeAcceptingAt_ = resumeAt;
    const Clock::time_point now = Clock::now();
    // A default time point stands for no notice yet, so the first one is printed at once and later
    // ones at most every 10 s.
    if (lastNotice_ == Clock::time_point() || now - lastNotice_ >= NoticeInterval) {
        lastNotice_ = now;
        std::cerr << "report_receiver: " << notice << std::endl;
    }
}

void ReportServer::ResumeAccepting()
{
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = nullptr;
    epoll_ctl(epollFd_, EPOLL_CTL_MOD, listenFd_, &event);
    acceptPaused_ = false;
}

// One read of what is there (up to a few packets); decodes each whole packet.
void ReportServer::Read(Connection& connection, Clock::time_point now)
{
    unsigned char buffer[ReadPerPass];
    const ssize_t n = recv(connection.fd, buffer, sizeof buffer, 0);
    // A connection that fails is dropped without an error line, as the peer sent no bad input;
    // when there is just nothing to read, it stays open.
    if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            Drop(connection, "");
        return;
    }
    if (n == 0) {
        Drop(connection, connection.partialLength == 0
                             ? ""
                             : "short packet of " + std::to_string(connection.partialLength) + " bytes");
        return;
    }
    const unsigned char* data = buffer;
    size_t left = static_cast<size_t>(n);
    // After a bad packet the rest of the buffer is ignored. Example: a read of 400 bytes records
    // two packets in place and keeps 80 bytes in partial. If the next read brings 100, take is
    // min(160 - 80, 100) = 80, which completes the third packet, and the last 20 bytes begin the
    // fourth.
    while (left > 0 && !connection.closing) {
        if (connection.partialLength == 0 && left >= PacketSize) {
            Record(connection, data, now);
            data += PacketSize;
            left -= PacketSize;
            continue;
        }
        const size_t take = std::min(PacketSize - connection.partialLength, left);
        std::memcpy(connection.partial.data() + connection.partialLength, data, take);
        connection.partialLength += take;
        data += take;
        left -= take;
        if (connection.partialLength == PacketSize) {
            connection.partialLength = 0;
            Record(connection, connection.partial.data(), now);
        }
    }
}

void ReportServer::Record(Connection& connection, const unsigned char* packet, Clock::time_point now)
{
    DecodedReport report;
    std::string error;
    if (!DecodeReportPacket(packet, PacketSize, report, error)) {
        Drop(connection, error);
        return;
    }
    output_.Add(ToJsonLine(report, passTime_));
    ++connection.unanswered;
    connection.lastPacket = now;
    // Moves the element to the end without copying it, so self and the pointers to it stay valid
    // and the list stays ordered by lastPacket.
    connections_.splice(connections_.end(), connections_, connection.self);
    ListForPassEnd(connection);
}

// The connection is closed at the end of the pass, after the answers for the
// packets before the bad input; reason (when not empty) becomes an error line.
void ReportServer::Drop(Connection& connection, const std::string& reason)
{
    if (!reason.empty())
        output_.Add(ErrorJsonLine(PeerText(connection.peerAddress, connection.peerPort), reason, passTime_));
    // Marked rather than erased, because the callers go on using the connection: Read tests
    // closing in its loop, and ExpireIdle steps on from it.
    connection.closing = true;
    ListForPassEnd(connection);
}

// The flag keeps a connection from being listed twice; after Close, a second entry would point to
// an erased element.
void ReportServer::ListForPassEnd(Connection& connection)
{
    if (!connection.inPass) {
        connection.inPass = true;
        passEnd_.push_back(&connection);
    }
}

// Stops at the first connection within the limit, as those behind it are no older. One that is not
// read from while its answers wait gets no new lastPacket, so a client that never reads them
// expires as well.
void ReportServer::ExpireIdle(Clock::time_point now)
{
    const auto idleLimit = std::chrono::seconds(options_.idleSeconds);
    for (auto it = connections_.begin(); it != connections_.end() && now - it->lastPacket > idleLimit; ++it)
        if (!it->closing)
            Drop(*it, "no complete packet within " + std::to_string(options_.idleSeconds) + " seconds");
}

// Must run after the flush. The watched events change only when the state does: answers left over
// switch the connection to EPOLLOUT, and the last answer sent switches it back to EPOLLIN. A
// connection must not be touched after Close.
void ReportServer::FinishPass()
{
    for (Connection* connection : passEnd_) {
        connection->inPass = false;
        SendAnswers(*connection);
        if (connection->closing)
            Close(*connection);
        else if (connection->unanswered > 0 && !connection->waitingToSend)
            Watch(*connection, EPOLLOUT);
        else if (connection->unanswered == 0 && connection->waitingToSend)
            Watch(*connection, EPOLLIN);
    }
    passEnd_.clear();
}

// The answers are all the same byte, so a count is enough to remember them. With 5000 owed, the
// first send offers 4096 and, if all are taken, the next 904; whatever the socket does not take
// stays in the count. MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that
// would end the process.
void ReportServer::SendAnswers(Connection& connection)
{
    static const std::array<char, 4096> answers = [] {
        std::array<char, 4096> bytes{};
        bytes.fill(Answer);
        return bytes;
    }();
    while (connection.unanswered > 0) {
        const size_t count = static_cast<size_t>(std::min<uint64_t>(connection.unanswered, answers.size()));
        const ssize_t sent = send(connection.fd, answers.data(), count, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent <= 0)
            return;  // full: EPOLLOUT says when to go on; failed: the next read sees it
        connection.unanswered -= static_cast<uint64_t>(sent);
    }
}

// Expects exactly EPOLLIN or EPOLLOUT, since waitingToSend is derived from it. EPOLLHUP and
// EPOLLERR are reported in either case, which is how Dispatch learns of a lost peer while reading
// is paused.
void ReportServer::Watch(Connection& connection, uint32_t events)
{
    epoll_event event{};
    event.events = events;
    event.data.ptr = &connection;
    epoll_ctl(epollFd_, EPOLL_CTL_MOD, connection.fd, &event);
    connection.waitingToSend = events == EPOLLOUT;
}

void ReportServer::Close(Connection& connection)
{
    // Closing the descriptor also takes it out of the epoll set, so no later event carries a
    // pointer to the erased element.
    close(connection.fd);
    connections_.erase(connection.self);
    // Helps with both kinds of pause: there is now one connection fewer and one descriptor free.
    if (acceptPaused_)
        ResumeAccepting();
}

}  // namespace receiver
