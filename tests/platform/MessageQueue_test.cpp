/*
 * Checks the Win32 message queue and window calls: order of delivery, filters, quitting, window
 * ownership and class names. RecordingProc finds a Recorder through the window's user data, stores
 * the messages of interest and returns wParam + 1, so a test can see both that it ran and that its
 * result came back. Tests needing a second thread use LoopThread or CreateThread; the others post
 * to their own thread and take out what they posted, because later tests may run on the same
 * queue. Checks that Wine answers differently come last, after the common ones, since GTEST_SKIP
 * leaves the test.
 */
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "MessagePump.h"
#include "UnderWine.h"
#include "platform/win_kernel.h"
#include "platform/win_user.h"

namespace {

using platformtest::kGenerousMs;
using platformtest::LoopThread;
using platformtest::NextMessage;
using platformtest::PumpUntil;

// What a window procedure saw, kept in the window's user data.
struct Recorder {
    // Guards seen while a loop thread may be recording. Tests read seen without it once that
    // thread has ended, or when the window belongs to the test's own thread.
    std::mutex mutex;
    std::vector<MSG> seen;
    // A size is never -1, so by default no quit is posted.
    std::atomic<int> quitAfter{-1};  // posts WM_QUIT once this many were seen

    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return seen.size();
    }
};

// Records WM_DESTROY and the tests' own messages; Windows also sends a
// window messages of its own (creation, text, the end of destruction).
LRESULT CALLBACK RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The user data is still null while CreateWindowExA runs, so messages sent during creation go
    // to DefWindowProcA and are not recorded.
    auto* recorder = reinterpret_cast<Recorder*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (!recorder || (message != WM_DESTROY && message < WM_USER))
        return DefWindowProcA(window, message, wParam, lParam);
    std::lock_guard<std::mutex> lock(recorder->mutex);
    recorder->seen.push_back(MSG{window, message, wParam, lParam, 0, {}});
    // The comparison follows the push, so the message that completes the count is already stored.
    // The quit goes to the thread running this procedure, which is the one that owns the window.
    if (int(recorder->seen.size()) == recorder->quitAfter)
        PostQuitMessage(0);
    return LRESULT(wParam) + 1;
}

// A registered class of its own for each test, so tests do not meet.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        className_ = std::string("Test window ") +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name();
        WNDCLASSEXA windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = RecordingProc;
        windowClass.lpszClassName = className_.c_str();
        ASSERT_NE(RegisterClassExA(&windowClass), 0);
    }

    // The result is not checked, but the class has to be registered at this point for the call to
    // do anything; tests that unregister it themselves register it again.
    void TearDown() override { UnregisterClassA(className_.c_str(), nullptr); }

    // The calling thread becomes the owner of the window, so loop tests call this from setUp. The
    // recorder must outlive the window; a null one leaves every message to the default procedure.
    HWND MakeWindow(Recorder* recorder)
    {
        HWND window = CreateWindowExA(0, className_.c_str(), "t", WS_OVERLAPPEDWINDOW, 0, 0, 0,
                                      0, nullptr, nullptr, nullptr, nullptr);
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(recorder));
        return window;
    }

    std::string className_;
};

