/*
 * Checks how the socket manager moves sockets from its active list to its retired list and how its
 * tick drives the connect and idle watches. The tests attach bare sockets to sessions or connect
 * them to loopback peers, then turn the tick by hand with Ticks, so a timeout can be pinned to an
 * exact tick. Retired sockets stay readable, which lets a test look at a socket after its session
 * has closed.
 */
#include "net/SocketManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "net/QoSSocket.h"
#include "net/ServerSession.h"
#include "tests/net/NetTestSupport.h"

namespace {

using nettest::ManagerTest;
using nettest::PumpFor;
using nettest::PumpUntil;
using nettest::TestSession;

bool Contains(const std::vector<CQoSSocket*>& list, const CQoSSocket* socket)
{
    return std::find(list.begin(), list.end(), socket) != list.end();
}

class SocketManagerTest : public ManagerTest {};

// Null and a socket that was never active are ignored. A second Retire of the same socket finds it
// no longer active and changes nothing, so the retired list holds it once. With owner, listener
// and cookie cleared, the socket has no way back to its session.
TEST_F(SocketManagerTest, RetireMovesOnlyActiveSocketsAndClearsTheirLinks)
{
    TestSession session;
    session.AttachSocket();
    CQoSSocket* socket = session.socket;
    CQoSSocket stranger;

    Manager()->Retire(nullptr);
    Manager()->Retire(&stranger);
    EXPECT_EQ(Manager()->activeSockets.size(), 1u);
    EXPECT_TRUE(Manager()->retiredSockets.empty());

    Manager()->Retire(socket);
    Manager()->Retire(socket);
    EXPECT_TRUE(Manager()->activeSockets.empty());
    EXPECT_EQ(Manager()->retiredSockets, std::vector<CQoSSocket*>{socket});
    EXPECT_EQ(socket->owner, nullptr);
    EXPECT_EQ(socket->listener, nullptr);
    EXPECT_EQ(socket->cookie, nullptr);
}

TEST_F(SocketManagerTest, RemoteCloseOfAnOwnerlessSocketOnlyRetiresIt)
{
    TestSession session;
    session.AttachSocket();
    CQoSSocket* socket = session.socket;
    // With the owner cut, the manager has no session to close, so closes must stay 0 although the
    // session object still exists.
    socket->owner = nullptr;

    Manager()->OnSocketClose(socket);
    EXPECT_TRUE(Contains(Manager()->retiredSockets, socket));
    EXPECT_EQ(session.closes, 0);
}

// Sockets without a connection: the connect watch is all the tick sees.
TEST_F(SocketManagerTest, TickVisitsEachActiveSocketOnceWhileHandlersCloseSockets)
{
    // Sockets are attached in this order and the tick visits them from the newest back. That is
    // why newest can close closedByNewest before its turn, while oldest comes after both removals
    // and must still be visited once.
    TestSession oldest, closedByNewest, closesItself, newest;
    for (TestSession* session : {&oldest, &closedByNewest, &closesItself, &newest}) {
        session->AttachSocket();
        session->socket->watchFlags = WatchConnect;
        // A limit of 1 reports on the third tick: two ticks pass in silence and the next one
        // reports.
        session->socket->connectTicks = 1;
    }
    newest.whenError = [&](int) { closedByNewest.Close(); };
    closesItself.whenError = [&](int) { closesItself.Close(); };
    // Both pointers are taken before the ticks, since a session's socket is not to be relied on
    // once it has closed.
    CQoSSocket* oldestSocket = oldest.socket;
    CQoSSocket* closedSocket = closedByNewest.socket;

    Ticks(2);
    EXPECT_TRUE(newest.errors.empty());
    Ticks(1);

    EXPECT_EQ(newest.errors, std::vector<int>{ConnectTimeout});
    EXPECT_EQ(closesItself.errors, std::vector<int>{ConnectTimeout});
    EXPECT_TRUE(closedByNewest.errors.empty());
    EXPECT_EQ(closedSocket->tickCount, 2);  // retired before its turn: not visited
    EXPECT_EQ(oldest.errors, std::vector<int>{ConnectTimeout});
    EXPECT_EQ(oldestSocket->tickCount, 0);  // counted once, then reset
    EXPECT_EQ(Manager()->activeSockets.size(), 2u);
    EXPECT_EQ(Manager()->retiredSockets.size(), 2u);
}

// Records and never closes, so a session goes on after a timeout and can report the next one.
class RecordingListener : public IServerSessionEventListener {
public:
    void OnServerConnected(void*) override { ++connects; }
    void OnServerReceive(void*, unsigned char firstByte) override { firstBytes.push_back(firstByte); }
    void OnServerClosed(void*) override { ++closes; }
    void OnServerError(void*, int code) override { errors.push_back(code); }
    virtual ~RecordingListener() = default;

