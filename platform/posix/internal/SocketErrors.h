#pragma once
// Windows Sockets error numbers for POSIX errno values.

namespace platform {

// The error a failed socket call reports.
int WsaErrorFromErrno(int error);
// The error of a connect that failed (for FD_CONNECT).
int WsaConnectError(int error);
// The error of a connection that broke (for FD_CLOSE): reset by the peer,
// or aborted.
int WsaBrokenConnectionError(int error);
// True for errno values that mean the connection is broken.
bool IsBrokenConnection(int error);

}  // namespace platform
