/*
 * Checks how event sockets get slots in a helper window's table, and how that window turns
 * messages into handler calls. A socket's slot is added to SOCKET_MESSAGE_BASE to form its message
 * number, so slot bookkeeping decides which socket a notification reaches. The tests run from slot
 * allocation and a full table through delivery, repeated creation and connecting to the lifetime
 * of the window. Sockets created on one thread share one window, so tests that use it must keep a
 * socket alive as long as they need the window.
 */
#include "net/AsyncEventSocket.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/net/NetTestSupport.h"

namespace {

using nettest::ManagerTest;

// Adds nothing to the shared fixture, but gives these tests a suite name of their own.
class AsyncEventSocketTest : public ManagerTest {};

// Stands in for a socket in slot tests; never gets a handle.
CAsyncEventSocket placeholder;

TEST_F(AsyncEventSocketTest, SlotsAreHandedOutInCircularOrderAndTheTableGrowsEarly)
{
    // A separate window, not the one that Create shares among the thread's sockets, so its table
    // starts empty and the slot numbers are predictable.
    CAsyncEventSocketHelperWindow window;
    std::vector<int32_t> slots;
    for (int i = 0; i < 3; ++i) {
        int32_t slot = -1;
        ASSERT_EQ(window.AddSocket(&placeholder, slot), 1);
        slots.push_back(slot);
    }
    EXPECT_EQ(slots, (std::vector<int32_t>{0, 1, 2}));

    // A slot number that is not -1 marks the socket as already placed: the call succeeds without
    // taking another slot, and the count stays at 3.
    int32_t kept = 2;
    EXPECT_EQ(window.AddSocket(&placeholder, kept), 1);  // has a slot already
    EXPECT_EQ(window.socketCount, 3);

    window.FreeSlot(0);
    int32_t next = -1;
    window.AddSocket(&placeholder, next);
    EXPECT_EQ(next, 3);  // the freed slot waits until the search wraps

    // Slot 0 stays free, so the 502 sockets occupy slots 1 to 502. The next one finds the table
    // ten short of its 512 slots, which doubles it. The search goes on at 503 instead of returning
    // to slot 0.
    while (window.socketCount < 502) {
        int32_t slot = -1;
        ASSERT_EQ(window.AddSocket(&placeholder, slot), 1);
    }
    EXPECT_EQ(window.tableSize, 512);
    int32_t grown = -1;
    window.AddSocket(&placeholder, grown);
    EXPECT_EQ(window.tableSize, 1024);
    EXPECT_EQ(grown, 503);
}

TEST_F(AsyncEventSocketTest, CreateFailsCleanlyWhenEveryTableSlotIsTaken)
{
    // Brings the thread's shared window into being, so that the table filled below is the one that
    // second must use.
    CAsyncEventSocket first;
    ASSERT_EQ(first.Create(), 1);
    CAsyncEventSocketHelperWindow& window = *first.threadEntry->window;
    std::vector<int32_t> taken;
    // The slot must go back to -1 in each round. If it kept the number just given, AddSocket would
    // treat the placeholder as placed and return 1 forever. The loop ends when the full table
    // refuses; first holds one of the slots, so taken ends up one short of MaxTableSize.
    for (int32_t slot = -1; window.AddSocket(&placeholder, slot) == 1; slot = -1)
        taken.push_back(slot);
    EXPECT_EQ(window.tableSize, CAsyncEventSocketHelperWindow::MaxTableSize);
    EXPECT_EQ(window.socketCount, CAsyncEventSocketHelperWindow::MaxTableSize);

    CAsyncEventSocket second;
    EXPECT_EQ(second.Create(), 0);
    EXPECT_EQ(WSAGetLastError(), 10024);  // too many sockets
    // The failure must leave neither a system handle nor a slot number behind.
    EXPECT_EQ(second.handle, INVALID_SOCKET);
    EXPECT_EQ(second.slotIndex, -1);

    // Gives back the placeholders' slots while first still keeps the shared window alive.
    for (int32_t slot : taken)
        window.FreeSlot(slot);
}

// Writes down each handler call as its name and error, such as "connect:10061", so a test can
// compare both at once.
class RecordingSocket : public CAsyncEventSocket {
public:
    void OnAccept(int error) override { Record("accept", error); }
    void OnClose(int error) override { Record("close", error); }
    void OnConnect(int error) override { Record("connect", error); }
    void OnReceive(int error) override { Record("receive", error); }
    void OnSend(int error) override { Record("send", error); }
    // The inner parentheses make a std::string first; name + ":" alone would try to add two
    // character pointers.
    void Record(const char* name, int error) { calls.push_back(name + (":" + std::to_string(error))); }

