/*
 * Exercises the Win32 thread, event, critical-section and tick-count calls through their public
 * functions. Thread bodies are small free functions that take one pointer: an event to wait on or
 * signal, a DWORD to fill in, or a critical section. Tests order creator and thread through events
 * and through waits on the thread handle, then check exit codes and wait results. A wait on a
 * handle that is expected to succeed has a limit of kGenerous or zero, so a broken call fails the
 * test instead of hanging it.
 */
#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win_kernel.h"
#include "platform/win_user.h"

namespace {

// In milliseconds, so ten seconds. NextTickCount also takes its deadline from it, and
// SleepAndTickCountAgree uses it as the upper limit for elapsed ticks.
constexpr DWORD kGenerous = 10000;  // bounded waits for things that must happen

// A thread body that waits for its release event, then returns 7.
DWORD WINAPI WaitForRelease(LPVOID event)
{
    // With no timeout here, the thread cannot end before the creator sets the event, so
    // STILL_ACTIVE can be checked however slow the machine is.
    WaitForSingleObject(static_cast<HANDLE>(event), INFINITE);
    return 7;
}

// _beginthreadex takes a body that returns unsigned instead of DWORD, hence a twin of
// WaitForRelease with the same behaviour and exit code.
unsigned WINAPI WaitForReleaseCrt(void* event)
{
    WaitForSingleObject(static_cast<HANDLE>(event), INFINITE);
    return 7;
}

HANDLE StartWithCreateThread(HANDLE release, DWORD* id)
{
    return CreateThread(nullptr, 0, WaitForRelease, release, 0, id);
}

// Gives _beginthreadex the same signature as StartWithCreateThread so one loop can run both. The
// id passes through a local because the call wants an unsigned pointer. A failed start returns 0,
// which becomes a null handle, so the caller's null check covers both functions.
HANDLE StartWithBeginThreadEx(HANDLE release, DWORD* id)
{
    unsigned crtId = 0;
    auto handle = reinterpret_cast<HANDLE>(
        _beginthreadex(nullptr, 0, WaitForReleaseCrt, release, 0, &crtId));
    *id = crtId;
    return handle;
}

TEST(ThreadsTest, HandleIsSignalledWithTheExitCodeWhenTheFunctionReturns)
{
    for (auto start : {StartWithCreateThread, StartWithBeginThreadEx}) {
        HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        DWORD id = 0;
        HANDLE thread = start(release, &id);
        ASSERT_NE(thread, nullptr);
        EXPECT_NE(id, 0u);

        DWORD code = 0;
        EXPECT_EQ(WaitForSingleObject(thread, 20), DWORD(WAIT_TIMEOUT));
        ASSERT_TRUE(GetExitCodeThread(thread, &code));
        EXPECT_EQ(code, DWORD(STILL_ACTIVE));

        SetEvent(release);
        EXPECT_EQ(WaitForSingleObject(thread, kGenerous), DWORD(WAIT_OBJECT_0));
        // A finished thread's handle stays signalled: the first wait did not use the signal up, so
        // a second one succeeds with no timeout at all.
        EXPECT_EQ(WaitForSingleObject(thread, 0), DWORD(WAIT_OBJECT_0));
        ASSERT_TRUE(GetExitCodeThread(thread, &code));
        EXPECT_EQ(code, 7u);
        CloseHandle(thread);
        CloseHandle(release);
    }
}

DWORD WINAPI ReportOwnId(LPVOID out)
{
    *static_cast<DWORD*>(out) = GetCurrentThreadId();
    return 0;
}

TEST(ThreadsTest, ThreadIdsAreUniqueNonZeroAndMatchTheCreatorsCopy)
{
    // Seeded with the test thread's own id, so a new thread that reported the same id would count
    // as a duplicate.
    std::set<DWORD> seen{GetCurrentThreadId()};
    EXPECT_EQ(GetCurrentThreadId(), *seen.begin());
    for (int i = 0; i < 8; ++i) {
        DWORD fromCreator = 0;
        DWORD fromThread = 0;
        HANDLE thread = CreateThread(nullptr, 0, ReportOwnId, &fromThread, 0, &fromCreator);
        // The thread writes into fromThread on this stack frame, so it must have ended before the
        // value is read or the loop iteration leaves scope.
        ASSERT_EQ(WaitForSingleObject(thread, kGenerous), DWORD(WAIT_OBJECT_0));
        CloseHandle(thread);
        EXPECT_EQ(fromThread, fromCreator);
        EXPECT_TRUE(seen.insert(fromThread).second);
    }
    // A thread not started through CreateThread must get an id of its own too. The set needs no
    // lock, since join comes before the next access.
    std::thread other([&] { EXPECT_TRUE(seen.insert(GetCurrentThreadId()).second); });
    other.join();
    EXPECT_EQ(seen.count(0), 0u);
}

DWORD WINAPI SleepForever(LPVOID started)
{
    SetEvent(static_cast<HANDLE>(started));
    for (;;)
        Sleep(10);
}

TEST(ThreadsTest, TerminateThreadEndsASleepingThreadWithTheGivenCode)
{
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "ThreadSanitizer loses track of a thread unwound by cancellation";
#endif
    HANDLE started = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, SleepForever, started, 0, nullptr);
    // Proves the thread has entered its body, so the termination hits a running thread and not one
    // that is still starting.
    ASSERT_EQ(WaitForSingleObject(started, kGenerous), DWORD(WAIT_OBJECT_0));

