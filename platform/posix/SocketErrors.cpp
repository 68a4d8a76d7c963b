/*
 * Translates errno values into Winsock error codes and tells which of them mean that a connection
 * is lost. The general table folds related errno values into one code and gives unlisted ones a
 * catch-all. The variants for connecting and for broken connections also accept 0, a failure
 * without a reported cause, which the general table would turn into WSASYSCALLFAILURE.
 */
#include "platform/posix/internal/SocketErrors.h"

#include <cerrno>

#include "platform/win_sock.h"

namespace platform {

int WsaErrorFromErrno(int error)
{
    switch (error) {
    // Winsock reports a non-blocking connect under way as WSAEWOULDBLOCK, so EINPROGRESS is
    // grouped with EAGAIN.
    case EAGAIN:
    case EINPROGRESS:
        return WSAEWOULDBLOCK;
    case EALREADY:
        return WSAEALREADY;
    case ECONNREFUSED:
        return WSAECONNREFUSED;
    case ETIMEDOUT:
        return WSAETIMEDOUT;
    case EHOSTUNREACH:
    case ENETUNREACH:
        return WSAEHOSTUNREACH;
    case ECONNRESET:
    case EPIPE:
        return WSAECONNRESET;
    case ECONNABORTED:
        return WSAECONNABORTED;
    case ENOTCONN:
        return WSAENOTCONN;
    case EISCONN:
        return WSAEISCONN;
    case EBADF:
    case ENOTSOCK:
        return WSAENOTSOCK;
    case EINVAL:
        return WSAEINVAL;
    case EINTR:
        return WSAEINTR;
    case EFAULT:
        return WSAEFAULT;
    case EACCES:
    case EPERM:
        return WSAEACCES;
    case EADDRINUSE:
        return WSAEADDRINUSE;
    case EADDRNOTAVAIL:
        return WSAEADDRNOTAVAIL;
    case EAFNOSUPPORT:
        return WSAEAFNOSUPPORT;
    case EMFILE:
    case ENFILE:
        return WSAEMFILE;
    case ENOBUFS:
    case ENOMEM:
        return WSAENOBUFS;
    case ENETDOWN:
        return WSAENETDOWN;
    case EMSGSIZE:
        return WSAEMSGSIZE;
    case EOPNOTSUPP:
        return WSAEOPNOTSUPP;
    default:
        return WSASYSCALLFAILURE;
    }
}

int WsaConnectError(int error)
{
    // A connect that failed without saying why was turned away.
    return error == 0 ? WSAECONNREFUSED : WsaErrorFromErrno(error);
}

// Coarser than the general table: ETIMEDOUT, for instance, gives WSAECONNABORTED here, not
// WSAETIMEDOUT.
int WsaBrokenConnectionError(int error)
{
    switch (error) {
    case 0:
    case ECONNRESET:
    case EPIPE:
        return WSAECONNRESET;
    case ENETDOWN:
        return WSAENETDOWN;
    default:
        return WSAECONNABORTED;
    }
}

// Zero gives false, although WsaBrokenConnectionError has a case for it.
bool IsBrokenConnection(int error)
{
    return error == ECONNRESET || error == EPIPE || error == ETIMEDOUT || error == ECONNABORTED ||
           error == EHOSTUNREACH || error == ENETUNREACH || error == ENETDOWN;
}

}  // namespace platform
