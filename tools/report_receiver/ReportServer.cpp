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
constexpr int EventsPerPass = 1024;
constexpr int AcceptsPerPass = 256;
// One read a pass for each connection: a client that sends without pause
// must not keep the others, the idle checks and the stop request waiting.
constexpr size_t ReadPerPass = 16 * PacketSize;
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
// What goes on for long (a full disk, a flooding address) is told once a minute.
constexpr auto LongNoticeInterval = std::chrono::minutes(1);

std::string AddressText(uint32_t address)
{
    in_addr raw{address};
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &raw, text, sizeof text);
    return text;
}

std::string PeerText(uint32_t address, uint16_t port)
{
    return AddressText(address) + ":" + std::to_string(ntohs(port));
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

bool ReportServer::Run(const volatile std::sig_atomic_t& stopFlag, volatile std::sig_atomic_t& reopenFlag,
                       std::string& error)
{
    std::vector<epoll_event> events(EventsPerPass);
    while (!stopFlag) {
        const int ready = epoll_wait(epollFd_, events.data(), EventsPerPass, WaitMilliseconds(Clock::now()));
        if (ready < 0 && errno != EINTR) {
            error = std::string("epoll_wait failed: ") + std::strerror(errno);
            return false;
        }
        const Clock::time_point now = Clock::now();
        passTime_ = TimeText(NowMilliseconds());
        if (reopenFlag) {
            reopenFlag = 0;
            std::string reopenError;
            if (!output_.Reopen(reopenError))
                std::cerr << "report_receiver: " << reopenError << std::endl;
        }
        StartSecond(now);
        if (acceptPaused_ && now >= resumeAcceptingAt_)
            ResumeAccepting();
        for (int i = 0; i < ready; ++i)
            Dispatch(events[static_cast<size_t>(i)], now);
        ExpireIdle(now);
        // The lines go out before the answers that confirm them.
        const bool anyLines = output_.HasLines();
        switch (output_.Flush(error)) {
        case LineOutput::Result::Failed: return false;
        case LineOutput::Result::NoRoom: RefusePass(error, now); break;
        case LineOutput::Result::Written:
            if (refusing_ && anyLines) {
                refusing_ = false;
                std::cerr << "report_receiver: the reports are written again, after " << refused_
                          << " packets refused" << std::endl;
                refused_ = 0;
            }
            break;
        }
        FinishPass();
    }
    return output_.Finish(error);
}

int ReportServer::WaitMilliseconds(Clock::time_point now) const
{
    if (connections_.empty())
        return LongestWaitMs;
    auto wakeAt = connections_.front().lastPacket + std::chrono::seconds(options_.idleSeconds);
    if (anyThrottled_)
        wakeAt = std::min(wakeAt, Clock::time_point(second_ + std::chrono::seconds(1)));
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(wakeAt - now).count() + 1;
    return static_cast<int>(std::clamp<int64_t>(left, 0, LongestWaitMs));
}

// Each second the addresses' line budgets fill again, their paused
// connections are read again, and addresses with no connection are let go.
void ReportServer::StartSecond(Clock::time_point now)
{
    const Clock::duration second = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch());
    if (second == second_)
        return;
    second_ = second;
    for (auto it = peers_.begin(); it != peers_.end();) {
        it->second.lines = 0;
        it = it->second.connections.empty() ? peers_.erase(it) : std::next(it);
    }
    if (!anyThrottled_)
        return;
    anyThrottled_ = false;
    for (Connection& connection : connections_) {
        if (connection.throttled) {
            connection.throttled = false;
            if (!connection.closing && !connection.waitingToSend)
                Watch(connection, EPOLLIN);
        }
    }
}

size_t ReportServer::LinesLeft(const Connection& connection) const
{
    if (options_.linesPerSecond == 0)
        return SIZE_MAX;
    const auto peer = peers_.find(connection.peerAddress);
    const int lines = peer == peers_.end() ? 0 : peer->second.lines;
    return static_cast<size_t>(std::max(0, options_.linesPerSecond - lines));
}

// Counts a line against the connection's address; false when its budget
// for this second is spent.
bool ReportServer::TakeLine(Connection& connection)
{
    if (options_.linesPerSecond == 0)
        return true;
    if (LinesLeft(connection) == 0)
        return false;
    ++peers_[connection.peerAddress].lines;
    return true;
}

void ReportServer::LeavePeer(Connection& connection)
{
    if (!connection.peer)
        return;
    connection.peer->connections.erase(connection.inPeer);
    connection.peer = nullptr;
}