    std::vector<std::string> calls;
};

// Notifications are delivered by calling the window procedure directly.
TEST_F(AsyncEventSocketTest, WindowProcedureDeliversOnlyNotificationsForTheSocketInTheSlot)
{
    RecordingSocket socket;
    ASSERT_EQ(socket.Create(), 1);
    const HWND window = socket.threadEntry->window->hwnd;
    const UINT own = SOCKET_MESSAGE_BASE + static_cast<UINT>(socket.slotIndex);
    // The table's indexes end at tableSize - 1, so this is the first message number past it.
    const UINT beyond = SOCKET_MESSAGE_BASE + static_cast<UINT>(socket.threadEntry->window->tableSize);
    struct Case {
        const char* what;
        UINT message;
        WPARAM handle;
        WORD event;
        WORD error;
        const char* call;  // null: no handler runs
    };
    // A notification needs a slot inside the table and a handle equal to that of the socket stored
    // there. A plain read notification also needs bytes to be waiting, while one with an error is
    // passed on without any, so that the socket learns of the failure.
    const Case cases[] = {
        {"write", own, socket.handle, FD_WRITE, 0, "send:0"},
        {"connect refused", own, socket.handle, FD_CONNECT, WSAECONNREFUSED, "connect:10061"},
        {"close", own, socket.handle, FD_CLOSE, 0, "close:0"},
        {"accept", own, socket.handle, FD_ACCEPT, 0, "accept:0"},
        {"read with nothing waiting", own, socket.handle, FD_READ, 0, nullptr},
        {"read carrying an error", own, socket.handle, FD_READ, WSAECONNRESET, "receive:10054"},
        {"out-of-band", own, socket.handle, FD_OOB, 0, nullptr},
        {"another handle", own, socket.handle + 1, FD_WRITE, 0, nullptr},
        {"no handle", own, INVALID_SOCKET, FD_WRITE, 0, nullptr},
        {"beyond the table", beyond, socket.handle, FD_WRITE, 0, nullptr},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        socket.calls.clear();
        // The window belongs to this thread, so SendMessageA runs its procedure before returning
        // and the calls can be checked at once, with no message loop.
        SendMessageA(window, test.message, test.handle, WSAMAKESELECTREPLY(test.event, test.error));
        EXPECT_EQ(socket.calls, test.call ? std::vector<std::string>{test.call} : std::vector<std::string>{});
    }

    // A notification queued before the socket was closed finds its slot empty.
    const WPARAM oldHandle = socket.handle;
    // Closing gives up the slot but not the window, so the late message still has a valid window
    // to arrive at.
    socket.Close();
    socket.calls.clear();
    SendMessageA(window, own, oldHandle, WSAMAKESELECTREPLY(FD_WRITE, 0));
    EXPECT_TRUE(socket.calls.empty());
}

TEST_F(AsyncEventSocketTest, SecondCreateFailsAndLeavesTheSocketAsItWas)
{
    CAsyncEventSocket socket;
    ASSERT_EQ(socket.Create(), 1);
    const SOCKET handle = socket.handle;
    const int32_t slot = socket.slotIndex;
    // The refusal must come before anything is replaced, or the first handle and its slot would be
    // lost.
    EXPECT_EQ(socket.Create(), 0);
    EXPECT_EQ(WSAGetLastError(), WSAEALREADY);
    EXPECT_EQ(socket.handle, handle);
    EXPECT_EQ(socket.slotIndex, slot);
}

TEST_F(AsyncEventSocketTest, ConnectRefusesUnknownHostsAndPortsOutOfRange)
{
    nettest::PeerListener* server = StartListener();
    struct Case {
        const char* host;
        int port;
        int result;
    };
    // The last row guards against cutting the port to 16 bits: 65536 plus the listener's port
    // would then become that very port, and the connection would succeed. Names ending in .invalid
    // are reserved and never resolve.
    const Case cases[] = {
        {"127.0.0.1", server->Port(), 1},  // under way or done
        {"no-such-host.invalid", server->Port(), 0},
        {"127.0.0.1", 0, 0},
        {"127.0.0.1", -1, 0},
        {"127.0.0.1", 65536 + server->Port(), 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.host) + ":" + std::to_string(test.port));
        // A new socket for each row, so no earlier attempt can influence the result.
        CAsyncEventSocket socket;
        ASSERT_EQ(socket.Create(), 1);
        EXPECT_EQ(socket.Connect(test.host, test.port), test.result);
        if (test.result == 0) {
            EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
        }
    }
}

TEST_F(AsyncEventSocketTest, SocketsOfOneThreadShareAWindowThatLivesUntilTheLastIsDestroyed)
{
    // Held by pointer so that closing and destroying can be done as separate steps.
    auto first = std::make_unique<CAsyncEventSocket>();
    auto second = std::make_unique<CAsyncEventSocket>();
    ASSERT_EQ(first->Create(), 1);
    ASSERT_EQ(second->Create(), 1);
    ASSERT_EQ(first->threadEntry, second->threadEntry);
    // Copied out now, because the thread entry cannot be reached through the sockets once both are
    // destroyed.
    const HWND window = first->threadEntry->window->hwnd;
    EXPECT_EQ(first->threadEntry->refCount, 2);

    // Close leaves the references to the thread entry in place; the destructors give them up, and
    // the last one takes the window with it.
    first->Close();
    second->Close();
    EXPECT_TRUE(IsWindow(window));
    first.reset();
    EXPECT_TRUE(IsWindow(window));
    second.reset();
    EXPECT_FALSE(IsWindow(window));
}

}  // namespace