    EXPECT_TRUE(TerminateThread(thread, 99));
    EXPECT_EQ(WaitForSingleObject(thread, kGenerous), DWORD(WAIT_OBJECT_0));
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 99u);
    EXPECT_TRUE(TerminateThread(thread, 1));  // already ended: nothing to do
    CloseHandle(thread);
    CloseHandle(started);
}

DWORD WINAPI LoopUntilQuit(LPVOID)
{
    MSG msg;
    // GetMessageA gives 0 for WM_QUIT and -1 on error, and both end the loop. No test posts a
    // quit, so the thread stays blocked here until it is terminated.
    while (GetMessageA(&msg, nullptr, 0, 0) > 0)
        DispatchMessageA(&msg);
    return 0;
}

TEST(ThreadsTest, TerminateThreadEndsAThreadWaitingForMessages)
{
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "ThreadSanitizer loses track of a thread unwound by cancellation";
#endif
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, LoopUntilQuit, nullptr, 0, &id);
    // There is no started event in this test: the 20 ms give the thread time to reach GetMessageA
    // and show that it does not end by itself.
    EXPECT_EQ(WaitForSingleObject(thread, 20), DWORD(WAIT_TIMEOUT));
    EXPECT_TRUE(TerminateThread(thread, 5));
    EXPECT_EQ(WaitForSingleObject(thread, kGenerous), DWORD(WAIT_OBJECT_0));
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    EXPECT_EQ(code, 5u);
    EXPECT_FALSE(PostThreadMessageA(id, WM_USER, 0, 0));  // its queue went with it
    CloseHandle(thread);
}

