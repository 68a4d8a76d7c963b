#pragma once
// Shared pieces of the networking tests: pumping the test thread's message
// loop with a deadline, a fixture that owns the socket manager and drives
// its ticks by hand, and loopback peers that run on the same message loop
// as the sockets under test.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/ApplicationStack.h"
#include "net/AsyncEventSocket.h"
#include "net/QoSSocket.h"
#include "net/SocketManager.h"

namespace nettest {

inline void CALLBACK WakeUp(HWND, UINT, UINT_PTR, DWORD) {}

// Dispatches the calling thread's messages until done() holds or the time
// runs out; returns done(). A short thread timer keeps GetMessageA waking.
inline bool PumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const UINT_PTR wake = SetTimer(nullptr, 0, 10, WakeUp);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool reached = done();
    while (!reached && std::chrono::steady_clock::now() < deadline) {
        MSG msg;
        if (GetMessageA(&msg, nullptr, 0, 0) <= 0)
            break;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
        reached = done();
    }
    KillTimer(nullptr, wake);
    return reached;
}

// For checks that something does not happen: dispatches for a while.
inline void PumpFor(std::chrono::milliseconds period)
{
    PumpUntil([] { return false; }, period);
}

inline int LocalPort(SOCKET handle)
{
    sockaddr_in address{};
    int length = sizeof(address);
    getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// A socket bound to 127.0.0.1 on a port of the system's choice, attached
// to the test thread's helper window.
inline bool CreateLoopbackSocket(CAsyncEventSocket& socket)
{
    socket.handle = ::socket(AF_INET, SOCK_STREAM, 0);
    if (socket.handle == INVALID_SOCKET || !socket.Bind("127.0.0.1", 0) || !socket.AttachToThread())
        return false;
    return socket.threadEntry->window->AddSocket(&socket, socket.slotIndex) == 1;
}

// The accepted side of a loopback connection: records what arrives, sends
// what it is given (waiting for writability when the connection is full),
// and notes the peer's close.
class PeerConnection : public CAsyncEventSocket {
public:
    void OnReceive(int) override
    {
        if (holdReading)
            return;
        ReadAll();
    }
    void OnSend(int) override { Flush(); }
    void OnClose(int) override
    {
        ReadAll();
        closedByPeer = true;
    }

    void ReadAll()
    {
        char buffer[65536];
        int n;
        while ((n = Receive(buffer, sizeof(buffer), 0)) > 0)
            received.append(buffer, static_cast<size_t>(n));
    }
    void SendText(const std::string& data)
    {
        outgoing += data;
        Flush();
    }
    void Flush()
    {
        while (sentUpTo < outgoing.size()) {
            const int piece = static_cast<int>(std::min<size_t>(outgoing.size() - sentUpTo, 65536));
            const int n = Send(outgoing.data() + sentUpTo, piece, 0);
            if (n <= 0)
                return;
            sentUpTo += static_cast<size_t>(n);
        }
    }
    bool AllSent() const { return sentUpTo == outgoing.size(); }
    // A graceful close: the other side reads what was sent, then the close.
    void CloseGracefully()
    {
        closesocket(handle);
        threadEntry->window->FreeSlot(slotIndex);
        slotIndex = -1;
        handle = INVALID_SOCKET;
    }

    std::string received;
    std::string outgoing;
    size_t sentUpTo = 0;
    bool closedByPeer = false;
    bool holdReading = false;
};

// A listening socket on 127.0.0.1 that accepts every connection into a
// PeerConnection, unless told to leave them waiting.
class PeerListener : public CAsyncEventSocket {
public:
    bool Listen(int backlog = 16)
    {
        return CreateLoopbackSocket(*this) && AsyncSelect(FD_ACCEPT) &&
               listen(handle, backlog) == 0;
    }
    int Port() const { return LocalPort(handle); }
    void OnAccept(int) override
    {
        if (!accepting)
            return;
        auto connection = std::make_unique<PeerConnection>();
        if (Accept(*connection, nullptr, nullptr)) {
            connection->AsyncSelect(FD_READ | FD_WRITE | FD_CLOSE);
            connections.push_back(std::move(connection));
        }
    }
    PeerConnection* Connection(size_t index = 0)
    {
        return index < connections.size() ? connections[index].get() : nullptr;
    }

    bool accepting = true;
    std::vector<std::unique_ptr<PeerConnection>> connections;
};

// A session whose reactions the test chooses: by default it consumes
// everything offered. It records every offer, error and close.
class TestSession : public CApplicationStack {
public:
    // Opens like the sessions of the system: connect watch armed first.
    int Open(const char* address, int port, int32_t connectTicks = 3)
    {
        AttachSocket();
        socket->watchFlags = WatchConnect;
        socket->connectTicks = connectTicks;
        socket->recvBudget = DefaultRateBudget;
        socket->recvBudgetLeft = DefaultRateBudget;
        socket->recvThisTick = 0;
        return Connect(address, port);
    }
    // Arms the idle watch as the sessions of the system do on connection.
    void OnConnected() override
    {
        ++connects;
        socket->watchFlags = WatchIdle;
        socket->idleMinBytes = 1;
        socket->idleTicks = 5;
        if (whenConnected)
            whenConnected();
    }
    void OnAccepted() override {}
    int OnReceive(const char* data, int length) override
    {
        offers.emplace_back(data, static_cast<size_t>(length));
        const int taken = consume ? consume(data, length) : length;
        if (taken > 0)
            received.append(data, static_cast<size_t>(taken));
        return taken;
    }
    void OnSendReady() override {}
    void OnError(int code) override
    {
        errors.push_back(code);
        if (whenError)
            whenError(code);
    }
    void OnClosed() override
    {
        ++closes;
        if (whenClosed)
            whenClosed();
    }

    std::function<int(const char*, int)> consume;
    std::function<void()> whenConnected;
    std::function<void(int)> whenError;
    std::function<void()> whenClosed;
    std::vector<std::string> offers;
    std::string received;
    std::vector<int> errors;
    int connects = 0;
    int closes = 0;
};

// Owns the socket manager for one test and stops its timers, so that the
// test alone decides when a tick happens. Peers are dropped before the
// manager, because they take the manager lock when they detach.
class ManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CSocketManager* manager = CSocketManager::Instance();
        KillTimer(nullptr, manager->tickTimer);
        KillTimer(nullptr, manager->slowTimer);
    }
    void TearDown() override
    {
        listeners.clear();
        CSocketManager::ReleaseInstance();
    }

    CSocketManager* Manager() { return CSocketManager::Instance(); }
    void Ticks(int count)
    {
        for (int i = 0; i < count; ++i)
            Manager()->OnTick();
    }
    PeerListener* StartListener(int backlog = 16)
    {
        auto listener = std::make_unique<PeerListener>();
        EXPECT_TRUE(listener->Listen(backlog));
        listeners.push_back(std::move(listener));
        return listeners.back().get();
    }

    std::vector<std::unique_ptr<PeerListener>> listeners;
};

}  // namespace nettest
