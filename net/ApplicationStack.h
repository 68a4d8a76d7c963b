#pragma once
// The base of the sessions: the endpoint (host, path, port) and the
// session's socket, which it creates, registers, connects, closes and hands
// back to the socket manager.
#include <cstdint>

#include "common/ByteString.h"
#include "net/NetContext.h"

class CQoSSocket;

class CApplicationStack : public INetStack {
public:
    static constexpr int32_t DefaultPort = 80;

    CApplicationStack() = default;
    CApplicationStack(const CApplicationStack&) = delete;
    CApplicationStack& operator=(const CApplicationStack&) = delete;

    // Resets the connection and retires the socket, then OnClosed(); also
    // when the session has no socket. Nothing of the session may be used
    // after OnClosed() has been called: its listener may delete it there.
    void Close() override;
    ~CApplicationStack() override;
    // The session's socket is gone.
    virtual void OnClosed() = 0;

    // Gives the session a registered socket if it has none. Runs under the
    // manager lock held by the caller of the session's open.
    int AttachSocket();
    int Connect(const char* host, int port);

    ByteString host;
    ByteString path;
    int32_t port = DefaultPort;
    CQoSSocket* socket = nullptr;  // owned by the socket manager

private:
    void ReleaseSocket();
};
