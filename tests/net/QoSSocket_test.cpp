#include "net/QoSSocket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/net/NetTestSupport.h"

namespace {

using nettest::ManagerTest;
using nettest::PeerConnection;
using nettest::PumpFor;
using nettest::PumpUntil;
using nettest::TestSession;
using std::chrono::milliseconds;

std::string Pattern(size_t length, char seed = 'a')
{
    std::string text(length, '\0');
    for (size_t i = 0; i < length; ++i)
        text[i] = static_cast<char>(seed + i % 23 + (i / 4096) % 3);
    return text;
}

// Dispatches the test thread's messages until done() holds or the time runs
// out; returns the queue's greatest depth: the most messages ever queued
// ahead of a marker that the loop posts to itself after each message it
// dispatches, unless one is on its way.
size_t DeepestQueueUntil(const std::function<bool()>& done,
                         std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    constexpr UINT Marker = WM_USER + 77;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    size_t deepest = 0, taken = 0, takenWhenPosted = 0;
    bool markerQueued = false, dispatchedSinceMarker = true;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        if (!markerQueued && dispatchedSinceMarker &&
            PostThreadMessageA(GetCurrentThreadId(), Marker, 0, 0)) {
            markerQueued = true;
            dispatchedSinceMarker = false;
            takenWhenPosted = taken;
        }
        MSG msg;
        if (GetMessageA(&msg, nullptr, 0, 0) <= 0)
            break;
        if (!msg.hwnd && msg.message == Marker) {
            deepest = std::max(deepest, taken - takenWhenPosted);
            markerQueued = false;
            continue;
        }
        ++taken;
        dispatchedSinceMarker = true;
        DispatchMessageA(&msg);
    }
    return deepest;
}

class QoSSocketTest : public ManagerTest {
protected:
    // Connects session to a fresh loopback server; returns the server's end.
    PeerConnection* Connect(TestSession& session)
    {
        nettest::PeerListener* server = StartListener();
        EXPECT_EQ(session.Open("127.0.0.1", server->Port()), 1);
        EXPECT_TRUE(PumpUntil([&] { return session.connects == 1 && server->Connection(); }));
        return server->Connection();
    }
};

// Records each send with the number of the FlushSend pass it belongs to.
class SendRecordingSocket : public CQoSSocket {
public:
    int FlushSend() override
    {
        ++passes;
        return CQoSSocket::FlushSend();
    }
    int Send(const void* data, int length, int flags) override
    {
        sends.emplace_back(passes, length);
        return CQoSSocket::Send(data, length, flags);
    }

    int passes = 0;
    std::vector<std::pair<int, int>> sends;
};

TEST_F(QoSSocketTest, DataQueuedBeforeTheFirstTickGoesOutInPiecesAfterIt)
{
    TestSession session;
    auto* socket = new SendRecordingSocket();
    Manager()->Register(socket);
    socket->owner = &session;
    session.socket = socket;
    const std::string first = Pattern(10000), second = Pattern(500, 'A');
    session.whenConnected = [&] {
        socket->QueueSend(first.data(), static_cast<int>(first.size()));
        socket->QueueSend(second.data(), static_cast<int>(second.size()));
    };
    PeerConnection* peer = Connect(session);
    ASSERT_NE(peer, nullptr);

    PumpFor(milliseconds(200));
    EXPECT_TRUE(socket->sends.empty());
    EXPECT_TRUE(peer->received.empty());

    Ticks(1);
    ASSERT_TRUE(PumpUntil([&] { return peer->received.size() == first.size() + second.size(); }));
    EXPECT_EQ(peer->received, first + second);
    ASSERT_EQ(socket->sends.size(), 4u);
    const int pass = socket->sends[0].first;
    EXPECT_EQ(socket->sends, (std::vector<std::pair<int, int>>{{pass, 4096}, {pass, 4096}, {pass, 1808}, {pass, 500}}));
}

TEST_F(QoSSocketTest, ReceiveBudgetSpreadsWaitingBytesOverTicks)
{
    TestSession session;
    PeerConnection* peer = Connect(session);
    ASSERT_NE(peer, nullptr);
    session.socket->recvBudget = 1000;
    session.socket->recvBudgetLeft = 1000;
    const std::string sent = Pattern(3000);
    peer->SendText(sent);

    ASSERT_TRUE(PumpUntil([&] { return session.received.size() == 1000; }));
    PumpFor(milliseconds(200));
    EXPECT_EQ(session.received.size(), 1000u);
    EXPECT_EQ(session.socket->recvBudgetLeft, 0);

    Ticks(1);
    ASSERT_TRUE(PumpUntil([&] { return session.received.size() == 2000; }));
    Ticks(1);
    ASSERT_TRUE(PumpUntil([&] { return session.received.size() == 3000; }));
    EXPECT_EQ(session.received, sent);
}

