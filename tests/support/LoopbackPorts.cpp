/*
 * Finds a free port by listening on one that the system picks and closing it again, and tests a
 * port by connecting and hanging up at once.
 */
#include "tests/support/LoopbackPorts.h"

#include "tests/support/HostSockets.h"

namespace testsupport {

uint16_t UnusedLoopbackPort()
{
    std::string error;
    const SocketHandle probe = ListenOn("127.0.0.1", 0, 1, error);
    // 0 tells the caller that listening failed.
    const uint16_t port = probe != kNoSocket ? LocalPort(probe) : 0;
    CloseSocket(probe);
    return port;
}

bool AcceptsConnections(const std::string& host, uint16_t port)
{
    const SocketHandle probe = ConnectTo(host, port);
    CloseSocket(probe);
    return probe != kNoSocket;
}

}  // namespace testsupport
