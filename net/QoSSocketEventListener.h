#pragma once
// The events of a socket, as its notification handlers raise them. The
// cookie is the value the socket was given when it was registered; in this
// system it is always the socket itself.
class IQoSSocketEventListener {
public:
    virtual void OnSocketAccept(void* cookie) = 0;
    virtual void OnSocketConnect(void* cookie) = 0;
    virtual void OnSocketClose(void* cookie) = 0;
    virtual void OnSocketReceive(void* cookie) = 0;
    virtual void OnSocketSend(void* cookie) = 0;
    virtual void OnSocketError(void* cookie, int code) = 0;

protected:
    ~IQoSSocketEventListener() = default;
};