// An owner that takes part of the bytes is offered the rest at once; one
// that takes nothing is offered the same bytes again, with newer ones behind.
TEST_F(QoSSocketTest, UnconsumedBytesAreOfferedAgainInFrontOfNewerOnes)
{
    TestSession session;
    PeerConnection* peer = Connect(session);
    ASSERT_NE(peer, nullptr);

    session.consume = [](const char*, int) { return 1; };
    peer->SendText("abc");
    ASSERT_TRUE(PumpUntil([&] { return session.received == "abc"; }));
    EXPECT_EQ(session.offers, (std::vector<std::string>{"abc", "bc", "c"}));

    session.offers.clear();
    session.consume = [](const char*, int) { return 0; };
    peer->SendText("xyz");
    ASSERT_TRUE(PumpUntil([&] { return !session.offers.empty(); }));
    session.consume = nullptr;
    peer->SendText("123");
    ASSERT_TRUE(PumpUntil([&] { return session.received == "abcxyz123"; }));
    EXPECT_EQ(session.offers, (std::vector<std::string>{"xyz", "xyz123"}));
    EXPECT_EQ(session.socket->recvLength, 0u);
}

TEST_F(QoSSocketTest, ClosingInsideReceiveStopsTheDelivery)
{
    TestSession session;
    PeerConnection* peer = Connect(session);
    ASSERT_NE(peer, nullptr);
    CQoSSocket* socket = session.socket;
    session.consume = [&](const char*, int) {
        session.Close();
        return 1;
    };
    peer->SendText("hello");
    ASSERT_TRUE(PumpUntil([&] { return session.closes == 1; }));
    EXPECT_EQ(session.offers, std::vector<std::string>{"hello"});
    EXPECT_EQ(socket->state, NetState::Closed);
    EXPECT_EQ(Manager()->retiredSockets, std::vector<CQoSSocket*>{socket});
    // The four bytes left can never be consumed: they are dropped once the
    // delivery has returned.
    EXPECT_EQ(socket->recvLength, 0u);
    EXPECT_EQ(socket->recvBuffer, nullptr);
}

// However a connection ends, its retired socket keeps no receive buffer,
// whether its bytes were all consumed or left waiting.
TEST_F(QoSSocketTest, RetiredSocketsFreeTheirReceiveBuffer)
{
    enum class Ending { PeerClose, Reset, IdleTimeout };
    struct Case {
        const char* what;
        Ending ending;
        bool consume;
    };
    const Case cases[] = {
        {"peer close, all consumed", Ending::PeerClose, true},
        {"peer close, bytes left", Ending::PeerClose, false},
        {"reset, all consumed", Ending::Reset, true},
        {"reset, bytes left", Ending::Reset, false},
        {"idle time-out, all consumed", Ending::IdleTimeout, true},
        {"idle time-out, bytes left", Ending::IdleTimeout, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        TestSession session;
        PeerConnection* peer = Connect(session);
        ASSERT_NE(peer, nullptr);
        CQoSSocket* socket = session.socket;
        session.whenError = [&](int) { session.Close(); };
        if (!test.consume)
            session.consume = [](const char*, int) { return 0; };
        const std::string sent = Pattern(100000);
        peer->SendText(sent);
        ASSERT_TRUE(PumpUntil([&] { return socket->consumedInWindow + socket->recvLength == sent.size(); }));
        ASSERT_NE(socket->recvBuffer, nullptr);

        if (test.ending == Ending::PeerClose)
            peer->CloseGracefully();
        else if (test.ending == Ending::Reset)
            peer->Close();
        for (int tick = 0; tick < 20 && test.ending == Ending::IdleTimeout && session.errors.empty(); ++tick)
            Ticks(1);
        ASSERT_TRUE(PumpUntil([&] { return session.closes == 1; }));
        EXPECT_EQ(Manager()->retiredSockets.back(), socket);
        EXPECT_EQ(socket->recvBuffer, nullptr);
        EXPECT_EQ(socket->recvCapacity, 0u);
        EXPECT_EQ(socket->recvLength, 0u);
    }
}

// An owner that stops consuming holds at most MaxUnconsumedBytes; the rest
// waits in the system's buffers and arrives intact once the owner consumes.
TEST_F(QoSSocketTest, ReadingPausesAtTheUnconsumedLimitAndLosesNothing)
{
    TestSession session;
    PeerConnection* peer = Connect(session);
    ASSERT_NE(peer, nullptr);
    session.consume = [](const char*, int) { return 0; };
    const std::string flood = Pattern(3 * MaxUnconsumedBytes);
    peer->SendText(flood);

    ASSERT_TRUE(PumpUntil([&] { return session.socket->recvLength == MaxUnconsumedBytes; }));
    PumpFor(milliseconds(200));
    EXPECT_EQ(session.socket->recvLength, MaxUnconsumedBytes);
    EXPECT_EQ(session.socket->recvCapacity, MaxUnconsumedBytes);

    session.consume = nullptr;
    Ticks(1);  // re-arms the notifications
    ASSERT_TRUE(PumpUntil([&] { return session.received.size() == flood.size(); }));
    EXPECT_TRUE(session.received == flood);
}

// Every receive that leaves bytes waiting has the system post another
// readable notification. A download whose bytes wait in bulk (the peer
// fills the connection's buffers before each read) still keeps the thread's
// queue short, far from its limit, so that no other message to the thread
// is refused.
TEST_F(QoSSocketTest, FastDownloadKeepsTheMessageQueueShort)
{
    TestSession session;
    PeerConnection* peer = Connect(session);
    ASSERT_NE(peer, nullptr);
    const std::string body = Pattern(32 * 1024 * 1024);
    peer->SendText(body);
    const size_t deepest = DeepestQueueUntil([&] { return session.received.size() == body.size(); });
    ASSERT_EQ(session.received.size(), body.size());
    EXPECT_TRUE(session.received == body);
    EXPECT_LT(deepest, 100u);
}

}  // namespace