    int connects = 0;
    int closes = 0;
    std::vector<int> errors;
    std::vector<unsigned char> firstBytes;
};

// A listener whose accept queue is full and never drained: a further
// connect is neither accepted nor refused.
TEST_F(SocketManagerTest, UnansweredConnectTimesOutOnEveryFifthTick)
{
    nettest::PeerListener* server = StartListener(0);
    server->accepting = false;
    std::vector<std::unique_ptr<TestSession>> fillers;
    // How many connects a backlog of 0 lets through is up to the system, so sessions are added
    // until one stays unconnected for 500 ms, with eight as the limit. They are kept in fillers so
    // that their connections go on filling the queue.
    for (bool queued = true; queued && fillers.size() < 8;) {
        fillers.push_back(std::make_unique<TestSession>());
        TestSession& filler = *fillers.back();
        filler.Open("127.0.0.1", server->Port());
        queued = PumpUntil([&] { return filler.connects > 0; }, std::chrono::milliseconds(500));
    }
    ASSERT_EQ(fillers.back()->connects, 0) << "the accept queue never filled";

    RecordingListener listener;
    CServerSession session;
    session.listener = &listener;
    // Open returns 1 although nothing is connected yet; the outcome comes later through the
    // listener.
    ASSERT_EQ(session.Open("127.0.0.1", server->Port()), 1);

    Ticks(4);
    EXPECT_TRUE(listener.errors.empty());
    // Marker values unlike the default budget: if the fifth tick refilled the budgets, 7 and 9
    // would be gone.
    session.socket->recvBudgetLeft = 7;
    session.socket->sendBudgetLeft = 9;
    Ticks(1);
    EXPECT_EQ(listener.errors, std::vector<int>{ConnectTimeout});
    EXPECT_EQ(session.socket->recvBudgetLeft, 7);  // not refilled on the tick that reports
    EXPECT_EQ(session.socket->sendBudgetLeft, 9u);
    // The count starts again after a report, so four ticks are quiet and refill the budget, and
    // the tenth tick overall reports again.
    Ticks(4);
    EXPECT_EQ(listener.errors.size(), 1u);
    EXPECT_EQ(session.socket->recvBudgetLeft, DefaultRateBudget);
    Ticks(1);
    EXPECT_EQ(listener.errors, (std::vector<int>{ConnectTimeout, ConnectTimeout}));
    EXPECT_EQ(listener.connects, 0);
}

// With idleTicks 5 and idleMinBytes 1 the window is judged on the seventh
// tick; more than one byte must have been consumed in it.
TEST_F(SocketManagerTest, IdleWindowNeedsMoreThanTheMinimumConsumed)
{
    struct Case {
        const char* sent;
        bool timesOut;
    };
    for (const Case& test : {Case{"x", true}, Case{"xy", false}}) {
        SCOPED_TRACE(test.sent);
        nettest::PeerListener* server = StartListener();
        TestSession session;
        session.Open("127.0.0.1", server->Port());
        ASSERT_TRUE(PumpUntil([&] { return session.connects == 1 && server->Connection(); }));
        server->Connection()->SendText(test.sent);
        // The bytes must be consumed before the first tick so that they count in the first window.
        // There "x" gives 1, which is not above the minimum of 1, and "xy" gives 2, which is.
        ASSERT_TRUE(PumpUntil([&] { return session.received == test.sent; }));

        Ticks(6);
        EXPECT_TRUE(session.errors.empty());
        Ticks(1);
        EXPECT_EQ(session.errors, test.timesOut ? std::vector<int>{IdleTimeout} : std::vector<int>{});
        // The next window starts empty and fails in any case.
        Ticks(7);
        EXPECT_EQ(session.errors.back(), IdleTimeout);
        session.Close();
    }
}

}  // namespace
