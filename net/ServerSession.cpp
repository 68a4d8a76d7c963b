/*
 * Opens a client connection on the socket that AttachSocket provides and swaps its connect watch
 * for an idle watch once connected. The On... methods receive the socket's events and pass
 * connect, data, error and close on to the listener with the session's cookie; without a listener
 * they pass on nothing.
 */
#include "net/ServerSession.h"

#include "loader/LoaderConfig.h"
#include "net/QoSSocket.h"

int CServerSession::Open(const char* address, int port)
{
    const auto connectTimeout = static_cast<int32_t>(GetLoaderConfig()->connectTimeout);
    if (!address || !*address || port <= 0)
        return 0;
    AttachSocket();
    // Watch and receive budget are in place before Connect, so they already hold while the connect
    // is under way.
    socket->watchFlags = WatchConnect;
    socket->connectTicks = connectTimeout;
    socket->recvBudget = DefaultRateBudget;
    socket->recvBudgetLeft = DefaultRateBudget;
    socket->recvThisTick = 0;
    host = address;
    this->port = port;
    return Connect(host.c_str(), this->port);
}

// The connect watch is replaced by the idle watch.
void CServerSession::OnConnected()
{
    const auto receiveTimeout = static_cast<int32_t>(GetLoaderConfig()->receiveTimeout);
    if (socket) {
        socket->watchFlags = WatchIdle;
        socket->idleMinBytes = 1;
        socket->idleTicks = receiveTimeout;
    }
    if (listener)
        listener->OnServerConnected(cookie);
}

void CServerSession::OnAccepted() {}

int CServerSession::OnReceive(const char* data, int length)
{
    // The cast keeps the byte in 0 to 255: 0xFF arrives as 255, not as -1.
    if (listener && data && length > 0)
        listener->OnServerReceive(cookie, static_cast<unsigned char>(data[0]));
    return 0;
}

void CServerSession::OnSendReady() {}

void CServerSession::OnError(int code)
{
    if (listener)
        listener->OnServerError(cookie, code);
}

void CServerSession::OnClosed()
{
    if (listener)
        listener->OnServerClosed(cookie);
}
