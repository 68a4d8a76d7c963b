#pragma once
// Windows Sockets 1.1 subset: IPv4 TCP, non-blocking sockets whose events
// arrive as window messages (WSAAsyncSelect).
#include "platform/win_kernel.h"

typedef UINT_PTR SOCKET;
// As the C library names it, so that both declarations agree.
typedef unsigned long u_long;
// Windows' uint16_t and uint32_t (32 bits) are written as uint16_t and uint32_t:
// the C library here declares its own uint32_t of another width.

#define INVALID_SOCKET (SOCKET)(~0)
#define SOCKET_ERROR (-1)
#define INADDR_ANY (uint32_t)0x00000000
#define INADDR_LOOPBACK (uint32_t)0x7F000001
#define INADDR_NONE 0xFFFFFFFF
#define AF_INET 2
#define SOCK_STREAM 1
#define IPPROTO_TCP 6
#define SOL_SOCKET 0xFFFF
#define SO_LINGER 0x0080
#define FIONREAD 0x4004667F

#define FD_READ 0x01
#define FD_WRITE 0x02
#define FD_OOB 0x04
#define FD_ACCEPT 0x08
#define FD_CONNECT 0x10
#define FD_CLOSE 0x20
#define WSAGETSELECTEVENT(lParam) LOWORD(lParam)
#define WSAGETSELECTERROR(lParam) HIWORD(lParam)
#define WSAMAKESELECTREPLY(event, error) MAKELONG(event, error)

#define WSAEINTR 10004
#define WSAEACCES 10013
#define WSAEFAULT 10014
#define WSAEINVAL 10022
#define WSAEMFILE 10024
#define WSAEWOULDBLOCK 10035
#define WSAEINPROGRESS 10036
#define WSAEALREADY 10037
#define WSAENOTSOCK 10038
#define WSAEMSGSIZE 10040
#define WSAENOPROTOOPT 10042
#define WSAEPROTONOSUPPORT 10043
#define WSAESOCKTNOSUPPORT 10044
#define WSAEOPNOTSUPP 10045
#define WSAEAFNOSUPPORT 10047
#define WSAEADDRINUSE 10048
#define WSAEADDRNOTAVAIL 10049
#define WSAENETDOWN 10050
#define WSAECONNABORTED 10053
#define WSAECONNRESET 10054
#define WSAENOBUFS 10055
#define WSAEISCONN 10056
#define WSAENOTCONN 10057
#define WSAETIMEDOUT 10060
#define WSAECONNREFUSED 10061
#define WSAEHOSTUNREACH 10065
#define WSAVERNOTSUPPORTED 10092
#define WSANOTINITIALISED 10093
#define WSASYSCALLFAILURE 10107
#define WSAHOST_NOT_FOUND 11001
#define WSATRY_AGAIN 11002
#define WSANO_RECOVERY 11003
#define WSANO_DATA 11004

struct in_addr {
    union {
        struct {
            uint8_t s_b1, s_b2, s_b3, s_b4;
        } S_un_b;
        uint32_t S_addr;
    } S_un;
};
#define s_addr S_un.S_addr

struct sockaddr {
    uint16_t sa_family;
    char sa_data[14];
};
struct sockaddr_in {
    int16_t sin_family;
    uint16_t sin_port;
    struct in_addr sin_addr;
    char sin_zero[8];
};
struct linger {
    uint16_t l_onoff;
    uint16_t l_linger;
};
struct hostent {
    char* h_name;
    char** h_aliases;
    int16_t h_addrtype;
    int16_t h_length;
    char** h_addr_list;
};
#define h_addr h_addr_list[0]

struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    char szDescription[257];
    char szSystemStatus[129];
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char* lpVendorInfo;
};
typedef WSADATA* LPWSADATA;
#define MAKEWORD(a, b) ((WORD)(((BYTE)(a)) | ((WORD)((BYTE)(b))) << 8))

int WINAPI WSAStartup(WORD versionRequested, LPWSADATA data);
int WINAPI WSACleanup();
int WINAPI WSAGetLastError();
void WINAPI WSASetLastError(int error);

SOCKET WINAPI socket(int af, int type, int protocol);
int WINAPI bind(SOCKET s, const struct sockaddr* name, int nameLength);
int WINAPI connect(SOCKET s, const struct sockaddr* name, int nameLength);
int WINAPI listen(SOCKET s, int backlog);
SOCKET WINAPI accept(SOCKET s, struct sockaddr* address, int* addressLength);
int WINAPI recv(SOCKET s, char* buffer, int length, int flags);
int WINAPI recvfrom(SOCKET s, char* buffer, int length, int flags, struct sockaddr* from,
                    int* fromLength);
int WINAPI send(SOCKET s, const char* buffer, int length, int flags);
int WINAPI ioctlsocket(SOCKET s, long command, u_long* argument);
int WINAPI setsockopt(SOCKET s, int level, int name, const char* value, int length);
int WINAPI getsockname(SOCKET s, struct sockaddr* name, int* nameLength);
int WINAPI closesocket(SOCKET s);
// The result lives in storage of the calling thread, valid until its next
// call. A null or empty name is the local host.
struct hostent* WINAPI gethostbyname(const char* name);
// Windows' unsigned long: 32 bits.
uint32_t WINAPI inet_addr(const char* text);
uint16_t WINAPI htons(uint16_t value);
uint32_t WINAPI htonl(uint32_t value);
uint16_t WINAPI ntohs(uint16_t value);
uint32_t WINAPI ntohl(uint32_t value);
// Makes the socket non-blocking and posts message to window for each event
// in events, with Windows' re-enabling rules.
int WINAPI WSAAsyncSelect(SOCKET s, HWND window, UINT message, long events);
