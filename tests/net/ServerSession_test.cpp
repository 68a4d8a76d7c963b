/*
 * Opens client sessions to loopback peers and checks what their listener hears: connects, first
 * bytes, errors and closes. ReporterLike owns the session, installs itself as its listener and
 * counts the callbacks, while the tests pump socket events until a count is reached and call Ticks
 * to move the watches on. Several tests delete the session from inside its own close callback, so
 * afterwards they look at the reporter's counters and not at the session. The last test runs the
 * same exchange on a second thread and reads the results after joining it.
 */
#include "net/ServerSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/QoSSocket.h"
#include "tests/net/NetTestSupport.h"

namespace {

using nettest::ManagerTest;
using nettest::PeerConnection;
using nettest::PeerListener;
using nettest::PumpFor;
using nettest::PumpUntil;
using std::chrono::milliseconds;

// Drives a heap-allocated session the way the error reporter does, and
// records what it hears. Hooks may close the session; deleteOnClose makes
// the listener delete it inside OnServerClosed.
class ReporterLike : public IServerSessionEventListener {
public:
    ReporterLike() : session(new CServerSession())
    {
        session->listener = this;
        // The cookie is the session's own address, which lets OnServerConnected check that the
        // value comes back unchanged.
        session->cookie = session;
    }
    // After a close with deleteOnClose the pointer is null and this delete does nothing; otherwise
    // the session dies here.
    virtual ~ReporterLike() { delete session; }

    void OnServerConnected(void* cookie) override
    {
        EXPECT_EQ(cookie, session);
        ++connects;
        if (whenConnected)
            whenConnected();
    }
    void OnServerReceive(void*, unsigned char firstByte) override
    {
        firstBytes.push_back(firstByte);
        if (whenReceived)
            whenReceived();
    }
    void OnServerClosed(void*) override
    {
        ++closes;
        // Looks for the socket in the retired list while the close is being reported, so the flag
        // records the order: retire first, then tell the listener. The pointer is compared and
        // never followed. The count must be exactly 1, so a socket listed twice fails as well.
        retiredWhenClosed = socketBeforeClose && std::count(CSocketManager::Instance()->retiredSockets.begin(),
                                                            CSocketManager::Instance()->retiredSockets.end(),
                                                            socketBeforeClose) == 1;
        if (deleteOnClose) {
            // The session is gone when this callback returns, so nothing further up the call stack
            // may touch it again.
            delete session;
            session = nullptr;
        }
    }
    void OnServerError(void*, int code) override
    {
        errors.push_back(code);
        // Close can run OnServerClosed within this call and, with deleteOnClose, delete the
        // session, so it has to be the last use of the pointer here.
        if (closeOnError)
            session->Close();
    }

    int Open(int port)
    {
        const int opened = session->Open("127.0.0.1", port);
        // An error reported during Open can already have closed and deleted the session through
        // the two flags, hence the test for null before reading its socket.
        if (session)
            socketBeforeClose = session->socket;
        return opened;
    }

