#pragma once
// The connection to the report server. Its listener queues what goes out on
// the session's socket; of what comes in only the first byte is passed on,
// as a signal, and nothing is consumed.
#include "net/ApplicationStack.h"

class IServerSessionEventListener {
public:
    virtual void OnServerConnected(void* cookie) = 0;
    virtual void OnServerReceive(void* cookie, unsigned char firstByte) = 0;
    virtual void OnServerClosed(void* cookie) = 0;
    // code is a NetError.
    virtual void OnServerError(void* cookie, int code) = 0;

protected:
    ~IServerSessionEventListener() = default;
};

class CServerSession : public CApplicationStack {
public:
    CServerSession() = default;

    // Opens a connection to an IPv4 address (or host name) and port. 0 for
    // an empty address or a port that is not positive; then nothing is
    // created and the listener hears nothing.
    int Open(const char* address, int port);

    void OnConnected() override;
    void OnAccepted() override;
    int OnReceive(const char* data, int length) override;
    void OnSendReady() override;
    void OnError(int code) override;
    void OnClosed() override;

    IServerSessionEventListener* listener = nullptr;  // not owned
    void* cookie = nullptr;
};
