// Windows Sockets 1.1 calls over the socket table: argument checks and
// Windows structures here, the socket's own work in AsyncSocket.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/posix/internal/AsyncSocket.h"
#include "platform/posix/internal/PosixNet.h"
#include "platform/posix/internal/SocketErrors.h"
#include "platform/posix/internal/SocketTable.h"
#include "platform/win_sock.h"

using platform::AsyncSocket;

namespace {

// WSAStartup calls not yet matched by WSACleanup; socket and gethostbyname fail while it is 0.
std::atomic<int> g_startups{0};

constexpr WORD kLowestVersion = MAKEWORD(1, 0);
constexpr WORD kHighestVersion = MAKEWORD(2, 2);

// Records the error for the calling thread and returns SOCKET_ERROR, so a failed check needs just
// one return statement.
int Fail(int error)
{
    WSASetLastError(error);
    return SOCKET_ERROR;
}

// Versions compare major first; a WORD keeps the major in its low byte.
int VersionOrder(WORD version) { return (version & 0xFF) * 256 + (version >> 8); }

// The socket, or null with WSAENOTSOCK set.
std::shared_ptr<AsyncSocket> Lookup(SOCKET s)
{
    std::shared_ptr<AsyncSocket> socket = platform::FindSocket(s);
    if (!socket)
        WSASetLastError(WSAENOTSOCK);
    return socket;
}

// An IPv4 address given by the caller, in network order. An address of
// another family fails with familyError (bind and connect differ there).
bool ReadAddress(const struct sockaddr* name, int length, int familyError, uint32_t& address,
                 uint16_t& port)
{
    // A longer buffer is accepted and the excess ignored; a shorter one must fail before the copy
    // below reads past its end.
    if (!name || length < int(sizeof(sockaddr_in))) {
        WSASetLastError(WSAEFAULT);
        return false;
    }
    sockaddr_in in;
    // Copied rather than cast, as the caller's buffer need not be aligned for a sockaddr_in.
    std::memcpy(&in, name, sizeof in);
    if (in.sin_family != AF_INET) {
        WSASetLastError(familyError);
        return false;
    }
    address = in.sin_addr.s_addr;
    port = in.sin_port;
    return true;
}

// A null out means that the caller does not want the address, so length is not looked at then.
bool HasRoomForAddress(const struct sockaddr* out, const int* length)
{
    if (out && (!length || *length < int(sizeof(sockaddr_in)))) {
        WSASetLastError(WSAEFAULT);
        return false;
    }
    return true;
}

// HasRoomForAddress must have passed first: with out set, this writes a full sockaddr_in and
// stores through length unchecked. Address and port are stored as given, so they must already be
// in network order.
void WriteAddress(uint32_t address, uint16_t port, struct sockaddr* out, int* length)
{
    if (!out)
        return;
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = port;
    in.sin_addr.s_addr = address;
    std::memcpy(out, &in, sizeof in);
    *length = int(sizeof in);
}

// gethostbyname's answer, one per thread as on Windows.
struct HostStorage {
    std::string name;
    std::vector<uint32_t> addresses;
    // Points at the elements of addresses, so it has to be rebuilt whenever that vector changes.
    std::vector<char*> addressList;
    // Holds just the terminating null: no aliases are reported.
    char* aliases[1] = {nullptr};
    hostent entry{};
};
// The hostent returned to a caller points into this storage, so a later lookup on the same thread
// can overwrite it and the thread's end destroys it.
thread_local HostStorage t_host;

}  // namespace

// Errors are returned directly and not left for WSAGetLastError, as Winsock specifies for this
// call.
int WINAPI WSAStartup(WORD versionRequested, LPWSADATA data)
{
    if (!data)
        return WSAEFAULT;
    if (VersionOrder(versionRequested) < VersionOrder(kLowestVersion))
        return WSAVERNOTSUPPORTED;
    *data = WSADATA{};
    // A request above 2.2 is lowered to 2.2, and one from 1.0 to 2.2 is echoed. VersionOrder is
    // needed because the raw words sort wrongly: 2.0 is 0x0002 and 1.1 is 0x0101, while their
    // orders are 512 and 257.
    data->wVersion = VersionOrder(versionRequested) > VersionOrder(kHighestVersion)
                         ? kHighestVersion
                         : versionRequested;
    data->wHighVersion = kHighestVersion;
    std::strcpy(data->szDescription, "WinSock 2.0");
    std::strcpy(data->szSystemStatus, "Running");
    ++g_startups;
    return 0;
}

