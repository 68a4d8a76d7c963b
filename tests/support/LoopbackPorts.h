#pragma once
// Loopback port helpers for test servers. No POSIX header here.
#include <cstdint>
#include <string>

namespace testsupport {

// A loopback port that nobody listened on at the time of the call (the
// system's choice for a socket bound to port 0).
uint16_t UnusedLoopbackPort();
// Whether a TCP connect to host:port (IPv4) succeeds at once.
bool AcceptsConnections(const std::string& host, uint16_t port);

}  // namespace testsupport
