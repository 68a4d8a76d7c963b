/*
 * Checks the Winsock calls and the window messages that WSAAsyncSelect produces. SocketTest starts
 * Winsock and makes a window whose procedure, RecordNotifications, appends each socket message to
 * notifications_. The tests act on loopback connections, pump messages with WaitFor, PumpUntil or
 * PumpFor, and then look at what was recorded for a socket. Notifications reach the record only
 * while the thread pumps, so a check that something did not happen needs a PumpFor first. The
 * WinsockTest cases do without the window and cover startup, address parsing and name lookup.
 */
#include <atomic>
#include <ctime>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "MessagePump.h"
#include "UnderWine.h"
#include "platform/win_kernel.h"
#include "platform/win_sock.h"
#include "platform/win_user.h"

namespace {

using platformtest::kGenerousMs;
using platformtest::LoopThread;
using platformtest::PumpUntil;

constexpr UINT kSocketMessage = WM_USER + 259;

// One message unpacked: the socket comes from wParam, the event and the error from the two halves
// of lParam.
struct Notification {
    SOCKET socket;
    WORD event;
    WORD error;
};

// Socket notifications seen by the window procedure, in order.
struct Notifications {
    std::vector<Notification> seen;

    // An event of 0 matches all events of the socket. The result is a copy in order of arrival, so
    // it stays as it was while more messages come in.
    std::vector<Notification> Of(SOCKET s, WORD event = 0) const
    {
        std::vector<Notification> found;
        for (const Notification& n : seen) {
            if (n.socket == s && (event == 0 || n.event == event))
                found.push_back(n);
        }
        return found;
    }
};

LRESULT CALLBACK RecordNotifications(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The pointer is null while the window is being created and after TearDown has cleared it;
    // messages arriving then go to the default procedure only.
    auto* notifications =
        reinterpret_cast<Notifications*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (message == kSocketMessage && notifications) {
        notifications->seen.push_back(
            Notification{SOCKET(wParam), WSAGETSELECTEVENT(lParam), WSAGETSELECTERROR(lParam)});
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// Pumps the calling thread's messages for about milliseconds: long enough
// for a notification that is due to arrive.
void PumpFor(DWORD milliseconds)
{
    // Without a window the system picks the timer's number, so the returned value is the one to
    // compare and to kill.
    UINT_PTR timer = SetTimer(nullptr, 0, milliseconds, nullptr);
    bool ticked = false;
    MSG msg;
    // GetMessageA returns 0 for WM_QUIT and -1 on failure; either ends the loop before the tick.
    while (!ticked && GetMessageA(&msg, nullptr, 0, 0) > 0) {
        ticked = msg.message == WM_TIMER && msg.wParam == timer;
        // Dispatching is what hands the window's messages to RecordNotifications; taking them off
        // the queue alone would lose them.
        DispatchMessageA(&msg);
    }
    KillTimer(nullptr, timer);
}

// Takes the port in host order and stores port and address in network order. Port 0 lets bind
// choose a free one.
sockaddr_in LoopbackAddress(uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

const sockaddr* AsAddress(const sockaddr_in& address)
{
    return reinterpret_cast<const sockaddr*>(&address);
}

// Gives the port in host order, ready for LoopbackAddress. The socket must be bound, as the number
// chosen for port 0 is known only then.
uint16_t PortOf(SOCKET s)
{
    sockaddr_in address{};
    int length = sizeof address;
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// A blocking listening socket on a port of the system's choice.
SOCKET Listen()
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = LoopbackAddress(0);
    EXPECT_EQ(bind(s, AsAddress(address), sizeof address), 0);
    EXPECT_EQ(listen(s, 8), 0);
    return s;
}

// Expects a single send to take everything, which suits the short texts used here. A failed ASSERT
// leaves this helper, not the test that called it.
void SendAll(SOCKET s, const std::string& data)
{
    ASSERT_EQ(send(s, data.data(), int(data.size()), 0), int(data.size()));
}

std::string Receive(SOCKET s, int length)
{
    std::string buffer(size_t(length), '\0');
    int received = recv(s, buffer.data(), length, 0);
    // Shrinks the buffer to what arrived. End of stream and an error both give an empty string, so
    // tests that must tell them apart call recv themselves.
    buffer.resize(received > 0 ? size_t(received) : 0);
    return buffer;
}

void ResetOnClose(SOCKET s)
{
    // Lingering switched on with a time of 0 makes closesocket reset the connection instead of
    // ending it in the orderly way.
    struct linger option{1, 0};
    ASSERT_EQ(setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&option),
                         sizeof option),
              0);
}

// A notification window on the test's thread, and Winsock started.
class SocketTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
        EXPECT_EQ(data.wVersion, 0x0101);
        WNDCLASSEXA windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = RecordNotifications;
        windowClass.lpszClassName = "Socket test window";
        RegisterClassExA(&windowClass);
        window_ = CreateWindowExA(0, "Socket test window", "", 0, 0, 0, 0, 0, nullptr, nullptr,
                                  nullptr, nullptr);
        // Set last, once the window exists. From here on its socket messages are recorded.
        SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&notifications_));
    }

    void TearDown() override
    {
        // Cleared first, so messages sent while the window is destroyed no longer reach
        // notifications_. The class can be unregistered only when its window is gone.
        SetWindowLongPtrA(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
        UnregisterClassA("Socket test window", nullptr);
        WSACleanup();
    }

    SOCKET AsyncSocket()
    {
        SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        EXPECT_NE(s, INVALID_SOCKET);
        // 63 has the six lowest bits set, which takes in FD_READ, FD_WRITE, FD_ACCEPT, FD_CONNECT
        // and FD_CLOSE. The call also makes the socket non-blocking, which is why the connects
        // below report WSAEWOULDBLOCK.
        EXPECT_EQ(WSAAsyncSelect(s, window_, kSocketMessage, 63), 0);
        return s;
    }

    // An asynchronous client connected to a blocking server-side socket;
    // FD_CONNECT and FD_WRITE have been seen.
    void ConnectPair(SOCKET& client, SOCKET& server)
    {
        SOCKET listener = Listen();
        client = AsyncSocket();
        sockaddr_in address = LoopbackAddress(PortOf(listener));
        EXPECT_EQ(connect(client, AsAddress(address), sizeof address), SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
        // Blocks until the connection is there. This thread need not pump meanwhile, since the
        // handshake is the system's work.
        server = accept(listener, nullptr, nullptr);
        closesocket(listener);
        ASSERT_NE(server, INVALID_SOCKET);
        // FD_WRITE comes after FD_CONNECT, so waiting for it puts both on record and tests can
        // count from a known state.
        ASSERT_TRUE(PumpUntil([&] { return !notifications_.Of(client, FD_WRITE).empty(); }));
    }

    // Returns at once if the event is already on record. To wait for a repeat, the tests compare
    // counts with PumpUntil instead.
    bool WaitFor(SOCKET s, WORD event)
    {
        return PumpUntil([&] { return !notifications_.Of(s, event).empty(); });
    }

    HWND window_ = nullptr;
    Notifications notifications_;
};

TEST_F(SocketTest, RefusedConnectGivesOneConnectNotificationWithTheError)
{
    // Stays open to the end so that no other program can take the port and start listening on it.
    SOCKET unused = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = LoopbackAddress(0);
    bind(unused, AsAddress(address), sizeof address);
    address = LoopbackAddress(PortOf(unused));  // bound, never listening: refused
    SOCKET client = AsyncSocket();
    EXPECT_EQ(connect(client, AsAddress(address), sizeof address), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);

    ASSERT_TRUE(WaitFor(client, FD_CONNECT));
    // The expected message is already here; the extra time gives a wrong second one the chance to
    // show up before the count.
    PumpFor(50);
    auto seen = notifications_.Of(client);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].event, FD_CONNECT);
    EXPECT_EQ(seen[0].error, WSAECONNREFUSED);
    closesocket(client);
    closesocket(unused);
}

