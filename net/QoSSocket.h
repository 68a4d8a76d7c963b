#pragma once
// The socket the sessions use: a socket context joined to an asynchronous
// socket. Its notifications go to its listener, the socket manager, which
// calls the matching context operation back; the context reports to its
// owner, the session.
#include <cstdint>
#include <memory>

#include "common/PtrQueue.h"
#include "net/AsyncEventSocket.h"
#include "net/NetContext.h"

// A block of data queued for sending: a copy of what the owner queued.
struct SendBlock {
    std::unique_ptr<char[]> data;
    uint32_t pos = 0;
    uint32_t length = 0;
};

class CQoSSocket : public CNetContext, public CAsyncEventSocket {
public:
    CQoSSocket() = default;
    ~CQoSSocket() override;

    // Creates the handle and starts the connect; 1 when it is under way.
    int ConnectTo(const char* host, int port);
    // Copies the data into the send queue and sends what the connection and
    // the budget allow. A failed or closed socket queues nothing.
    void QueueSend(const char* data, int length);

    int ReadSocket() override;
    int FlushSend() override;
    void NextSendBlock() override;

    void OnAccept(int error) override;
    void OnClose(int error) override;
    void OnConnect(int error) override;
    void OnReceive(int error) override;
    void OnSend(int error) override;

    CPtrQueue sendQueue;  // of owned SendBlock, oldest at the head

private:
    int SendCurrentBlock();
};
