#pragma once
// Loopback servers for the loader tests: a report server that records the
// bytes of every connection it accepts and answers as the test tells it
// (including the ways a real server can misbehave), on a thread of its own;
// and an update server that takes connections but never answers. Both run
// on the host's own sockets (HostSockets.h).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/HostSockets.h"
#include "tests/support/LoopbackPorts.h"

namespace loadertest {

enum class ServerBehaviour {
    AnswerEachPacket,  // one byte 0x01 after every complete 160-byte packet
    HoldAnswers,       // answers only as many packets as ReleaseAnswers() allows
    NeverAnswer,       // reads everything, sends nothing
    AnswerGarbage,     // sends text as soon as the connection is accepted
    AnswerWithoutEnd,  // sends as fast as the connection takes it
    CloseAtOnce,       // closes every connection as soon as it is accepted
};

class RecordingReportServer {
public:
    static constexpr size_t PacketSize = 160;

    explicit RecordingReportServer(ServerBehaviour behaviour = ServerBehaviour::AnswerEachPacket)
        : behaviour_(behaviour)
    {
        std::string error;
        listener_ = testsupport::ListenOn("127.0.0.1", 0, 16, error);
        port_ = testsupport::LocalPort(listener_);
        thread_ = std::thread([this] { Run(); });
    }
    RecordingReportServer(const RecordingReportServer&) = delete;
    RecordingReportServer& operator=(const RecordingReportServer&) = delete;
    ~RecordingReportServer()
    {
        stop_ = true;
        thread_.join();
        for (Connection& connection : connections_)
            testsupport::CloseSocket(connection.socket);
        testsupport::CloseSocket(listener_);
    }

    int Port() const { return port_; }
    // Lets each connection answer count more packets (all of them by default).
    void ReleaseAnswers(size_t count = SIZE_MAX)
    {
        const size_t allowed = answersAllowed_;
        answersAllowed_ = count == SIZE_MAX || allowed + count < allowed ? SIZE_MAX : allowed + count;
    }

    // The bytes each accepted connection has sent so far, in order of acceptance.
    std::vector<std::string> Received() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> result;
        for (const Connection& connection : connections_)
            result.push_back(connection.bytes);
        return result;
    }
    size_t PacketCount() const
    {
        size_t count = 0;
        for (const std::string& bytes : Received())
            count += bytes.size() / PacketSize;
        return count;
    }
    size_t AnswersSent() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t count = 0;
        for (const Connection& connection : connections_)
            count += connection.answered;
        return count;
    }
    // Whether every accepted connection has ended, whichever side closed it:
    // by then everything the updater wrote has been read.
    bool AllClosed() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const Connection& connection : connections_)
            if (connection.socket != testsupport::kNoSocket)
                return false;
        return true;
    }
    // Whether every accepted connection has been closed by the updater.
    bool AllClosedByPeer() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const Connection& connection : connections_)
            if (!connection.closedByPeer)
                return false;
        return true;
    }

