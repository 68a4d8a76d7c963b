#pragma once
// The report server: accepts connections, decodes every 160-byte packet into
// one JSON line, answers one byte after each packet, and drops a connection
// that sends bad input (a short or malformed packet, or no whole packet for
// too long: a trickle of bytes does not keep it) while it keeps serving the
// others.
//
// One thread serves every connection through epoll, in passes: each ready
// connection gets one read of at most a few packets a pass, so a client that
// sends without pause gets its share and no more. The lines of a pass are
// written out before that pass sends its answers. A client that does not
// read its answers is not read from until they have gone out, so a
// connection holds at most one partial packet and a count of answers owed.
// At the connection limit the server stops accepting; further clients wait
// in the listen queue until a connection ends, and none is refused.
#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "LineOutput.h"
#include "PacketDecoder.h"

struct epoll_event;

namespace receiver {

struct ServerOptions {
    std::string address = "127.0.0.1";
    uint16_t port = 40131;
    int idleSeconds = 10;
    int maxConnections = 20000;
};

class ReportServer {
public:
    ReportServer(ServerOptions options, LineOutput& output);
    ~ReportServer();
    ReportServer(const ReportServer&) = delete;
    ReportServer& operator=(const ReportServer&) = delete;

    // Binds and listens; false with a message on failure.
    bool Listen(std::string& error);
    uint16_t Port() const { return port_; }
    // Serves until stopFlag becomes non-zero (checked at least every 200 ms);
    // false with a message when the lines cannot be written.
    bool Run(const volatile std::sig_atomic_t& stopFlag, std::string& error);

private:
    using Clock = std::chrono::steady_clock;
    struct Connection;
    // Ordered by the time of the last whole packet (or the accept), oldest
    // first, so that the idle check looks only at the front.
    using Connections = std::list<Connection>;
    struct Connection {
        int fd = -1;
        uint32_t peerAddress = 0;  // network byte order
        uint16_t peerPort = 0;
        Clock::time_point lastPacket;
        std::array<unsigned char, PacketSize> partial{};
        size_t partialLength = 0;
        uint64_t unanswered = 0;
        bool inPass = false;        // listed for the end of this pass
        bool closing = false;       // closed at the end of this pass
        bool waitingToSend = false; // reading paused until the answers are out
        Connections::iterator self;
    };

    int WaitMilliseconds(Clock::time_point now) const;
    void Dispatch(const epoll_event& event, Clock::time_point now);
    void AcceptWaiting(Clock::time_point now);
    void PauseAccepting(Clock::time_point resumeAt, const std::string& notice);
    void ResumeAccepting();
    void Read(Connection& connection, Clock::time_point now);
    void Record(Connection& connection, const unsigned char* packet, Clock::time_point now);
    void Drop(Connection& connection, const std::string& reason);
    void ListForPassEnd(Connection& connection);
    void ExpireIdle(Clock::time_point now);
    void FinishPass();
    void SendAnswers(Connection& connection);
    void Watch(Connection& connection, uint32_t events);
    void Close(Connection& connection);

    ServerOptions options_;
    LineOutput& output_;
    int listenFd_ = -1;
    int epollFd_ = -1;
    uint16_t port_ = 0;
    Connections connections_;
    std::vector<Connection*> passEnd_;
    std::string passTime_;  // the receive time of this pass's lines
    bool acceptPaused_ = false;
    Clock::time_point resumeAcceptingAt_;
    Clock::time_point lastNotice_;
};

}  // namespace receiver
