#include "platform/posix/internal/PosixNet.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace platform::px {
namespace {

sockaddr_in MakeAddress(uint32_t address, uint16_t port)
{
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = port;
    in.sin_addr.s_addr = address;
    return in;
}

}  // namespace

bool MachineAddress(uint32_t& address)
{
    const char* text = std::getenv("QLUPDATER_HOST_ADDRESS");
    in_addr parsed{};
    if (!text || *text == '\0' || inet_pton(AF_INET, text, &parsed) != 1)
        return false;
    address = parsed.s_addr;
    return true;
}

int OpenTcpSocket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP); }

int Bind(int fd, uint32_t address, uint16_t port)
{
    sockaddr_in in = MakeAddress(address, port);
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&in), sizeof in);
}

// Not repeated after a signal, unlike Accept, Receive and Send: the attempt goes on in the
// background, and a second connect would report EALREADY.
int Connect(int fd, uint32_t address, uint16_t port)
{
    sockaddr_in in = MakeAddress(address, port);
    return ::connect(fd, reinterpret_cast<const sockaddr*>(&in), sizeof in);
}

int Listen(int fd, int backlog) { return ::listen(fd, backlog); }

// The new descriptor does not inherit close-on-exec from the listening one, so the flag is given
// again. On failure address and port become 0.
int Accept(int fd, uint32_t& address, uint16_t& port)
{
    sockaddr_in in{};
    socklen_t length = sizeof in;
    int accepted;
    do {
        accepted = ::accept4(fd, reinterpret_cast<sockaddr*>(&in), &length, SOCK_CLOEXEC);
    } while (accepted < 0 && errno == EINTR);
    address = in.sin_addr.s_addr;
    port = in.sin_port;
    return accepted;
}

// 0 means the peer has finished sending, if length was not 0.
long Receive(int fd, void* buffer, size_t length)
{
    ssize_t received;
    do {
        received = ::recv(fd, buffer, length, 0);
    } while (received < 0 && errno == EINTR);
    return long(received);
}

long Send(int fd, const void* buffer, size_t length)
{
    ssize_t sent;
    do {
        // Without MSG_NOSIGNAL, sending to a closed connection would raise SIGPIPE and by default
        // end the program. Fewer bytes than asked may be sent.
        sent = ::send(fd, buffer, length, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return long(sent);
}

int BytesReadable(int fd, int& count) { return ::ioctl(fd, FIONREAD, &count); }

int SetLinger(int fd, bool on, int seconds)
{
    ::linger value{};
    value.l_onoff = on ? 1 : 0;
    value.l_linger = seconds;
    return ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &value, sizeof value);
}

int LocalAddress(int fd, uint32_t& address, uint16_t& port)
{
    sockaddr_in in{};
    socklen_t length = sizeof in;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&in), &length) != 0)
        return -1;
    address = in.sin_addr.s_addr;
    port = in.sin_port;
    return 0;
}

int SetNonBlocking(int fd)
{
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return -1;
    // The flags read before are kept; setting O_NONBLOCK alone would clear the others.
    return ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Reading SO_ERROR also clears it, so an error is reported once; 0 means none is pending.
int TakePendingError(int fd)
{
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return errno;
    return error;
}

int Close(int fd) { return ::close(fd); }

Readiness Poll(int fd)
{
    pollfd entry{};
    entry.fd = fd;
    entry.events = POLLIN | POLLOUT | POLLRDHUP;
    Readiness readiness;
    // Timeout 0 makes this a look without waiting. If nothing is ready or the call fails, the
    // default Readiness goes back.
    if (::poll(&entry, 1, 0) != 1)
        return readiness;
    readiness.readable = (entry.revents & POLLIN) != 0;
    readiness.writable = (entry.revents & POLLOUT) != 0;
    readiness.peerClosed = (entry.revents & POLLRDHUP) != 0;
    // The host reports POLLHUP and POLLERR without being asked, hence their absence from events.
    readiness.hangUp = (entry.revents & POLLHUP) != 0;
    readiness.error = (entry.revents & POLLERR) != 0;
    return readiness;
}

ResolveResult ResolveIpv4(const char* name, std::string& canonicalName,
                          std::vector<uint32_t>& addresses)
{
    char localHost[256];
    if (!name || !*name) {
        if (::gethostname(localHost, sizeof localHost) != 0)
            return ResolveResult::Failed;
        // A name cut to fit may come back without a terminator.
        localHost[sizeof localHost - 1] = '\0';
        name = localHost;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Without a socket type, each address would be listed once per type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    int result = ::getaddrinfo(name, nullptr, &hints, &found);
    if (result != 0) {
        if (result == EAI_NONAME || result == EAI_NODATA || result == EAI_FAMILY)
            return ResolveResult::NotFound;
        return result == EAI_AGAIN ? ResolveResult::TryAgain : ResolveResult::Failed;
    }
    // Only the first entry carries the canonical name. Both outputs are untouched until the lookup
    // has succeeded.
    canonicalName = found->ai_canonname ? found->ai_canonname : name;
    addresses.clear();
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        uint32_t address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr;
        if (std::find(addresses.begin(), addresses.end(), address) == addresses.end())
            addresses.push_back(address);
    }
    ::freeaddrinfo(found);
    return addresses.empty() ? ResolveResult::NotFound : ResolveResult::Found;
}

}  // namespace platform::px