    CServerSession* session;
    // Noted right after opening, because the session may no longer exist when the close is
    // checked.
    CQoSSocket* socketBeforeClose = nullptr;
    std::function<void()> whenConnected;
    std::function<void()> whenReceived;
    bool closeOnError = false;
    bool deleteOnClose = false;
    int connects = 0;
    int closes = 0;
    bool retiredWhenClosed = false;
    std::vector<int> errors;
    std::vector<unsigned char> firstBytes;
};

class ServerSessionTest : public ManagerTest {};

// A refusal shows in the return value 0 alone: no error reaches the listener and no socket is left
// in the session or in the manager's active list.
TEST_F(ServerSessionTest, OpenRefusesAnEmptyAddressOrAPortThatIsNotPositive)
{
    struct Case {
        const char* address;
        int port;
    };
    // Each case spoils one value and keeps the other valid, so a bad port cannot hide an accepted
    // bad address.
    for (const Case& test : {Case{nullptr, 40131}, Case{"", 40131}, Case{"127.0.0.1", 0}, Case{"127.0.0.1", -5}}) {
        ReporterLike reporter;
        EXPECT_EQ(reporter.session->Open(test.address, test.port), 0);
        EXPECT_EQ(reporter.session->socket, nullptr);
        EXPECT_TRUE(reporter.errors.empty());
    }
    EXPECT_TRUE(Manager()->activeSockets.empty());
}

// A listener that waits for OnServerClosed to clean up hears it even when Open was never called.
TEST_F(ServerSessionTest, CloseWithoutASocketStillReportsTheClose)
{
    ReporterLike reporter;
    reporter.session->Close();
    EXPECT_EQ(reporter.closes, 1);
}

// The error hook closes the session and the close hook deletes it, so one failed connect runs
// through both callbacks: one ConnectFailed, then one close.
TEST_F(ServerSessionTest, RefusedConnectIsReportedOnce)
{
    CAsyncEventSocket closedPort;  // bound, never listening: connects are refused
    ASSERT_TRUE(nettest::CreateLoopbackSocket(closedPort));
    ReporterLike reporter;
    reporter.closeOnError = true;
    reporter.deleteOnClose = true;
    reporter.Open(nettest::LocalPort(closedPort.handle));

    ASSERT_TRUE(PumpUntil([&] { return reporter.closes == 1; }));
    // More ticks and pumping after the deletion give a late second error or close the chance to
    // show up in the counters.
    Ticks(10);
    PumpFor(milliseconds(100));
    EXPECT_EQ(reporter.errors, std::vector<int>{ConnectFailed});
    EXPECT_EQ(reporter.closes, 1);
    EXPECT_EQ(reporter.connects, 0);
}

// The session consumes nothing: each readable notification offers the
// first byte of everything received so far, and the idle watch fires every
// seventh tick (default configuration) until the listener closes.
TEST_F(ServerSessionTest, AnswersAreSignalledByTheirFirstByteAndNeverConsumed)
{
    PeerListener* server = StartListener();
    ReporterLike reporter;
    reporter.Open(server->Port());
    ASSERT_TRUE(PumpUntil([&] { return reporter.connects == 1 && server->Connection(); }));
    PeerConnection* peer = server->Connection();

    peer->SendText("AB");
    // The first notification must be seen before "C" is sent; otherwise both sends could arrive
    // together and give a single notification.
    ASSERT_TRUE(PumpUntil([&] { return reporter.firstBytes.size() == 1; }));
    peer->SendText("C");
    ASSERT_TRUE(PumpUntil([&] { return reporter.firstBytes.size() == 2; }));
    // At the second notification the bytes held are "ABC", so the first byte is still 'A', not the
    // newly arrived 'C'.
    EXPECT_EQ(reporter.firstBytes, (std::vector<unsigned char>{'A', 'A'}));

    // Three bytes have arrived but none was consumed, so the idle watch still counts the window as
    // idle: silent for six ticks, an error on the seventh, and a second error seven ticks later.
    Ticks(6);
    EXPECT_TRUE(reporter.errors.empty());
    Ticks(1);
    EXPECT_EQ(reporter.errors, std::vector<int>{IdleTimeout});
    Ticks(7);
    EXPECT_EQ(reporter.errors, (std::vector<int>{IdleTimeout, IdleTimeout}));
}

// A graceful end and a reset look the same to the listener: one close, no error, and the socket
// retired beforehand.
TEST_F(ServerSessionTest, PeerCloseRetiresTheSocketThenClosesTheSessionOnce)
{
    struct Case {
        const char* what;
        bool reset;
    };
    for (const Case& test : {Case{"graceful", false}, Case{"reset", true}}) {
        SCOPED_TRACE(test.what);
        PeerListener* server = StartListener();
        ReporterLike reporter;
        reporter.deleteOnClose = true;
        reporter.Open(server->Port());
        ASSERT_TRUE(PumpUntil([&] { return reporter.connects == 1 && server->Connection(); }));

        PeerConnection* peer = server->Connection();
        if (test.reset)
            peer->Close();
        else
            peer->CloseGracefully();
        ASSERT_TRUE(PumpUntil([&] { return reporter.closes == 1; }));
        EXPECT_TRUE(reporter.retiredWhenClosed);
        EXPECT_EQ(reporter.session, nullptr);
        Ticks(10);
        PumpFor(milliseconds(100));
        EXPECT_EQ(reporter.closes, 1);
        EXPECT_TRUE(reporter.errors.empty());
    }
}

// The whole exchange on a thread of its own that runs the platform message
// loop with the manager's real timers, as the loader thread does. The
// manager and the peers are destroyed on the main thread afterwards.
TEST(ServerSessionThreadTest, ReportGoesOutAndTheAnswerClosesTheSession)
{
    const std::string report(160, 'R');
    std::unique_ptr<PeerListener> server;
    std::string arrived;
    std::vector<unsigned char> answer;
    // The other results are plain variables: the loader thread writes them and the main thread
    // reads them after join, which orders the two.
    std::atomic<int> closes{0};

    std::thread loader([&] {
        CSocketManager::Instance();
        server = std::make_unique<PeerListener>();
        // A failed ASSERT leaves the lambda, not the test; the main thread still joins and then
        // fails on the empty results.
        ASSERT_TRUE(server->Listen());
        ReporterLike reporter;
        reporter.deleteOnClose = true;
        reporter.whenConnected = [&] {
            reporter.session->socket->QueueSend(report.data(), static_cast<int>(report.size()));
        };
        // Closing from the receive hook deletes the session inside its own receive notification,
        // so OnServerReceive does nothing after calling the hook.
        reporter.whenReceived = [&] { reporter.session->Close(); };
        ASSERT_EQ(reporter.Open(server->Port()), 1);

        bool answered = false;
        // The condition also plays the peer's part. It runs again and again, so answered keeps the
        // one-byte reply from being sent twice once all 160 bytes are in. If the wait runs out,
        // closes stays 0 and the check after the join fails.
        PumpUntil([&] {
            PeerConnection* peer = server->Connection();
            if (peer && !answered && peer->received.size() == report.size()) {
                peer->SendText("\x01");
                answered = true;
            }
            return reporter.closes == 1;
        });
        arrived = server->Connection() ? server->Connection()->received : "";
        answer = reporter.firstBytes;
        closes = reporter.closes;
    });
    loader.join();

    EXPECT_EQ(arrived, report);
    EXPECT_EQ(answer, std::vector<unsigned char>{1});
    EXPECT_EQ(closes, 1);
    server.reset();
    CSocketManager::ReleaseInstance();
}

}  // namespace