private:
    struct Connection {
        testsupport::SocketHandle socket = testsupport::kNoSocket;
        std::string bytes;
        size_t answered = 0;
        bool closedByPeer = false;
    };

    void Run()
    {
        using testsupport::SocketWatch;
        while (!stop_) {
            std::vector<SocketWatch> watches{{listener_, SocketWatch::Readable, 0}};
            std::vector<size_t> watched;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                for (size_t i = 0; i < connections_.size(); ++i) {
                    if (connections_[i].socket == testsupport::kNoSocket)
                        continue;
                    watches.push_back({connections_[i].socket, WantedEvents(), 0});
                    watched.push_back(i);
                }
            }
            if (testsupport::WaitForSockets(watches.data(), watches.size(), std::chrono::milliseconds(20)) < 0)
                continue;
            std::lock_guard<std::mutex> lock(mutex_);
            for (size_t i = 0; i < watched.size(); ++i)
                Serve(connections_[watched[i]], watches[i + 1].ready);
            if (watches[0].ready)
                Accept();
        }
    }

    short WantedEvents() const
    {
        using testsupport::SocketWatch;
        return behaviour_ == ServerBehaviour::AnswerWithoutEnd ? SocketWatch::Readable | SocketWatch::Writable
                                                                : SocketWatch::Readable;
    }

    void Accept()
    {
        const testsupport::SocketHandle socket = testsupport::AcceptConnection(listener_);
        if (socket == testsupport::kNoSocket)
            return;
        Connection connection;
        connection.socket = socket;
        if (behaviour_ == ServerBehaviour::CloseAtOnce) {
            testsupport::CloseSocket(socket);
            connection.socket = testsupport::kNoSocket;
        }
        if (behaviour_ == ServerBehaviour::AnswerGarbage) {
            const char garbage[] = "HTTP/1.1 500 Nonsense\r\n\r\n\xff\xfe";
            testsupport::SendSome(socket, garbage, sizeof garbage - 1);
        }
        connections_.push_back(connection);
    }

    // Every watched connection is served, ready or not, so that answers
    // released meanwhile go out.
    void Serve(Connection& connection, short ready)
    {
        using testsupport::SocketWatch;
        if (ready & SocketWatch::Readable)
            Read(connection);
        if (connection.socket != testsupport::kNoSocket && (ready & SocketWatch::Writable))
            Flood(connection);
        if (connection.socket != testsupport::kNoSocket)
            Answer(connection);
    }

    void Read(Connection& connection)
    {
        char buffer[4096];
        for (;;) {
            const testsupport::IoResult received = testsupport::ReceiveSome(connection.socket, buffer, sizeof buffer);
            if (received.status == testsupport::IoStatus::Done) {
                connection.bytes.append(buffer, received.bytes);
                continue;
            }
            if (received.status != testsupport::IoStatus::WouldBlock) {
                connection.closedByPeer = true;
                testsupport::CloseSocket(connection.socket);
                connection.socket = testsupport::kNoSocket;
            }
            return;
        }
    }

    void Flood(Connection& connection)
    {
        static const std::string chunk(65536, 'x');
        while (testsupport::SendSome(connection.socket, chunk.data(), chunk.size()).status ==
               testsupport::IoStatus::Done) {
        }
    }

    void Answer(Connection& connection)
    {
        size_t allowed = 0;
        if (behaviour_ == ServerBehaviour::AnswerEachPacket)
            allowed = SIZE_MAX;
        else if (behaviour_ == ServerBehaviour::HoldAnswers)
            allowed = answersAllowed_;
        const size_t packets = connection.bytes.size() / PacketSize;
        while (connection.answered < packets && connection.answered < allowed) {
            const char answer = 1;
            testsupport::SendSome(connection.socket, &answer, 1);
            ++connection.answered;
        }
    }

    const ServerBehaviour behaviour_;
    testsupport::SocketHandle listener_ = testsupport::kNoSocket;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> answersAllowed_{0};
    mutable std::mutex mutex_;
    std::vector<Connection> connections_;
    std::thread thread_;
};

// Listens on 127.0.0.1 and never accepts: connections complete in the
// system's backlog and requests get no answer, so an update run against it
// never ends by itself.
class StallingServer {
public:
    StallingServer()
    {
        std::string error;
        listener_ = testsupport::ListenOn("127.0.0.1", 0, 16, error);
        port_ = testsupport::LocalPort(listener_);
    }
    StallingServer(const StallingServer&) = delete;
    StallingServer& operator=(const StallingServer&) = delete;
    ~StallingServer() { testsupport::CloseSocket(listener_); }

    std::string Url() const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + "/qlgrid/QLDownloader/QLDownloader_Update.xml";
    }
    // A connection waits in the backlog: a run has reached the server.
    bool HasWaitingConnection() const
    {
        testsupport::SocketWatch watch{listener_, testsupport::SocketWatch::Readable, 0};
        return testsupport::WaitForSockets(&watch, 1, std::chrono::milliseconds(0)) == 1;
    }

private:
    testsupport::SocketHandle listener_ = testsupport::kNoSocket;
    int port_ = 0;
};

// A port on 127.0.0.1 where nothing listens: taken from the system, then freed.
inline int RefusingPort()
{
    return testsupport::UnusedLoopbackPort();
}

}  // namespace loadertest