int WINAPI WSACleanup()
{
    int count = g_startups.load();
    // A failed exchange reloads count, so the loop retries with the current value. The counter
    // cannot drop below 0: a surplus call leaves the loop with count at 0 and fails.
    while (count > 0 && !g_startups.compare_exchange_weak(count, count - 1)) {
    }
    return count > 0 ? 0 : Fail(WSANOTINITIALISED);
}

// Socket errors share the thread's ordinary last-error value, so a later SetLastError replaces
// them. Read the code straight after the failing call.
int WINAPI WSAGetLastError() { return int(GetLastError()); }

void WINAPI WSASetLastError(int error) { SetLastError(DWORD(error)); }

SOCKET WINAPI socket(int af, int type, int protocol)
{
    // The first failing check decides the code: before WSAStartup even a wrong family gives
    // WSANOTINITIALISED.
    int error = 0;
    if (g_startups.load() == 0)
        error = WSANOTINITIALISED;
    else if (af != AF_INET)
        error = WSAEAFNOSUPPORT;
    else if (type != SOCK_STREAM)
        error = WSAESOCKTNOSUPPORT;
    else if (protocol != 0 && protocol != IPPROTO_TCP)
        error = WSAEPROTONOSUPPORT;
    if (error != 0) {
        WSASetLastError(error);
        return INVALID_SOCKET;
    }
    int fd = platform::px::OpenTcpSocket();
    if (fd < 0) {
        WSASetLastError(platform::WsaErrorFromErrno(errno));
        return INVALID_SOCKET;
    }
    return platform::AddSocket(fd, platform::SocketPhase::Unconnected);
}

// An address whose family is not the socket's is a bad address here.
int WINAPI bind(SOCKET s, const struct sockaddr* name, int nameLength)
{
    auto socket = Lookup(s);
    uint32_t address;
    uint16_t port;
    // Whichever check fails has already set the last error, and the || stops there, so its code is
    // not overwritten. The address is read only for a known socket.
    if (!socket || !ReadAddress(name, nameLength, WSAEFAULT, address, port))
        return SOCKET_ERROR;
    return socket->Bind(address, port);
}

// Another address family gives WSAEAFNOSUPPORT here, where bind reports WSAEFAULT.
int WINAPI connect(SOCKET s, const struct sockaddr* name, int nameLength)
{
    auto socket = Lookup(s);
    uint32_t address;
    uint16_t port;
    if (!socket || !ReadAddress(name, nameLength, WSAEAFNOSUPPORT, address, port))
        return SOCKET_ERROR;
    return socket->Connect(address, port);
}

int WINAPI listen(SOCKET s, int backlog)
{
    auto socket = Lookup(s);
    return socket ? socket->Listen(backlog) : SOCKET_ERROR;
}

// The new socket inherits the listening socket's selection, as on Windows,
// and so reports FD_WRITE (and FD_READ if data came already) at once.
SOCKET WINAPI accept(SOCKET s, struct sockaddr* address, int* addressLength)
{
    auto socket = Lookup(s);
    // The room for the address is checked before a connection is accepted; failing afterwards
    // would leave an accepted descriptor with no handle to close it by.
    if (!socket || !HasRoomForAddress(address, addressLength))
        return INVALID_SOCKET;
    AsyncSocket::Accepted accepted;
    if (socket->Accept(accepted) != 0)
        return INVALID_SOCKET;
    SOCKET handle = platform::AddSocket(accepted.fd, platform::SocketPhase::Connected);
    // Select comes after AddSocket, since the AsyncSocket is created there, under its own handle.
    // Zero events means there is no selection to pass on.
    if (accepted.events != 0)
        platform::FindSocket(handle)->Select(accepted.window, accepted.message, accepted.events);
    WriteAddress(accepted.address, accepted.port, address, addressLength);
    return handle;
}

// Only flags 0 is supported.
int WINAPI recv(SOCKET s, char* buffer, int length, int flags)
{
    auto socket = Lookup(s);
    if (!socket)
        return SOCKET_ERROR;
    if (flags != 0)
        return Fail(WSAEOPNOTSUPP);
    // A null buffer is allowed when length is 0; a negative length is refused before it reaches
    // Receive.
    if (length < 0 || (!buffer && length > 0))
        return Fail(WSAEFAULT);
    return socket->Receive(buffer, length);
}

// On a connected stream socket the sender's address is not filled in.
int WINAPI recvfrom(SOCKET s, char* buffer, int length, int flags, struct sockaddr* /*from*/,
                    int* /*fromLength*/)
{
    return recv(s, buffer, length, flags);
}

