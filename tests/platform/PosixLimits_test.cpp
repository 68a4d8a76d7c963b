// Where the POSIX layer deliberately does less than Windows, or needs POSIX
// to be tested: not Windows behaviour, so the Windows build leaves this file
// out (QL_POSIX_ONLY_TESTS in tests/CMakeLists.txt).
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/win_kernel.h"
#include "platform/win_sock.h"

namespace {

constexpr DWORD kGenerous = 10000;

struct WaitThenSleep {
    HANDLE started;
    HANDLE release;
};

DWORD WINAPI WaitOnEventThenSleep(LPVOID argument)
{
    auto* events = static_cast<WaitThenSleep*>(argument);
    SetEvent(events->started);
    WaitForSingleObject(events->release, INFINITE);  // not a termination point
    Sleep(0);
    return 7;
}

// Threads end by cancellation here, so TerminateThread takes effect at the
// thread's next Sleep or message wait; Windows ends the thread at once.
TEST(ThreadsTest, TerminateThreadTakesEffectOnlyAtTheNextSleepOrMessageWait)
{
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "ThreadSanitizer loses track of a thread unwound by cancellation";
#endif
    WaitThenSleep events{CreateEventA(nullptr, TRUE, FALSE, nullptr),
                         CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    HANDLE thread = CreateThread(nullptr, 0, WaitOnEventThenSleep, &events, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(events.started, kGenerous), DWORD(WAIT_OBJECT_0));

    EXPECT_TRUE(TerminateThread(thread, 99));
    EXPECT_EQ(WaitForSingleObject(thread, 50), DWORD(WAIT_TIMEOUT));
    SetEvent(events.release);
    EXPECT_EQ(WaitForSingleObject(thread, kGenerous), DWORD(WAIT_OBJECT_0));
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    EXPECT_EQ(code, 99u);  // ended in Sleep, before returning 7
    CloseHandle(thread);
    CloseHandle(events.started);
    CloseHandle(events.release);
}

// Windows starts a thread without a function (which then crashes the
// process); the POSIX layer refuses it.
TEST(ThreadsTest, CreateThreadWithoutAFunctionFails)
{
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

class WinsockLimitsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
    }
    void TearDown() override { WSACleanup(); }
};

// Only IPv4 stream sockets: Windows also makes UDP and IPv6 ones.
TEST_F(WinsockLimitsTest, OnlyIpv4StreamSocketsAreMade)
{
    EXPECT_EQ(socket(AF_INET, 2, 0), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSAESOCKTNOSUPPORT);
    EXPECT_EQ(socket(23, SOCK_STREAM, 0), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);
}

// SO_LINGER is the only option and FIONREAD the only command the system
// needs; Windows has many more.
TEST_F(WinsockLimitsTest, OnlyLingerAndFionreadAreSupported)
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(setsockopt(s, SOL_SOCKET, 0x0004, "", 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOPROTOOPT);
    EXPECT_EQ(ioctlsocket(s, 0x8004667E, nullptr), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    closesocket(s);
}

// Descriptors count from 0 while a socket handle is never 0: the table of
// sockets keeps the two apart even when standard input is closed.
TEST_F(WinsockLimitsTest, HandlesAreNeverZeroOrInvalidEvenWithoutStandardDescriptors)
{
    int savedInput = dup(0);
    close(0);
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    dup2(savedInput, 0);
    close(savedInput);
    EXPECT_NE(s, INVALID_SOCKET);
    EXPECT_NE(s, 0u);
    EXPECT_EQ(closesocket(s), 0);
}

}  // namespace