TEST_F(WindowTest, PostsFromSeveralThreadsArriveInOrderPerSender)
{
    // The recorder and the other captured variables are declared before the loop, so they are
    // destroyed only after its destructor has waited for the thread.
    Recorder recorder;
    std::mutex threadMessagesMutex;
    std::vector<MSG> threadMessages;
    HWND window = nullptr;
    constexpr int kEach = 200;
    // Two senders with 200 window messages each make 400; recording the last one ends the loop.
    recorder.quitAfter = 2 * kEach;
    // The constructor waits until setUp has run, so window is set by the time the next line reads
    // it.
    LoopThread loop([&] { window = MakeWindow(&recorder); },
                    [&](const MSG& msg) {
                        std::lock_guard<std::mutex> lock(threadMessagesMutex);
                        threadMessages.push_back(msg);
                    });
    ASSERT_TRUE(IsWindow(window));
    EXPECT_EQ(GetWindowThreadProcessId(window, nullptr), loop.Id());

    // Two senders: each alternates a window message and a thread message.
    auto send = [&](UINT windowMessage, UINT threadMessage) {
        for (int i = 0; i < kEach; ++i) {
            EXPECT_TRUE(PostMessageA(window, windowMessage, i, 0));
            EXPECT_TRUE(PostThreadMessageA(loop.Id(), threadMessage, i, 0));
        }
    };
    // Each sender has message numbers of its own, so order can be checked for each number. Nothing
    // is assumed about how the two senders interleave.
    std::thread other(send, WM_USER + 1, WM_USER + 2);
    send(WM_USER + 3, WM_USER + 4);
    other.join();
    // After this the loop thread no longer runs, so both vectors can be read without their
    // mutexes.
    ASSERT_EQ(WaitForSingleObject(loop.Handle(), kGenerousMs), DWORD(WAIT_OBJECT_0));

    // Indexed directly by message number, up to WM_USER + 4; each slot holds the wParam expected
    // next. At the end a slot must stand at 200, which shows that nothing was lost or repeated.
    std::vector<WPARAM> next(WM_USER + 5, 0);
    auto checkOrder = [&](const std::vector<MSG>& messages) {
        for (const MSG& msg : messages) {
            // Skips anything the senders did not post, such as a recorded WM_DESTROY, which would
            // otherwise index outside the slots in use.
            if (msg.message < WM_USER + 1 || msg.message > WM_USER + 4)
                continue;
            EXPECT_EQ(msg.wParam, next[msg.message]++) << "message " << msg.message;
        }
    };
    checkOrder(recorder.seen);
    checkOrder(threadMessages);
    for (UINT message = WM_USER + 1; message <= WM_USER + 4; ++message)
        EXPECT_EQ(next[message], WPARAM(kEach));
}

// The test sets release and the thread sets queueMade. The struct lives on the test's stack, so
// the thread must be finished with it before the test returns.
struct QueueSteps {
    HANDLE release;
    HANDLE queueMade;
};

// Once released, makes its queue and returns the wParam of the first
// message it gets.
DWORD WINAPI MakeQueueWhenReleased(LPVOID argument)
{
    auto* steps = static_cast<QueueSteps*>(argument);
    WaitForSingleObject(steps->release, INFINITE);
    MSG msg;
    // Peeking makes the queue even though nothing is waiting. It has to come before SetEvent,
    // because the test posts as soon as it sees that event.
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
    SetEvent(steps->queueMade);
    msg = NextMessage();
    // The value becomes the exit code. Had the early post with wParam 1 been kept, it would come
    // first and give 1 instead of 42.
    return msg.message == WM_USER + 7 ? DWORD(msg.wParam) : 0;
}

TEST(MessageQueueTest, PostToAThreadFailsUntilTheThreadHasMadeItsQueue)
{
    QueueSteps steps{CreateEventA(nullptr, TRUE, FALSE, nullptr),
                     CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, MakeQueueWhenReleased, &steps, 0, &id);
    // The outcome does not depend on timing: the thread cannot reach its PeekMessageA before
    // release is set.
    EXPECT_FALSE(PostThreadMessageA(id, WM_USER + 7, 1, 0));  // no queue yet: lost
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_THREAD_ID));
    SetEvent(steps.release);
    ASSERT_EQ(WaitForSingleObject(steps.queueMade, kGenerousMs), DWORD(WAIT_OBJECT_0));
    EXPECT_TRUE(PostThreadMessageA(id, WM_USER + 7, 42, 0));
    ASSERT_EQ(WaitForSingleObject(thread, kGenerousMs), DWORD(WAIT_OBJECT_0));
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    EXPECT_EQ(code, 42u);

    // The thread has ended: posting to it fails.
    EXPECT_FALSE(PostThreadMessageA(id, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_THREAD_ID));
    CloseHandle(thread);
    CloseHandle(steps.release);
    CloseHandle(steps.queueMade);

    if (platformtest::UnderWine())
        GTEST_SKIP() << "Wine reports success for a post to thread id 0";
    EXPECT_FALSE(PostThreadMessageA(0, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_THREAD_ID));
}

