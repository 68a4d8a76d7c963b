#include "tests/support/LoopbackPorts.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

uint16_t UnusedLoopbackPort()
{
    int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in endpoint{};
    endpoint.sin_family = AF_INET;
    endpoint.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof endpoint;
    uint16_t port = 0;
    if (bind(probe, reinterpret_cast<sockaddr*>(&endpoint), sizeof endpoint) == 0 &&
        getsockname(probe, reinterpret_cast<sockaddr*>(&endpoint), &size) == 0)
        port = ntohs(endpoint.sin_port);
    close(probe);
    return port;
}

bool AcceptsConnections(const std::string& host, uint16_t port)
{
    sockaddr_in endpoint{};
    endpoint.sin_family = AF_INET;
    endpoint.sin_port = htons(port);
    if (inet_pton(AF_INET, host.c_str(), &endpoint.sin_addr) != 1)
        return false;
    int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool connected = connect(probe, reinterpret_cast<sockaddr*>(&endpoint), sizeof endpoint) == 0;
    close(probe);
    return connected;
}

}  // namespace testsupport