int WINAPI send(SOCKET s, const char* buffer, int length, int flags)
{
    auto socket = Lookup(s);
    if (!socket)
        return SOCKET_ERROR;
    // Checks run in the same order as in recv: the socket, then the flags, then the buffer, each
    // with its own error code.
    if (flags != 0)
        return Fail(WSAEOPNOTSUPP);
    if (length < 0 || (!buffer && length > 0))
        return Fail(WSAEFAULT);
    return socket->Send(buffer, length);
}

int WINAPI ioctlsocket(SOCKET s, long command, u_long* argument)
{
    auto socket = Lookup(s);
    if (!socket)
        return SOCKET_ERROR;
    // FIONREAD is the one command handled; others, FIONBIO among them, fail with WSAEINVAL.
    if (command != long(FIONREAD))
        return Fail(WSAEINVAL);
    if (!argument)
        return Fail(WSAEFAULT);
    // The argument is written even if BytesReadable fails, so this starts at 0 to keep an
    // indeterminate value from reaching the caller.
    uint32_t readable = 0;
    const int result = socket->BytesReadable(readable);
    *argument = readable;
    return result;
}

int WINAPI setsockopt(SOCKET s, int level, int name, const char* value, int length)
{
    auto socket = Lookup(s);
    if (!socket)
        return SOCKET_ERROR;
    // SO_LINGER at SOL_SOCKET is the one option supported; other requests fail, and are not
    // silently ignored.
    if (level != SOL_SOCKET || name != SO_LINGER)
        return Fail(WSAENOPROTOOPT);
    // A value too short for the whole struct, such as a single int, is refused, because the copy
    // below reads all of it.
    if (!value || length < int(sizeof(struct linger)))
        return Fail(WSAEFAULT);
    struct linger option;
    std::memcpy(&option, value, sizeof option);
    return socket->SetLinger(option.l_onoff != 0, option.l_linger);
}

int WINAPI getsockname(SOCKET s, struct sockaddr* name, int* nameLength)
{
    auto socket = Lookup(s);
    if (!socket)
        return SOCKET_ERROR;
    // The null test is separate because HasRoomForAddress accepts a null address, which is
    // optional in accept but required here.
    if (!name || !HasRoomForAddress(name, nameLength))
        return Fail(WSAEFAULT);
    uint32_t address;
    uint16_t port;
    if (socket->LocalAddress(address, port) != 0)
        return SOCKET_ERROR;
    WriteAddress(address, port, name, nameLength);
    return 0;
}

// Notifications already queued stay queued; none follows. May be called
// from any thread. With SO_LINGER on and a time of 0 the connection is reset.
int WINAPI closesocket(SOCKET s)
{
    // Removal comes first, so new lookups fail while Shut runs, and of two threads closing the
    // same handle one gets WSAENOTSOCK. A call already holding the socket keeps the object alive.
    std::shared_ptr<AsyncSocket> socket = platform::RemoveSocket(s);
    if (!socket)
        return Fail(WSAENOTSOCK);
    socket->Shut();
    return 0;
}

int WINAPI WSAAsyncSelect(SOCKET s, HWND window, UINT message, long events)
{
    auto socket = Lookup(s);
    return socket ? socket->Select(window, message, events) : SOCKET_ERROR;
}

struct hostent* WINAPI gethostbyname(const char* name)
{
    if (g_startups.load() == 0) {
        WSASetLastError(WSANOTINITIALISED);
        return nullptr;
    }
    // Results go straight into the storage behind the hostent returned earlier on this thread, so
    // callers must copy what they want to keep.
    HostStorage& host = t_host;
    switch (platform::px::ResolveIpv4(name, host.name, host.addresses)) {
    case platform::px::ResolveResult::Found:
        break;
    case platform::px::ResolveResult::NotFound:
        WSASetLastError(WSAHOST_NOT_FOUND);
        return nullptr;
    case platform::px::ResolveResult::TryAgain:
        WSASetLastError(WSATRY_AGAIN);
        return nullptr;
    case platform::px::ResolveResult::Failed:
        WSASetLastError(WSANO_RECOVERY);
        return nullptr;
    }
    host.addressList.clear();
    // Iterates by reference, as the list must hold the addresses of the vector's elements and not
    // of a loop copy.
    for (uint32_t& address : host.addresses)
        host.addressList.push_back(reinterpret_cast<char*>(&address));
    // Callers find the end of the list by this null, as no count is returned.
    host.addressList.push_back(nullptr);
    // The pointers are set again after each lookup, because the string and the vectors may have
    // moved their buffers.
    host.entry.h_name = host.name.data();
    host.entry.h_aliases = host.aliases;
    host.entry.h_addrtype = AF_INET;
    host.entry.h_length = int16_t(sizeof(uint32_t));
    host.entry.h_addr_list = host.addressList.data();
    return &host.entry;
}
