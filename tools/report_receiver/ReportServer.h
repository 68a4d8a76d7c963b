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
//
// Facing the internet, no one address may take the server over: an address
// holds a few connections at most (a new one beyond that ends the one of
// that address that has gone longest without a packet), and it gets a few
// lines a second at most (packets and bad input alike: beyond that its
// connections are not read until the next second). When the output takes no
// more (a full disk), the packets of that pass are refused: their
// connections are closed without an answer, which an updater takes as not
// sent, and serving goes on, writing again as soon as the output takes it.
#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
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
    int maxPerAddress = 32;     // connections of one peer address; 0: no limit
    int linesPerSecond = 100;   // lines (packets, bad input) of one address a second; 0: no limit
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
    // reopens the output whenever reopenFlag is set, and clears it; false
    // with a message when the lines cannot be written.
    bool Run(const volatile std::sig_atomic_t& stopFlag, volatile std::sig_atomic_t& reopenFlag,
             std::string& error);

private:
    using Clock = std::chrono::steady_clock;
    struct Connection;
    // Ordered by the time of the last whole packet (or the accept), oldest
    // first, so that the idle check looks only at the front.
    using Connections = std::list<Connection>;
    // The open connections of one address, in the same order, and the lines
    // it had written this second.
    struct Peer {
        std::list<Connection*> connections;
        int lines = 0;
    };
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
        bool throttled = false;     // reading paused until the next second
        uint64_t recordedThisPass = 0;
        Connections::iterator self;
        Peer* peer = nullptr;       // null once closing
        std::list<Connection*>::iterator inPeer;
    };

    int WaitMilliseconds(Clock::time_point now) const;
    void Dispatch(const epoll_event& event, Clock::time_point now);
    void AcceptWaiting(Clock::time_point now);
    void PauseAccepting(Clock::time_point resumeAt, const std::string& notice);
    void ResumeAccepting();
    void StartSecond(Clock::time_point now);
    bool TakeLine(Connection& connection);
    size_t LinesLeft(const Connection& connection) const;
    void LeavePeer(Connection& connection);
    void RefusePass(const std::string& error, Clock::time_point now);
    void Notice(Clock::time_point& last, Clock::time_point now, const std::string& text);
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
    std::unordered_map<uint32_t, Peer> peers_;
    Clock::duration second_{};      // the second the peers' line counts are of
    bool anyThrottled_ = false;
    bool refusing_ = false;         // the output took no more at the last try
    uint64_t refused_ = 0;          // packets refused since the output took no more
    Clock::time_point lastFullNotice_, lastThrottleNotice_, lastEvictNotice_;
};

}  // namespace receiver