// The lines of this pass could not be written: their packets get no answer
// and their connections are closed, so that the updaters take them as not sent.
void ReportServer::RefusePass(const std::string& error, Clock::time_point now)
{
    for (Connection* connection : passEnd_) {
        if (connection->recordedThisPass == 0)
            continue;
        refused_ += connection->recordedThisPass;
        connection->unanswered -= connection->recordedThisPass;
        connection->recordedThisPass = 0;
        connection->closing = true;
        LeavePeer(*connection);
    }
    refusing_ = true;
    Notice(lastFullNotice_, now,
           error + ": packets are refused without an answer until the output takes lines again (" +
               std::to_string(refused_) + " refused so far)");
}

void ReportServer::Notice(Clock::time_point& last, Clock::time_point now, const std::string& text)
{
    if (last != Clock::time_point() && now - last < LongNoticeInterval)
        return;
    last = now;
    std::cerr << "report_receiver: " << text << std::endl;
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
    // A paused connection whose peer has gone: what it sent is beyond its
    // address's budget anyway.
    if (connection.throttled && (event.events & (EPOLLHUP | EPOLLERR))) {
        Drop(connection, "");
        return;
    }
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
            const int failure = errno;
            if (failure == ECONNABORTED || failure == EINTR)
                continue;
            if (failure == EMFILE || failure == ENFILE || failure == ENOBUFS || failure == ENOMEM)
                PauseAccepting(now + AcceptRetry, std::string("cannot accept: ") + std::strerror(failure) +
                                                      "; further clients wait in the listen queue");
            return;
        }
        Peer& peer = peers_[address.sin_addr.s_addr];
        if (options_.maxPerAddress > 0 && peer.connections.size() >= static_cast<size_t>(options_.maxPerAddress)) {
            Notice(lastEvictNotice_, now,
                   AddressText(address.sin_addr.s_addr) + " opened more than " +
                       std::to_string(options_.maxPerAddress) +
                       " connections at once: the one of its connections idle longest is dropped for each new one");
            Drop(*peer.connections.front(), "more than " + std::to_string(options_.maxPerAddress) +
                                                " connections from one address: the one idle longest dropped");
        }
        Connection& connection = connections_.emplace_back();
        connection.self = std::prev(connections_.end());
        connection.fd = fd;
        connection.peerAddress = address.sin_addr.s_addr;
        connection.peerPort = address.sin_port;
        connection.lastPacket = now;
        connection.peer = &peer;
        connection.inPeer = peer.connections.insert(peer.connections.end(), &connection);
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
    const size_t linesLeft = LinesLeft(connection);
    if (linesLeft == 0 && connection.waitingToSend) {
        Drop(connection, "");  // read only because its peer has gone
        return;
    }
    if (linesLeft == 0) {
        connection.throttled = true;
        anyThrottled_ = true;
        Watch(connection, 0);
        Notice(lastThrottleNotice_, now,
               AddressText(connection.peerAddress) + " sent more than " + std::to_string(options_.linesPerSecond) +
                   " packets in a second: its connections wait for the next second");
        return;
    }
    // No more than the address may still have recorded this second.
    unsigned char buffer[ReadPerPass];
    const size_t room = linesLeft >= sizeof buffer / PacketSize ? sizeof buffer
                                                                : linesLeft * PacketSize - connection.partialLength;
    const ssize_t n = recv(connection.fd, buffer, room, 0);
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
    TakeLine(connection);
    output_.Add(ToJsonLine(report, PeerText(connection.peerAddress, connection.peerPort), passTime_));
    ++connection.unanswered;
    ++connection.recordedThisPass;
    connection.lastPacket = now;
    connections_.splice(connections_.end(), connections_, connection.self);
    connection.peer->connections.splice(connection.peer->connections.end(), connection.peer->connections,
                                        connection.inPeer);
    ListForPassEnd(connection);
}

// The connection is closed at the end of the pass, after the answers for the
// packets before the bad input; reason (when not empty) becomes an error line.
void ReportServer::Drop(Connection& connection, const std::string& reason)
{
    // An address past its budget gets no more lines, not even of its bad input.
    if (!reason.empty() && TakeLine(connection))
        output_.Add(ErrorJsonLine(PeerText(connection.peerAddress, connection.peerPort), reason, passTime_));
    LeavePeer(connection);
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

void ReportServer::FinishPass()
{
    for (Connection* connection : passEnd_) {
        connection->inPass = false;
        connection->recordedThisPass = 0;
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

// EPOLLOUT: waiting for the answers to go out; EPOLLIN: reading (unless the
// address's budget is spent); 0: neither (only a peer's end is seen).
void ReportServer::Watch(Connection& connection, uint32_t events)
{
    epoll_event event{};
    event.events = events == EPOLLIN && connection.throttled ? 0 : events;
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
