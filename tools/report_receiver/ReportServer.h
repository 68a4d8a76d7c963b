#pragma once
// A loopback report server: accepts connections, decodes every 160-byte
// packet into one JSON line, answers one byte after each packet, and drops a
// connection that sends bad input (a short or malformed packet, or no whole
// packet for too long: a trickle of bytes does not keep it) while it keeps
// serving the others.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace receiver {

struct ServerOptions {
    std::string address = "127.0.0.1";
    uint16_t port = 40131;
    int idleSeconds = 10;
    int maxConnections = 64;
};

class ReportServer {
public:
    using LineSink = std::function<void(const std::string&)>;

    ReportServer(ServerOptions options, LineSink sink);
    ~ReportServer();
    ReportServer(const ReportServer&) = delete;
    ReportServer& operator=(const ReportServer&) = delete;

    // Binds and listens; false with a message on failure.
    bool Listen(std::string& error);
    uint16_t Port() const { return port_; }
    // Serves until stopFlag becomes non-zero (checked at least every 200 ms).
    void Run(const volatile int& stopFlag);

private:
    struct Connection {
        int fd;
        std::string peer;
        std::vector<unsigned char> pending;
        std::chrono::steady_clock::time_point lastPacket;  // or the accept, before the first
    };
    void Accept();
    bool Serve(Connection& connection);  // false: drop the connection
    void Drop(size_t index, const std::string& reason);

    ServerOptions options_;
    LineSink sink_;
    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::vector<Connection> connections_;
};

}  // namespace receiver
