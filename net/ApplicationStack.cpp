/*
 * Gives a session its one socket on the first connect and, on close or destruction, unties the two
 * and hands the socket to the manager to retire.
 */
#include "net/ApplicationStack.h"

#include "net/QoSSocket.h"
#include "net/SocketManager.h"

void CApplicationStack::Close()
{
    ReleaseSocket();
    OnClosed();
}

CApplicationStack::~CApplicationStack() { ReleaseSocket(); }

void CApplicationStack::ReleaseSocket()
{
    if (!socket)
        return;
    CQoSSocket* closing = socket;
    // Set before the handle goes: in this state CNetContext's OnConnected and OnError forward
    // nothing to the owner.
    closing->state = NetState::Closed;
    closing->Close();
    closing->owner = nullptr;
    {
        CManagerLock lock;
        CSocketManager::Instance()->Retire(closing);
    }
    socket = nullptr;
}

int CApplicationStack::AttachSocket()
{
    if (socket)
        return 1;
    auto* created = new CQoSSocket();
    CSocketManager::Instance()->Register(created);
    socket = created;
    socket->owner = this;
    return 1;
}

int CApplicationStack::Connect(const char* host, int port)
{
    if (!host)
        return 0;
    AttachSocket();
    return socket->ConnectTo(host, port);
}