TEST(ThreadsTest, BadHandlesAndArgumentsFail)
{
    // A valid handle of the wrong kind, as opposed to the null handles below.
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    DWORD code = 0;
    EXPECT_FALSE(GetExitCodeThread(event, &code));  // not a thread
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(TerminateThread(nullptr, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(SetEvent(nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_EQ(WaitForSingleObject(nullptr, 0), DWORD(WAIT_FAILED));
    CloseHandle(event);
}

TEST(EventsTest, WaitTimesOutOnAnUnsignalledEvent)
{
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(event, 50), DWORD(WAIT_TIMEOUT));
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(50));
    CloseHandle(event);
}

TEST(EventsTest, AutoResetLetsOneWaitThroughManualResetStaysSignalled)
{
    HANDLE automatic = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), DWORD(WAIT_OBJECT_0));
    EXPECT_EQ(WaitForSingleObject(automatic, 0), DWORD(WAIT_TIMEOUT));
    SetEvent(automatic);
    // Drops a signal that no wait has taken yet, so the next wait times out.
    ResetEvent(automatic);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), DWORD(WAIT_TIMEOUT));

    HANDLE manual = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetEvent(manual);
    EXPECT_EQ(WaitForSingleObject(manual, 0), DWORD(WAIT_OBJECT_0));
    EXPECT_EQ(WaitForSingleObject(manual, 0), DWORD(WAIT_OBJECT_0));
    ResetEvent(manual);
    EXPECT_EQ(WaitForSingleObject(manual, 0), DWORD(WAIT_TIMEOUT));
    CloseHandle(automatic);
    CloseHandle(manual);
}

TEST(EventsTest, AutoResetSignalWakesExactlyOneOfTwoWaiters)
{
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    std::atomic<int> woken{0};
    auto waiter = [&] {
        if (WaitForSingleObject(event, kGenerous) == WAIT_OBJECT_0)
            ++woken;
    };
    std::thread first(waiter), second(waiter);
    // The signal may come before either thread waits. An auto-reset event keeps it until one wait
    // takes it, so no start handshake is needed.
    SetEvent(event);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (woken == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(woken, 1);
    // Must follow the loop above: two SetEvent calls with no wait between them leave only one
    // signal, and the second waiter would then time out.
    SetEvent(event);  // lets the other one go
    first.join();
    second.join();
    EXPECT_EQ(woken, 2);
    CloseHandle(event);
}

DWORD WINAPI EnterAndLeave(LPVOID section)
{
    EnterCriticalSection(static_cast<LPCRITICAL_SECTION>(section));
    LeaveCriticalSection(static_cast<LPCRITICAL_SECTION>(section));
    return 0;
}

TEST(CriticalSectionTest, OwnerMayEnterAgainOthersWaitUntilFullyLeft)
{
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    EnterCriticalSection(&section);
    EnterCriticalSection(&section);  // re-entry by the owner does not block

    HANDLE other = CreateThread(nullptr, 0, EnterAndLeave, &section, 0, nullptr);
    LeaveCriticalSection(&section);
    EXPECT_EQ(WaitForSingleObject(other, 50), DWORD(WAIT_TIMEOUT));  // still held once
    LeaveCriticalSection(&section);
    EXPECT_EQ(WaitForSingleObject(other, kGenerous), DWORD(WAIT_OBJECT_0));
    CloseHandle(other);
    // The section lives on this stack and the other thread uses it, so it is deleted only after
    // that thread was seen to end.
    DeleteCriticalSection(&section);
}

// GetTickCount advances in steps of the system timer (10 to 16 ms on
// Windows, 1 ms here), and a step may come late on a busy machine: the
// value is current only just after it stepped. Waits for the next step.
DWORD NextTickCount()
{
    const DWORD start = GetTickCount();
    // Bounds the loop by a different clock, so a tick count that never moves returns the start
    // value instead of looping forever.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGenerous);
    DWORD now = start;
    while (now == start && std::chrono::steady_clock::now() < deadline) {
        Sleep(1);
        now = GetTickCount();
    }
    return now;
}

TEST(TimeTest, SleepAndTickCountAgree)
{
    DWORD before = NextTickCount();
    auto clockBefore = std::chrono::steady_clock::now();
    Sleep(30);
    EXPECT_GE(std::chrono::steady_clock::now() - clockBefore, std::chrono::milliseconds(30));
    // Unsigned subtraction stays right when the 32-bit count wraps: 5 - 0xFFFFFFF0 gives 21.
    DWORD elapsed = NextTickCount() - before;
    EXPECT_GE(elapsed, 29u);  // the tick truncates to whole milliseconds
    EXPECT_LT(elapsed, kGenerous);
}

}  // namespace