TEST(MessageQueueTest, GetMessageReturnsZeroForQuitAfterEarlierPosts)
{
    PostThreadMessageA(GetCurrentThreadId(), WM_USER, 1, 2);
    PostQuitMessage(5);
    MSG msg;
    EXPECT_GT(GetMessageA(&msg, nullptr, 0, 0), 0);
    EXPECT_EQ(msg.message, UINT(WM_USER));
    EXPECT_EQ(msg.hwnd, nullptr);
    EXPECT_EQ(msg.lParam, 2);
    // WM_QUIT is delivered only after the message posted before it, and GetMessageA reports it
    // with 0; the exit code travels in wParam.
    EXPECT_EQ(GetMessageA(&msg, nullptr, 0, 0), 0);
    EXPECT_EQ(msg.message, UINT(WM_QUIT));
    EXPECT_EQ(msg.wParam, 5u);

    if (platformtest::UnderWine())
        GTEST_SKIP() << "Wine waits for a message before it fails a null message pointer";
    // Failure is -1, which counts as true, so loops have to test for a result above 0.
    EXPECT_EQ(GetMessageA(nullptr, nullptr, 0, 0), -1);
}

TEST(MessageQueueTest, FiltersPassOnlyTheirRangeAndAlwaysQuit)
{
    DWORD self = GetCurrentThreadId();
    PostThreadMessageA(self, WM_USER + 1, 0, 0);
    PostThreadMessageA(self, WM_USER + 2, 0, 0);
    MSG msg;
    // The filter passes over the older WM_USER + 1 and leaves it queued; the unfiltered call then
    // returns it.
    EXPECT_GT(GetMessageA(&msg, nullptr, WM_USER + 2, WM_USER + 9), 0);
    EXPECT_EQ(msg.message, UINT(WM_USER + 2));
    EXPECT_GT(GetMessageA(&msg, nullptr, 0, 0), 0);
    EXPECT_EQ(msg.message, UINT(WM_USER + 1));

    if (platformtest::UnderWine())
        GTEST_SKIP() << "Wine's message filters hold back a WM_QUIT posted to the thread";
    PostThreadMessageA(self, WM_USER + 1, 0, 0);
    // WM_QUIT lies outside the filter's range and is behind WM_USER + 1, yet the filtered call
    // returns it and leaves the other message in place.
    PostThreadMessageA(self, WM_QUIT, 0, 0);
    EXPECT_EQ(GetMessageA(&msg, nullptr, WM_USER + 2, WM_USER + 9), 0);  // quit passes
    EXPECT_GT(GetMessageA(&msg, nullptr, 0, 0), 0);
    EXPECT_EQ(msg.message, UINT(WM_USER + 1));
}

TEST(MessageQueueTest, PeekLooksWithoutWaitingAndRemovesOnlyWhenAsked)
{
    constexpr UINT kPeeked = WM_USER + 20;
    const DWORD self = GetCurrentThreadId();
    MSG msg;
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, kPeeked, kPeeked, PM_REMOVE));
    PostThreadMessageA(self, kPeeked, 1, 0);
    PostThreadMessageA(self, kPeeked, 2, 0);
    // Looking with PM_NOREMOVE leaves the message queued, so the next call returns the same wParam
    // of 1, and only the one after that returns 2.
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, kPeeked, kPeeked, PM_NOREMOVE));
    EXPECT_EQ(msg.wParam, 1u);
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, kPeeked, kPeeked, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 1u);
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, kPeeked, kPeeked, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 2u);
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, kPeeked, kPeeked, PM_REMOVE));
}

