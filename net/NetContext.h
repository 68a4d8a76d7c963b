#pragma once
// The part of a connection above the raw socket: received bytes waiting for
// the owner, the current send block, the connection state, the per-tick
// byte budgets and the connect and idle watches that the socket manager's
// tick enforces.
#include <cstdint>
#include <memory>

// What a socket context calls on its owner, the session.
class INetStack {
public:
    virtual void OnConnected() = 0;
    virtual void OnAccepted() = 0;
    // The peer closed the connection.
    virtual void Close() = 0;
    // Received bytes are waiting; returns how many it consumed from the
    // front. A result below 1 stops delivery for now.
    virtual int OnReceive(const char* data, int length) = 0;
    // The send queue ran empty; the owner may queue more.
    virtual void OnSendReady() = 0;
    // A NetError code.
    virtual void OnError(int code) = 0;
    virtual ~INetStack() = default;
};

enum NetError : int {
    ConnectFailed = 1,
    ConnectTimeout = 2,
    IdleTimeout = 4,
};

enum class NetState : int32_t {
    New = 0,
    Connecting = 1,
    Connected = 2,
    Failed = 3,
    Sending = 4,
    Receiving = 5,
    Ready = 6,
    Closed = 7,
};

enum WatchFlag : uint32_t {
    WatchConnect = 1,
    WatchIdle = 2,
};

// Bytes that may be read, and sent, per tick.
constexpr int32_t DefaultRateBudget = 104857600;
// Sends go in pieces of at most this many bytes; the receive buffer starts
// at this size and grows while receives fill it.
constexpr int32_t IoPieceSize = 4096;
// Received bytes the owner may leave unconsumed. Beyond this the socket
// stops reading: the rest stays in the system's buffers until the owner
// consumes, and an owner that never does is ended by its idle watch.
constexpr uint32_t MaxUnconsumedBytes = 1024 * 1024;

class CNetContext {
public:
    CNetContext() = default;
    CNetContext(const CNetContext&) = delete;
    CNetContext& operator=(const CNetContext&) = delete;

    virtual void OnConnected();
    virtual void OnAccepted();
    virtual void OnReadable();
    virtual void OnWritable();
    virtual void OnError(int code);
    virtual ~CNetContext() = default;
    // Reads what the socket has into recvBuffer; returns the bytes read.
    virtual int ReadSocket() = 0;
    // Sends the current block and then the queued ones.
    virtual int FlushSend() = 0;
    // Makes the first queued block current.
    virtual void NextSendBlock() = 0;

    // The tick's judgement of the armed watch: a NetError code when a watch
    // expired, else 0.
    int CheckTimeouts();
    // Drops the received bytes and frees their buffer, for a socket whose
    // bytes nobody will consume; a delivery under way does it on its return.
    void DropReceived();

    std::unique_ptr<char[]> recvBuffer;
    uint32_t recvLength = 0;
    uint32_t recvCapacity = 0;
    std::unique_ptr<char[]> sendData;
    uint32_t sendPos = 0;
    uint32_t sendLength = 0;
    NetState state = NetState::New;
    uint32_t watchFlags = 0;
    int32_t recvBudget = DefaultRateBudget;
    int32_t recvBudgetLeft = 0;
    int32_t recvThisTick = 0;
    uint32_t sendBudget = DefaultRateBudget;
    uint32_t sendBudgetLeft = 0;
    uint32_t sentThisTick = 0;
    INetStack* owner = nullptr;   // not owned
    int32_t idleMinBytes = 0;
    int32_t idleTicks = 0;
    int32_t connectTicks = 0;
    int32_t tickCount = 0;
    int32_t consumedInWindow = 0;

protected:
    // Grows recvBuffer, doubling, until it holds at least needed bytes.
    void ReserveReceive(uint32_t needed);

private:
    void DeliverReceived();

    bool delivering = false;  // DeliverReceived is offering bytes to the owner
};
