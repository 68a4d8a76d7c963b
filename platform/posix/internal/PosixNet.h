#pragma once
// The POSIX socket calls the Winsock layer is built on, under names of their
// own: the Winsock functions share their names with the POSIX ones, so no
// file may see both. Addresses and ports are in network byte order. Calls
// that fail return -1 and leave the reason in errno.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::px {

// The IPv4 address this machine's sockets connect from, when the
// environment names one in QLUPDATER_HOST_ADDRESS (dotted decimal; it must
// be an address of the host, such as 127.0.0.23): tests give each machine
// (prefix) an address of its own, as each client of a server has. False
// when it names none.
bool MachineAddress(uint32_t& address);

int OpenTcpSocket();  // close-on-exec, blocking
int Bind(int fd, uint32_t address, uint16_t port);
int Connect(int fd, uint32_t address, uint16_t port);
int Listen(int fd, int backlog);
// The new connection's descriptor (close-on-exec, blocking).
int Accept(int fd, uint32_t& address, uint16_t& port);
long Receive(int fd, void* buffer, size_t length);
// Never raises SIGPIPE.
long Send(int fd, const void* buffer, size_t length);
int BytesReadable(int fd, int& count);
int SetLinger(int fd, bool on, int seconds);
int LocalAddress(int fd, uint32_t& address, uint16_t& port);
int SetNonBlocking(int fd);
// The socket's pending error (0 if none); reading it clears it.
int TakePendingError(int fd);
int Close(int fd);

// The socket's state now, without waiting.
struct Readiness {
    bool readable = false;
    bool writable = false;
    bool peerClosed = false;  // the peer will send nothing more
    bool hangUp = false;      // neither direction is open
    bool error = false;       // an error is pending
};
Readiness Poll(int fd);

enum class ResolveResult { Found, NotFound, TryAgain, Failed };
// IPv4 addresses of a host name or dotted text (blocking); a null or empty
// name is the local host.
ResolveResult ResolveIpv4(const char* name, std::string& canonicalName,
                          std::vector<uint32_t>& addresses);

}  // namespace platform::px