TEST_F(WindowTest, MessagesForADestroyedWindowAreDropped)
{
    Recorder recorder;
    HWND window = MakeWindow(&recorder);
    ASSERT_TRUE(PostMessageA(window, WM_USER + 1, 0, 0));
    ASSERT_TRUE(PostMessageA(window, WM_USER + 2, 0, 0));
    PostThreadMessageA(GetCurrentThreadId(), WM_USER + 3, 0, 0);

    // Destroying the window also discards its two queued messages: NextMessage below returns
    // WM_USER + 3, although that was posted last.
    EXPECT_TRUE(DestroyWindow(window));
    ASSERT_EQ(recorder.seen.size(), 1u);  // WM_DESTROY, sent while the window still existed
    EXPECT_EQ(recorder.seen[0].message, UINT(WM_DESTROY));
    EXPECT_FALSE(IsWindow(window));
    EXPECT_FALSE(PostMessageA(window, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_FALSE(DestroyWindow(window));

    MSG msg = NextMessage();
    EXPECT_EQ(msg.message, UINT(WM_USER + 3));
    EXPECT_EQ(DispatchMessageA(&msg), 0);
    // A message built by hand for the dead handle stands for one taken from the queue before the
    // window went. Dispatching it must yield 0 and not reach the procedure.
    MSG stale{window, WM_USER, 0, 0, 0, {}};
    EXPECT_EQ(DispatchMessageA(&stale), 0);
    EXPECT_EQ(recorder.seen.size(), 1u);

    HWND next = MakeWindow(&recorder);
    EXPECT_NE(next, window);  // handles are not reused
    DestroyWindow(next);
}

TEST_F(WindowTest, DispatchAndSendCallTheWindowProcedure)
{
    Recorder recorder;
    HWND window = MakeWindow(&recorder);
    // SendMessageA calls the procedure directly and returns its result, 41 + 1. The posted message
    // below reaches it only when dispatched, giving 9 + 1.
    EXPECT_EQ(SendMessageA(window, WM_USER + 1, 41, 0), 42);
    PostMessageA(window, WM_USER + 2, 9, 8);
    MSG msg = NextMessage();
    EXPECT_EQ(msg.hwnd, window);
    // Only key messages are translated, so this one returns false.
    EXPECT_FALSE(TranslateMessage(&msg));
    EXPECT_EQ(DispatchMessageA(&msg), 10);
    ASSERT_EQ(recorder.seen.size(), 2u);
    EXPECT_EQ(recorder.seen[1].message, UINT(WM_USER + 2));
    EXPECT_EQ(recorder.seen[1].lParam, 8);
    DestroyWindow(window);
    EXPECT_EQ(SendMessageA(window, WM_USER, 0, 0), 0);
}

TEST_F(WindowTest, WindowLongsKeepPointerSizedUserDataAndTheStyle)
{
    HWND window = MakeWindow(nullptr);
    EXPECT_EQ(GetWindowLongA(window, GWL_STYLE), LONG(WS_OVERLAPPEDWINDOW | WS_CLIPSIBLINGS));

    const LONG_PTR pointerSized = LONG_PTR(0x123456789ABCLL);
    // SetWindowLongPtrA returns the previous value, which is 0 here and looks the same as a
    // failure. Clearing the last error first is what tells the two apart.
    SetLastError(0);
    EXPECT_EQ(SetWindowLongPtrA(window, GWLP_USERDATA, pointerSized), 0);
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(GetWindowLongPtrA(window, GWLP_USERDATA), pointerSized);
    EXPECT_EQ(GetWindowLongA(window, GWLP_USERDATA), LONG(0x56789ABC));  // the low half

    // The 32-bit call returns the old low half but replaces the whole value: -2 fills the upper
    // half with sign bits.
    EXPECT_EQ(SetWindowLongA(window, GWLP_USERDATA, -2), LONG(0x56789ABC));
    EXPECT_EQ(GetWindowLongPtrA(window, GWLP_USERDATA), LONG_PTR(-2));  // sign-extended

    EXPECT_EQ(SetWindowLongA(window, GWL_STYLE, WS_VISIBLE),
              LONG(WS_OVERLAPPEDWINDOW | WS_CLIPSIBLINGS));
    // A top-level window keeps WS_CLIPSIBLINGS.
    EXPECT_EQ(GetWindowLongA(window, GWL_STYLE), LONG(WS_VISIBLE | WS_CLIPSIBLINGS));

    EXPECT_EQ(GetWindowLongA(window, -4), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_INDEX));
    // The user data has to be null again before DestroyWindow, because RecordingProc would take
    // any other value for a Recorder pointer when WM_DESTROY arrives.
    SetWindowLongPtrA(window, GWLP_USERDATA, 0);
    EXPECT_TRUE(SetWindowTextA(window, "title"));
    DestroyWindow(window);
    EXPECT_EQ(GetWindowLongPtrA(window, GWLP_USERDATA), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_FALSE(SetWindowTextA(window, "title"));
}

TEST_F(WindowTest, ClassesAreNamedWithoutRegardToCase)
{
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = RecordingProc;
    std::string upper = className_;
    // The cast keeps a negative char from reaching toupper, whose behaviour is undefined for such
    // values.
    for (char& c : upper)
        c = char(toupper(static_cast<unsigned char>(c)));
    windowClass.lpszClassName = upper.c_str();
    EXPECT_EQ(RegisterClassExA(&windowClass), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_CLASS_ALREADY_EXISTS));

    HWND window = CreateWindowExA(0, upper.c_str(), "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                                  nullptr);
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(UnregisterClassA(className_.c_str(), nullptr));  // a window still uses it
    EXPECT_EQ(GetLastError(), DWORD(ERROR_CLASS_HAS_WINDOWS));
    DestroyWindow(window);
    // The upper-case spelling removes the class registered under the original one, so
    // unregistering by the original name then fails.
    EXPECT_TRUE(UnregisterClassA(upper.c_str(), nullptr));
    EXPECT_FALSE(UnregisterClassA(className_.c_str(), nullptr));
    EXPECT_EQ(CreateWindowExA(0, className_.c_str(), "", 0, 0, 0, 0, 0, nullptr, nullptr,
                              nullptr, nullptr),
              nullptr);
    // Saved at once, because the registration that follows may change the last error.
    const DWORD error = GetLastError();
    RegisterClassExA(&windowClass);  // for TearDown
    if (platformtest::UnderWine())
        GTEST_SKIP() << "Wine fails with ERROR_CLASS_DOES_NOT_EXIST";
    EXPECT_EQ(error, DWORD(ERROR_CANNOT_FIND_WND_CLASS));
}

TEST_F(WindowTest, WindowsBelongToTheirThreadAndEndWithIt)
{
    Recorder recorder;
    HWND window = nullptr;
    {
        // The inner scope ends the loop: its destructor posts WM_QUIT and waits for the thread,
        // and the window is expected to end with it. The null handler means that thread messages
        // are only dispatched.
        LoopThread loop([&] { window = MakeWindow(&recorder); }, nullptr);
        EXPECT_FALSE(DestroyWindow(window));  // not the owner
        EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
        EXPECT_TRUE(IsWindow(window));
    }
    EXPECT_FALSE(IsWindow(window));
    EXPECT_FALSE(PostMessageA(window, WM_USER, 0, 0));
    // Succeeds only if no window of the class is left, which confirms that the thread's window is
    // gone. SetUp then registers the class again for TearDown.
    EXPECT_TRUE(UnregisterClassA(className_.c_str(), nullptr));
    SetUp();
}

}  // namespace
