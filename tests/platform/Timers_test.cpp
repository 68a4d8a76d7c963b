#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "MessagePump.h"
#include "UnderWine.h"
#include "platform/win_kernel.h"
#include "platform/win_user.h"

namespace {

using platformtest::LoopThread;
using platformtest::NextMessage;
using platformtest::PumpUntil;

struct Tick {
    UINT_PTR id;
    DWORD threadId;
};
std::mutex g_ticksMutex;
std::vector<Tick> g_ticks;

void CALLBACK RecordTick(HWND window, UINT message, UINT_PTR id, DWORD /*time*/)
{
    EXPECT_EQ(window, nullptr);
    EXPECT_EQ(message, UINT(WM_TIMER));
    std::lock_guard<std::mutex> lock(g_ticksMutex);
    g_ticks.push_back(Tick{id, GetCurrentThreadId()});
}

size_t TicksOf(UINT_PTR id)
{
    std::lock_guard<std::mutex> lock(g_ticksMutex);
    size_t count = 0;
    for (const Tick& tick : g_ticks)
        count += tick.id == id ? 1 : 0;
    return count;
}

TEST(TimersTest, ThreadTimerTicksOnlyOnTheCreatingThread)
{
    std::atomic<UINT_PTR> id{0};
    std::atomic<int> otherTimerMessages{0};
    LoopThread other(nullptr, [&](const MSG& msg) {
        if (msg.message == WM_TIMER)
            ++otherTimerMessages;
    });
    LoopThread owner([&] { id = SetTimer(nullptr, 3, 10, RecordTick); }, nullptr);
    ASSERT_NE(id, 0u);
    EXPECT_NE(id, 3u);  // the id passed in is ignored

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (TicksOf(id) < 3 && std::chrono::steady_clock::now() < deadline)
        Sleep(1);
    ASSERT_GE(TicksOf(id), 3u);
    std::lock_guard<std::mutex> lock(g_ticksMutex);
    for (const Tick& tick : g_ticks) {
        if (tick.id == id) {
            EXPECT_EQ(tick.threadId, owner.Id());
        }
    }
    EXPECT_EQ(otherTimerMessages, 0);
    EXPECT_FALSE(KillTimer(nullptr, id));  // another thread's timer
}

TEST(TimersTest, TicksWaitForPostsAndCollapseWhileBusy)
{
    const auto started = std::chrono::steady_clock::now();
    UINT_PTR id = SetTimer(nullptr, 0, 10, RecordTick);
    UINT_PTR second = SetTimer(nullptr, 0, 10, RecordTick);
    EXPECT_NE(id, second);
    KillTimer(nullptr, second);
    PostThreadMessageA(GetCurrentThreadId(), WM_USER + 1, 0, 0);
    PostThreadMessageA(GetCurrentThreadId(), WM_USER + 2, 0, 0);
    Sleep(60);  // busy: several ticks fall due

    EXPECT_EQ(NextMessage().message, UINT(WM_USER + 1));
    EXPECT_EQ(NextMessage().message, UINT(WM_USER + 2));
    MSG tick = NextMessage();
    EXPECT_EQ(tick.message, UINT(WM_TIMER));
    EXPECT_EQ(tick.wParam, id);
    EXPECT_EQ(tick.hwnd, nullptr);
    // The missed ticks (due at 10 to 60 ms) collapsed into that one: the
    // next is the one due after the busy time.
    EXPECT_EQ(NextMessage().message, UINT(WM_TIMER));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(70));
    KillTimer(nullptr, id);

    if (platformtest::UnderWine())
        GTEST_SKIP() << "Wine gives WM_TIMER a handle of its own as lParam, not the timer procedure";
    EXPECT_EQ(tick.lParam, reinterpret_cast<LPARAM>(&RecordTick));
}

// A tick taken late does not shift the ticks after it: the next one falls
// due at the next whole interval from the timer's start, not one interval
// after the late one.
TEST(TimersTest, LateTickKeepsTheTimersRhythm)
{
    constexpr std::chrono::milliseconds interval(600);
    const auto started = std::chrono::steady_clock::now();
    UINT_PTR id = SetTimer(nullptr, 0, UINT(interval.count()), RecordTick);
    Sleep(1500);  // late on purpose: due at 600 and 1200, taken at 1500

    EXPECT_EQ(NextMessage().wParam, id);
    EXPECT_EQ(NextMessage().wParam, id);
    const auto sinceStart = std::chrono::steady_clock::now() - started;
    // On the grid (due at 1800) it comes a wake-up's delay after a whole
    // interval; one interval after the late tick would be half an interval off.
    EXPECT_LT(sinceStart % interval, interval / 3)
        << "taken " << sinceStart / std::chrono::milliseconds(1) << " ms after the start";
    KillTimer(nullptr, id);
}

TEST(TimersTest, KillTimerStopsTicksAndAQueuedTickIsNotDispatched)
{
    UINT_PTR id = SetTimer(nullptr, 0, 10, RecordTick);
    MSG pending = NextMessage();
    ASSERT_EQ(pending.wParam, id);
    DispatchMessageA(&pending);
    ASSERT_EQ(TicksOf(id), 1u);

    pending = NextMessage();
    EXPECT_TRUE(KillTimer(nullptr, id));
    EXPECT_FALSE(KillTimer(nullptr, id));
    DispatchMessageA(&pending);  // its timer is gone: no call
    const size_t afterStaleTick = TicksOf(id);

    UINT_PTR sentinel = SetTimer(nullptr, 0, 30, RecordTick);
    EXPECT_TRUE(PumpUntil([&] { return TicksOf(sentinel) >= 3; }));
    KillTimer(nullptr, sentinel);
    EXPECT_EQ(TicksOf(id), afterStaleTick);  // no tick after the kill

    if (platformtest::UnderWine())
        GTEST_SKIP() << "Wine calls the procedure of a killed timer for a tick queued before";
    EXPECT_EQ(afterStaleTick, 1u);
}

std::atomic<int> g_windowTicks{0};
LRESULT CALLBACK CountTimerMessages(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_TIMER && wParam == 5)
        ++g_windowTicks;
    return DefWindowProcA(window, message, wParam, lParam);
}

TEST(TimersTest, WindowTimerGoesToTheWindowProcedureAndEndsWithTheWindow)
{
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = CountTimerMessages;
    windowClass.lpszClassName = "Timer test window";
    ASSERT_NE(RegisterClassExA(&windowClass), 0);
    HWND window = CreateWindowExA(0, "Timer test window", "", 0, 0, 0, 0, 0, nullptr, nullptr,
                                  nullptr, nullptr);
    EXPECT_EQ(SetTimer(window, 5, 10, nullptr), 5u);
    EXPECT_TRUE(PumpUntil([] { return g_windowTicks >= 2; }));
    DestroyWindow(window);
    EXPECT_FALSE(KillTimer(window, 5));
    UnregisterClassA("Timer test window", nullptr);
}

}  // namespace
