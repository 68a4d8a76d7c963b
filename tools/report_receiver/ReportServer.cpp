#include "ReportServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "PacketDecoder.h"

namespace receiver {

namespace {
using Clock = std::chrono::steady_clock;
constexpr char Answer = 1;
// Reads of one connection per pass: a client that sends without pause must
// not keep the others, the idle checks and the stop request waiting.
constexpr int MaxReadsPerPass = 16;
}  // namespace

ReportServer::ReportServer(ServerOptions options, LineSink sink)
    : options_(std::move(options)), sink_(std::move(sink))
{
}

ReportServer::~ReportServer()
{
    for (Connection& connection : connections_)
        close(connection.fd);
    if (listenFd_ >= 0)
        close(listenFd_);
}

bool ReportServer::Listen(std::string& error)
{
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) {
        error = "socket failed";
        return false;
    }
    const int yes = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(options_.port);
    if (inet_pton(AF_INET, options_.address.c_str(), &address.sin_addr) != 1) {
        error = "not an IPv4 address: " + options_.address;
        return false;
    }
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listenFd_, 16) != 0) {
        error = "cannot listen on " + options_.address + ":" + std::to_string(options_.port);
        return false;
    }
    socklen_t length = sizeof address;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    fcntl(listenFd_, F_SETFL, O_NONBLOCK);
    return true;
}

void ReportServer::Accept()
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    const int fd = accept4(listenFd_, reinterpret_cast<sockaddr*>(&address), &length,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    std::string peer = std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
    if (static_cast<int>(connections_.size()) >= options_.maxConnections) {
        sink_(ErrorJsonLine(peer, "too many connections"));
        close(fd);
        return;
    }
    connections_.push_back(Connection{fd, peer, {}, Clock::now()});
}

// Reads what is there (up to a bounded amount); decodes each whole packet.
// Returns false when the connection is to be dropped (closed by the peer, or
// bad input).
bool ReportServer::Serve(Connection& connection)
{
    unsigned char buffer[4096];
    for (int reads = 0; reads < MaxReadsPerPass; ++reads) {
        const ssize_t n = recv(connection.fd, buffer, sizeof buffer, 0);
        if (n == 0) {
            if (!connection.pending.empty())
                sink_(ErrorJsonLine(connection.peer, "short packet of " +
                                                         std::to_string(connection.pending.size()) +
                                                         " bytes"));
            return false;
        }
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        connection.pending.insert(connection.pending.end(), buffer, buffer + n);
        while (connection.pending.size() >= PacketSize) {
            DecodedReport report;
            std::string error;
            if (!DecodeReportPacket(connection.pending.data(), PacketSize, report, error)) {
                sink_(ErrorJsonLine(connection.peer, error));
                return false;
            }
            sink_(ToJsonLine(report));
            connection.pending.erase(connection.pending.begin(),
                                     connection.pending.begin() + PacketSize);
            connection.lastPacket = Clock::now();
            send(connection.fd, &Answer, 1, MSG_NOSIGNAL);
        }
    }
    return true;
}

void ReportServer::Drop(size_t index, const std::string& reason)
{
    if (!reason.empty())
        sink_(ErrorJsonLine(connections_[index].peer, reason));
    close(connections_[index].fd);
    connections_.erase(connections_.begin() + static_cast<std::ptrdiff_t>(index));
}

void ReportServer::Run(const volatile int& stopFlag)
{
    while (!stopFlag) {
        std::vector<pollfd> fds{{listenFd_, POLLIN, 0}};
        for (const Connection& connection : connections_)
            fds.push_back({connection.fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), 200) < 0 && errno != EINTR)
            return;
        if (fds[0].revents & POLLIN)
            Accept();
        const auto idleLimit = std::chrono::seconds(options_.idleSeconds);
        // Walk backwards so that dropping keeps the remaining indexes valid;
        // connections accepted just now are not in fds and wait for the next pass.
        for (size_t i = fds.size() - 1; i >= 1; --i) {
            Connection& connection = connections_[i - 1];
            if (fds[i].revents != 0 && !Serve(connection))
                Drop(i - 1, "");
            else if (Clock::now() - connection.lastPacket > idleLimit)
                Drop(i - 1, "no complete packet within " + std::to_string(options_.idleSeconds) +
                                " seconds");
        }
    }
}

}  // namespace receiver
