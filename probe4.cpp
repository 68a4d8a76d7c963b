/*
 * Prints how Winsock's inet_addr reads oddly written addresses, then what connect reports for an
 * unusual address family and for port 0.
 */
#include <winsock2.h>
#include <windows.h>
#include <cstdio>
int main() {
    const char* cases[] = {"1.2.3.4 ", "1.2.3.4 abc", "1.2.3.4\t", "1.2.3.4x", " 1.2.3.4", "1.2.3.4\n", "1 .2.3.4", "1.2.3.4.", "0x1.0x2.3.4", "1.2.3", "0377.1.1.1", "1.2.3.04"};
    for (auto c : cases) printf("[%s] = %08lx\n", c, (unsigned long)ntohl(inet_addr(c)));
    WSADATA d; WSAStartup(MAKEWORD(2,2), &d);
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{}; a.sin_family = 23; a.sin_port = htons(9); a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The error is fetched before printf, which could otherwise change it.
    int r = connect(s, (sockaddr*)&a, sizeof a); int e = WSAGetLastError(); printf("connect fam23 port9: %d %d\n", r, e);
    a.sin_port = 0; r = connect(s, (sockaddr*)&a, sizeof a); e = WSAGetLastError(); printf("connect fam23 port0: %d %d\n", r, e);
    a.sin_family = AF_INET; r = connect(s, (sockaddr*)&a, sizeof a); e = WSAGetLastError(); printf("connect inet port0: %d %d\n", r, e);
    return 0;
}
