#pragma once
// A real nginx serving a folder on a loopback port, for interoperability and
// end-to-end tests and for the demo (tools/serve_folder). It runs as a child
// process in the foreground (one process, no daemon) with its configuration,
// pid file, logs and temporary folders inside a work folder of its own, and
// is stopped by the destructor. nginx is killed if the thread that started
// it ends first, so start it from a thread that outlives it.
//
// This header includes no POSIX header.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

class NginxServer {
public:
    static constexpr const char* kProgram = "/usr/sbin/nginx";
    // Debian ships nginx's TCP proxying (the stream module) in libnginx-mod-stream.
    static constexpr const char* kStreamModule = "/usr/lib/nginx/modules/ngx_stream_module.so";

    // Serves root on host:port; port 0 takes a free port (another one is
    // tried if nginx cannot bind it). workDir is created if needed.
    NginxServer(std::string root, std::string workDir, uint16_t port = 0, std::string host = "127.0.0.1");
    // A TCP load balancer on a free loopback port instead: each connection
    // goes to the next of the loopback ports given, in turn.
    NginxServer(std::string workDir, std::vector<uint16_t> balancedPorts);
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    // More configuration, set before Start: lines for the http block and for
    // the server block.
    void AddConfig(std::string httpLines, std::string serverLines)
    {
        httpExtra = std::move(httpLines);
        serverExtra = std::move(serverLines);
    }

    // Starts nginx and waits (bounded) until it accepts connections. On
    // failure, error (if given) tells why, with nginx's own error log.
    bool Start(std::string* error = nullptr);
    // Stops nginx (SIGTERM, then SIGKILL if it does not exit in time).
    void Stop();
    bool IsRunning() const { return child > 0; }

    uint16_t Port() const { return port; }
    std::string Url(const std::string& path) const;
    const std::string& WorkDir() const { return workDir; }

    // Access log lines: method, URI, status and body bytes sent, e.g.
    // "GET /qlgrid/a.xml 200 123". nginx writes a line once a response is done.
    std::vector<std::string> AccessLogLines() const;
    // The URIs of the access log lines, in order.
    std::vector<std::string> RequestedPaths() const;
    bool WaitForAccessLogLines(size_t count, std::chrono::milliseconds timeout) const;

    // The configuration nginx runs with.
    static std::string Config(const std::string& root, const std::string& workDir, const std::string& host,
                              uint16_t port, const std::string& httpExtra = "", const std::string& serverExtra = "");
    static std::string BalancerConfig(const std::string& workDir, const std::string& host, uint16_t port,
                                      const std::vector<uint16_t>& balancedPorts);

private:
    bool Launch(std::string& error);
    bool WaitUntilAccepting(std::string& error);
    void Reap(std::chrono::milliseconds timeout);
    std::string ErrorLog() const;

    std::string root;
    std::string workDir;
    std::vector<uint16_t> balancedPorts;
    std::string host;
    std::string httpExtra;
    std::string serverExtra;
    uint16_t port;
    bool choosePort;
    int child = -1;
    int childHandle = -1;  // pidfd of the child: readable once it exits
};

}  // namespace testsupport
