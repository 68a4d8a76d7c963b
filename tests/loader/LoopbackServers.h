#pragma once
// Loopback servers for the loader tests: a report server that records the
// bytes of every connection it accepts and answers as the test tells it
// (including the ways a real server can misbehave), on a thread of its own;
// and an update server that takes connections but never answers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
        listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listenFd_, 16);
        socklen_t length = sizeof address;
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    RecordingReportServer(const RecordingReportServer&) = delete;
    RecordingReportServer& operator=(const RecordingReportServer&) = delete;
    ~RecordingReportServer()
    {
        stop_ = true;
        thread_.join();
        for (Connection& connection : connections_)
            if (connection.fd >= 0)
                close(connection.fd);
        close(listenFd_);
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
            if (connection.fd >= 0)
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
        int fd = -1;
        std::string bytes;
        size_t answered = 0;
        bool closedByPeer = false;
    };

    void Run()
    {
        while (!stop_) {
            std::vector<pollfd> fds{{listenFd_, POLLIN, 0}};
            {
                std::lock_guard<std::mutex> lock(mutex_);
                for (const Connection& connection : connections_)
                    fds.push_back({connection.fd, WantedEvents(connection), 0});
            }
            if (poll(fds.data(), fds.size(), 20) < 0)
                continue;
            std::lock_guard<std::mutex> lock(mutex_);
            for (size_t i = 1; i < fds.size(); ++i)
                Serve(connections_[i - 1], fds[i].revents);
            if (fds[0].revents & POLLIN)
                Accept();
        }
    }

    short WantedEvents(const Connection& connection) const
    {
        if (connection.fd < 0)
            return 0;
        return behaviour_ == ServerBehaviour::AnswerWithoutEnd ? POLLIN | POLLOUT : POLLIN;
    }

    void Accept()
    {
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        Connection connection;
        connection.fd = fd;
        if (behaviour_ == ServerBehaviour::CloseAtOnce) {
            close(fd);
            connection.fd = -1;
        }
        if (behaviour_ == ServerBehaviour::AnswerGarbage) {
            const char garbage[] = "HTTP/1.1 500 Nonsense\r\n\r\n\xff\xfe";
            send(fd, garbage, sizeof garbage - 1, MSG_NOSIGNAL);
        }
        connections_.push_back(connection);
    }

    void Serve(Connection& connection, short revents)
    {
        if (connection.fd < 0)
            return;
        if (revents & (POLLIN | POLLHUP | POLLERR))
            Read(connection);
        if (connection.fd >= 0 && (revents & POLLOUT))
            Flood(connection);
        if (connection.fd >= 0)
            Answer(connection);
    }

    void Read(Connection& connection)
    {
        char buffer[4096];
        for (;;) {
            const ssize_t n = recv(connection.fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                connection.bytes.append(buffer, static_cast<size_t>(n));
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                connection.closedByPeer = true;
                close(connection.fd);
                connection.fd = -1;
            }
            return;
        }
    }

    void Flood(Connection& connection)
    {
        static const std::string chunk(65536, 'x');
        while (send(connection.fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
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
            send(connection.fd, &answer, 1, MSG_NOSIGNAL);
            ++connection.answered;
        }
    }

    const ServerBehaviour behaviour_;
    int listenFd_ = -1;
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
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(fd_, 16);
        socklen_t length = sizeof address;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    StallingServer(const StallingServer&) = delete;
    StallingServer& operator=(const StallingServer&) = delete;
    ~StallingServer() { close(fd_); }

    std::string Url() const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + "/qlgrid/QLDownloader/QLDownloader_Update.xml";
    }
    // A connection waits in the backlog: a run has reached the server.
    bool HasWaitingConnection() const
    {
        pollfd entry{fd_, POLLIN, 0};
        return poll(&entry, 1, 0) == 1;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A port on 127.0.0.1 where nothing listens: taken from the system, then freed.
inline int RefusingPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

}  // namespace loadertest