TEST_F(SocketTest, ConnectSuccessGivesConnectThenWrite)
{
    SOCKET client, server;
    ConnectPair(client, server);
    PumpFor(50);
    auto seen = notifications_.Of(client);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].event, FD_CONNECT);
    EXPECT_EQ(seen[0].error, 0);
    EXPECT_EQ(seen[1].event, FD_WRITE);
    EXPECT_EQ(seen[1].error, 0);
    closesocket(client);
    closesocket(server);
}

// A thread that leaves many notifications queued (one FD_READ per recv while
// data waits, say) can fill its queue; the connect's outcome, reported only
// once, must still arrive when the thread has taken messages again.
TEST_F(SocketTest, ConnectDecidedWhileTheQueueIsFullIsNotifiedOnceThereIsRoom)
{
    if (platformtest::UnderWine())
        GTEST_SKIP() << "Wine puts no limit on the messages a queue holds";
    constexpr UINT kFiller = WM_USER + 1;
    constexpr int kMostPosts = 1000000;
    int posted = 0;
    // Stops at the first refused post. The upper limit ends the loop if the queue has no bound,
    // and the assertion then fails.
    while (posted < kMostPosts && PostThreadMessageA(GetCurrentThreadId(), kFiller, 0, 0))
        ++posted;
    ASSERT_LT(posted, kMostPosts) << "the queue took every post";

    SOCKET listener = Listen();
    SOCKET client = AsyncSocket();
    sockaddr_in address = LoopbackAddress(PortOf(listener));
    EXPECT_EQ(connect(client, AsAddress(address), sizeof address), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    // The server's accept returns only after the client's handshake ended:
    // the connect is decided while the queue is still full.
    SOCKET server = accept(listener, nullptr, nullptr);
    ASSERT_NE(server, INVALID_SOCKET);

    // Pumping takes the fillers off the queue, which makes the room the held-back notification
    // needs.
    ASSERT_TRUE(WaitFor(client, FD_CONNECT));
    ASSERT_TRUE(WaitFor(client, FD_WRITE));
    const Notification first = notifications_.Of(client).front();
    EXPECT_EQ(first.event, FD_CONNECT);
    EXPECT_EQ(first.error, 0);
    closesocket(client);
    closesocket(server);
    closesocket(listener);
}

TEST_F(SocketTest, ReadIsNotifiedAgainOnlyAfterRecvWhileDataWaits)
{
    SOCKET client, server;
    ConnectPair(client, server);
    SendAll(server, "0123456789");
    ASSERT_TRUE(WaitFor(client, FD_READ));
    // More data does not bring a second FD_READ, because no recv has followed the first one.
    SendAll(server, "abcdefghij");
    PumpFor(50);
    EXPECT_EQ(notifications_.Of(client, FD_READ).size(), 1u);  // not re-enabled yet

    u_long waiting = 0;
    EXPECT_EQ(ioctlsocket(client, FIONREAD, &waiting), 0);
    // Both sends of 10 bytes wait together, though only one notification was given.
    EXPECT_EQ(waiting, 20u);
    // Takes 5 of the 20 bytes. The recv enables FD_READ again, and as 15 bytes still wait it is
    // posted at once.
    EXPECT_EQ(Receive(client, 5), "01234");
    ASSERT_TRUE(PumpUntil([&] { return notifications_.Of(client, FD_READ).size() == 2; }));
    EXPECT_EQ(Receive(client, 100), "56789abcdefghij");
    PumpFor(50);
    EXPECT_EQ(notifications_.Of(client, FD_READ).size(), 2u);  // nothing waits any more

    char byte;
    // The stream is open but empty, so a non-blocking recv fails with WSAEWOULDBLOCK; a return of
    // 0 would mean the peer had closed.
    EXPECT_EQ(recv(client, &byte, 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    closesocket(client);
    closesocket(server);
}

TEST_F(SocketTest, ReselectReportsWaitingDataAndWritabilityAgain)
{
    SOCKET client, server;
    ConnectPair(client, server);
    SendAll(server, "data");
    ASSERT_TRUE(WaitFor(client, FD_READ));
    // Counted before selecting again, so that the check below measures just what the new selection
    // adds.
    size_t writes = notifications_.Of(client, FD_WRITE).size();

    EXPECT_EQ(WSAAsyncSelect(client, window_, kSocketMessage, 63), 0);
    PumpFor(50);
    EXPECT_EQ(notifications_.Of(client, FD_READ).size(), 2u);
    EXPECT_EQ(notifications_.Of(client, FD_WRITE).size(), writes + 1);

    // A selection without FD_READ reports no data.
    EXPECT_EQ(WSAAsyncSelect(client, window_, kSocketMessage, FD_CLOSE), 0);
    PumpFor(50);
    EXPECT_EQ(notifications_.Of(client, FD_READ).size(), 2u);
    closesocket(client);
    closesocket(server);
}

TEST_F(SocketTest, CloseIsNotifiedOnceAndOnlyAfterEveryByteWasRead)
{
    SOCKET client, server;
    ConnectPair(client, server);
    SendAll(server, std::string(100, 'x'));
    closesocket(server);  // graceful
    ASSERT_TRUE(WaitFor(client, FD_READ));
    PumpFor(50);
    // The peer has closed, but 100 bytes are unread, so the close is held back. It stays so after
    // 60 are taken and comes after the last 40.
    EXPECT_TRUE(notifications_.Of(client, FD_CLOSE).empty());

    EXPECT_EQ(Receive(client, 60).size(), 60u);
    PumpFor(50);
    EXPECT_TRUE(notifications_.Of(client, FD_CLOSE).empty());
    EXPECT_EQ(Receive(client, 60).size(), 40u);
    ASSERT_TRUE(WaitFor(client, FD_CLOSE));
    EXPECT_EQ(notifications_.Of(client, FD_CLOSE)[0].error, 0);

    // After an orderly close recv returns 0, with or without room in the buffer, and not an error.
    EXPECT_EQ(recv(client, nullptr, 0, 0), 0);
    char byte;
    EXPECT_EQ(recv(client, &byte, 1, 0), 0);
    // Selecting again reports waiting data anew, as the test above shows, but must not repeat a
    // close already reported.
    EXPECT_EQ(WSAAsyncSelect(client, window_, kSocketMessage, 63), 0);
    PumpFor(50);
    // Counted before closesocket and before the skip, so the socket is closed on every path that
    // gets this far.
    const size_t closes = notifications_.Of(client, FD_CLOSE).size();
    closesocket(client);
    if (platformtest::UnderWine())
        GTEST_SKIP() << "Wine posts FD_CLOSE twice";
    EXPECT_EQ(closes, 1u);
}

TEST_F(SocketTest, LingerZeroCloseResetsThePeerAtOnceEvenWithUnreadData)
{
    if (platformtest::UnderWine())
        GTEST_SKIP() << "Wine's peer does not see a zero-linger close as WSAECONNRESET";
    for (bool unreadData : {false, true}) {
        SOCKET client, server;
        ConnectPair(client, server);
        if (unreadData) {
            SendAll(server, "unread");
            // Makes sure the data has reached the client before the reset. Unlike an orderly
            // close, the reset is notified although nothing was read.
            ASSERT_TRUE(WaitFor(client, FD_READ));
        }
        ResetOnClose(server);
        closesocket(server);
        ASSERT_TRUE(WaitFor(client, FD_CLOSE)) << "unread data: " << unreadData;
        EXPECT_EQ(notifications_.Of(client, FD_CLOSE)[0].error, WSAECONNRESET);

        char byte;
        // The reset also discards the unread bytes: the first recv fails instead of returning
        // them.
        EXPECT_EQ(recv(client, &byte, 1, 0), SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
        EXPECT_EQ(send(client, "x", 1, 0), SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
        PumpFor(20);
        EXPECT_EQ(notifications_.Of(client, FD_CLOSE).size(), 1u);
        closesocket(client);
        // A handle value may be used again in the next round, and old entries would then be
        // counted as the new socket's.
        notifications_.seen.clear();
    }
}

TEST_F(SocketTest, ClosesocketStopsNotificationsButQueuedOnesStay)
{
    SOCKET client, server;
    ConnectPair(client, server);
    SendAll(server, "before");
    ASSERT_TRUE(WaitFor(client, FD_READ));
    // The reselect queues FD_READ again (the data still waits); the socket
    // is closed before that is taken.
    WSAAsyncSelect(client, window_, kSocketMessage, 63);
    // Closes from a thread that does not own the window. The join ensures the close is complete
    // before this thread pumps again.
    std::thread closer([client] { EXPECT_EQ(closesocket(client), 0); });
    closer.join();
    send(server, "after", 5, 0);  // may fail: the client reset the connection
    closesocket(server);
    PumpFor(50);
    auto seen = notifications_.Of(client, FD_READ);
    // One FD_READ came from the first data and one from the selection made before the close. The
    // bytes sent later add none.
    EXPECT_EQ(seen.size(), 2u);  // the queued one, nothing after
    EXPECT_TRUE(notifications_.Of(client, FD_CLOSE).empty());

    // No socket has been made since, so the old handle cannot have passed to a new one and must be
    // refused.
    EXPECT_EQ(closesocket(client), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    EXPECT_EQ(send(client, "x", 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
}

TEST_F(SocketTest, WriteIsNotifiedWhenSpaceFreesAfterAWouldBlockSend)
{
    SOCKET client, server;
    ConnectPair(client, server);
    const std::string chunk(65536, 'w');
    long long sent = 0;
    // The server reads nothing, so the buffers on both sides fill until send fails. A send may
    // take part of a chunk, hence the sum of its results.
    for (;;) {
        int result = send(client, chunk.data(), int(chunk.size()), 0);
        if (result == SOCKET_ERROR)
            break;
        sent += result;
    }
    ASSERT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    size_t writes = notifications_.Of(client, FD_WRITE).size();
    PumpFor(50);
    EXPECT_EQ(notifications_.Of(client, FD_WRITE).size(), writes);  // no space yet

    // Runs on its own thread because recv on the server blocks while this thread has to pump for
    // the notification.
    std::thread drain([&] {
        std::string buffer(65536, '\0');
        // Stops at exactly the number of bytes sent. One more recv would block, as the client is
        // still open.
        for (long long received = 0; received < sent;) {
            int n = recv(server, buffer.data(), int(buffer.size()), 0);
            if (n <= 0)
                break;
            received += n;
        }
    });
    ASSERT_TRUE(PumpUntil([&] { return notifications_.Of(client, FD_WRITE).size() > writes; }));
    drain.join();
    closesocket(client);
    closesocket(server);
}

TEST_F(SocketTest, AcceptIsNotifiedPerWaitingConnectionAndAcceptedSocketsInheritTheSelection)
{
    SOCKET listener = AsyncSocket();
    sockaddr_in address = LoopbackAddress(0);
    ASSERT_EQ(bind(listener, AsAddress(address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 8), 0);
    address = LoopbackAddress(PortOf(listener));
    SOCKET first = socket(AF_INET, SOCK_STREAM, 0);
    SOCKET second = socket(AF_INET, SOCK_STREAM, 0);
    // Returns before any accept: the listener's backlog completes the connection.
    ASSERT_EQ(connect(first, AsAddress(address), sizeof address), 0);  // blocking
    ASSERT_EQ(connect(second, AsAddress(address), sizeof address), 0);

    ASSERT_TRUE(WaitFor(listener, FD_ACCEPT));
    PumpFor(50);
    // Two connections wait but one notification is given. The accept below enables the next, which
    // brings the count to 2.
    EXPECT_EQ(notifications_.Of(listener, FD_ACCEPT).size(), 1u);

    sockaddr_in peer{};
    // Holds the room available on input and the size of the address on return.
    int length = sizeof peer;
    SOCKET accepted = accept(listener, reinterpret_cast<sockaddr*>(&peer), &length);
    ASSERT_NE(accepted, INVALID_SOCKET);
    EXPECT_EQ(length, int(sizeof peer));
    EXPECT_EQ(peer.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    ASSERT_TRUE(PumpUntil([&] { return notifications_.Of(listener, FD_ACCEPT).size() == 2; }));
    // No selection was made for this socket, so the message shows that it took over the listener's
    // window, message number and events.
    ASSERT_TRUE(WaitFor(accepted, FD_WRITE));

    SOCKET other = accept(listener, nullptr, nullptr);
    EXPECT_NE(other, INVALID_SOCKET);
    // Both connections have been taken, so a non-blocking accept has nothing to return.
    EXPECT_EQ(accept(listener, nullptr, nullptr), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    for (SOCKET s : {listener, first, second, accepted, other})
        closesocket(s);
}

TEST_F(SocketTest, ThreadIdleWithAStalledConnectionWakesOnlyForItsTimer)
{
    SOCKET listener = Listen();
    SOCKET client = INVALID_SOCKET;
    // Atomic because the loop's thread counts while this one reads.
    std::atomic<int> ticks{0};
    std::atomic<int> otherMessages{0};
    HWND loopWindow = nullptr;
    // Declared outside the block so that it outlives the loop thread, whose window writes to it.
    Notifications loopNotifications;
    {
        LoopThread loop(
            [&] {
                // Made on the loop's own thread, since a window's messages and a windowless
                // timer's ticks go to the thread that created them.
                loopWindow = CreateWindowExA(0, "Socket test window", "", 0, 0, 0, 0, 0, nullptr,
                                             nullptr, nullptr, nullptr);
                SetWindowLongPtrA(loopWindow, GWLP_USERDATA,
                                  reinterpret_cast<LONG_PTR>(&loopNotifications));
                client = socket(AF_INET, SOCK_STREAM, 0);
                WSAAsyncSelect(client, loopWindow, kSocketMessage, 63);
                sockaddr_in address = LoopbackAddress(PortOf(listener));
                connect(client, AsAddress(address), sizeof address);
                SetTimer(nullptr, 0, 100, nullptr);
            },
            [&](const MSG& msg) {
                if (msg.message == WM_TIMER)
                    ++ticks;
                else
                    ++otherMessages;
            });
        // Returns only after the loop thread has connected, by which time it has set client and
        // loopWindow.
        SOCKET server = accept(listener, nullptr, nullptr);
        SendAll(server, "stalled");  // read by nobody
        // Waits for two ticks so that the start-up work is over before the measurement. The limit
        // keeps a dead timer from hanging the test.
        for (DWORD waited = 0; ticks < 2 && waited < kGenerousMs; ++waited)
            Sleep(1);
        std::clock_t cpuBefore = std::clock();
        int ticksBefore = ticks;
        Sleep(1000);
        std::clock_t cpuUsed = std::clock() - cpuBefore;
        int ticksDuring = ticks - ticksBefore;
        // The processor time is printed for a reader and not checked, as it depends on the
        // machine.
        std::cout << "[ observation ] idle loop thread over 1 s: " << ticksDuring
                  << " timer ticks, process CPU " << cpuUsed * 1000 / CLOCKS_PER_SEC << " ms\n";
        // A 100 ms timer can tick about ten times in the second; asking for 5 leaves room for a
        // busy machine.
        EXPECT_GE(ticksDuring, 5);
        EXPECT_EQ(otherMessages, 0);
        closesocket(server);
        // Detaches the record before the loop is taken down.
        SetWindowLongPtrA(loopWindow, GWLP_USERDATA, 0);
    }
    // The loop thread has ended with its window and wait; the socket can
    // still be closed from here.
    EXPECT_EQ(loopNotifications.Of(client, FD_READ).size(), 1u);
    // The socket outlasts the thread and window it was selected for, and closing it must still
    // succeed.
    EXPECT_EQ(closesocket(client), 0);
    closesocket(listener);
}

TEST_F(SocketTest, CallsOnBadSocketsAndBadArgumentsFailWithWindowsErrors)
{
    struct linger option{1, 0};
    EXPECT_EQ(setsockopt(INVALID_SOCKET, SOL_SOCKET, SO_LINGER,
                         reinterpret_cast<const char*>(&option), sizeof option),
              SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    char byte;
    // A handle number that no call here returned.
    EXPECT_EQ(recv(12345, &byte, 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    EXPECT_EQ(WSAAsyncSelect(INVALID_SOCKET, window_, kSocketMessage, 63), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);

    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(recv(s, &byte, 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTCONN);
    sockaddr_in address = LoopbackAddress(0);
    // 8 bytes are fewer than a sockaddr_in takes, so the address is refused for its length; the
    // next bind is refused for its family.
    EXPECT_EQ(bind(s, AsAddress(address), 8), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
    address.sin_family = 23;  // not the socket's family
    EXPECT_EQ(bind(s, AsAddress(address), sizeof address), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
    closesocket(s);
}

TEST_F(SocketTest, UnconnectedSocketRefusesSendsForeignConnectsAndANullWindow)
{
    if (platformtest::UnderWine()) {
        GTEST_SKIP() << "Wine fails this send with WSAECONNRESET and this connect with "
                        "WSAEADDRNOTAVAIL, and accepts a null window";
    }
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(send(s, "x", 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTCONN);
    // The port does not matter: the wrong family makes the connect fail before any connection is
    // tried.
    sockaddr_in address = LoopbackAddress(9);
    address.sin_family = 23;
    EXPECT_EQ(connect(s, AsAddress(address), sizeof address), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);
    EXPECT_EQ(WSAAsyncSelect(s, nullptr, kSocketMessage, 63), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    closesocket(s);
}

TEST(WinsockTest, StartupNegotiatesTheVersionAndIsNeededForSockets)
{
    // Needs Winsock not started, which is why this is a plain TEST and not one with the fixture,
    // whose SetUp starts it.
    EXPECT_EQ(socket(AF_INET, SOCK_STREAM, 0), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR);

    WSADATA data;
    // A refused version does not count as a start, so no cleanup matches this call.
    EXPECT_EQ(WSAStartup(MAKEWORD(0, 9), &data), WSAVERNOTSUPPORTED);
    EXPECT_EQ(WSAStartup(MAKEWORD(1, 0), &data), 0);
    EXPECT_EQ(data.wVersion, MAKEWORD(1, 0));
    EXPECT_EQ(WSACleanup(), 0);
    EXPECT_EQ(WSAStartup(MAKEWORD(3, 0), &data), 0);
    // A request above the highest supported version succeeds and is answered with 2.2.
    EXPECT_EQ(data.wVersion, MAKEWORD(2, 2));
    // A second start while the 3.0 one is open. Starts are counted, so two cleanups follow, and
    // this one gets the version it asked for.
    EXPECT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
    EXPECT_EQ(data.wVersion, MAKEWORD(1, 1));
    EXPECT_EQ(WSACleanup(), 0);
    EXPECT_EQ(WSACleanup(), 0);
}

TEST(WinsockTest, InetAddrParsesDottedTextAndRejectsTheRest)
{
    struct Case {
        const char* text;
        uint32_t hostOrder;
    };
    // The last part fills all the bytes left over: in 1.2.300 the 300, 0x012C, takes two bytes and
    // gives 0x0102012C. A leading 0x means hexadecimal and a leading 0 octal, so 010 is 8 and 08
    // is refused.
    const Case cases[] = {
        {"127.0.0.1", 0x7F000001},   {"10.1.2.3", 0x0A010203},   {"0.0.0.0", 0},
        {"1.2.300", 0x0102012C},     {"1.65535", 0x0100FFFF},    {"16909060", 0x01020304},
        {"0x7f.1", 0x7F000001},      {"010.0.0.1", 0x08000001},  {"", INADDR_NONE},
        {"1.2.3.4.5", INADDR_NONE},  {"256.1.1.1", INADDR_NONE}, {"1.2.3.256", INADDR_NONE},
        {"example.com", INADDR_NONE}, {"08.1.1.1", INADDR_NONE},
        {"1.2.3.4 ", 0x01020304},    {"1.2.3.4\tx", 0x01020304}, {"1 .2.3.4", 1},  // white space ends it
        {"1.2.3.4x", INADDR_NONE},   {" 1.2.3.4", INADDR_NONE},
        {"1..2", INADDR_NONE},       {"0x", INADDR_NONE},        {"4294967296", INADDR_NONE},
    };
    for (const Case& c : cases) {
        // The table is in host order for easy reading, while inet_addr returns network order.
        uint32_t expected = c.hostOrder == INADDR_NONE ? INADDR_NONE : htonl(c.hostOrder);
        EXPECT_EQ(inet_addr(c.text), expected) << c.text;
    }
    EXPECT_EQ(inet_addr(nullptr), INADDR_NONE);
    EXPECT_EQ(htons(0x1234), ntohs(0x1234));
    EXPECT_EQ(ntohl(htonl(0x01020304)), 0x01020304u);
    const uint32_t networkOrder = htonl(0x01020304);
    // The highest byte comes first in memory whatever the machine's own byte order.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&networkOrder)[0], 1);
}

TEST(WinsockTest, GethostbynameResolvesIpv4Only)
{
    WSADATA data;
    WSAStartup(MAKEWORD(1, 1), &data);
    hostent* host = gethostbyname("127.0.0.1");
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->h_addrtype, AF_INET);
    EXPECT_EQ(host->h_length, 4);
    ASSERT_NE(host->h_addr, nullptr);
    uint32_t first;
    // Copied out because h_addr is a pointer to char, and because a later lookup may reuse the
    // structure, which belongs to Winsock.
    memcpy(&first, host->h_addr, 4);
    EXPECT_EQ(first, htonl(INADDR_LOOPBACK));
    EXPECT_NE(gethostbyname("localhost"), nullptr);
    // A null or empty name is the local host.
    for (const char* local : {"", static_cast<const char*>(nullptr)}) {
        host = gethostbyname(local);
        ASSERT_NE(host, nullptr) << WSAGetLastError();
        // Only the type is checked, as the local host's address differs between machines.
        EXPECT_EQ(host->h_addrtype, AF_INET);
    }
    WSACleanup();
}

}  // namespace
