// Posting, reading and dispatching messages on the per-thread queues.
#include <memory>
#include <vector>

#include "platform/posix/internal/SocketTable.h"
#include "platform/posix/internal/ThreadQueue.h"
#include "platform/posix/internal/ThreadRegistry.h"
#include "platform/posix/internal/WindowRegistry.h"
#include "platform/win_kernel.h"
#include "platform/win_user.h"

namespace {

MSG MakeMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    MSG msg{};
    msg.hwnd = window;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    msg.time = GetTickCount();
    return msg;
}

// A thread posting to itself makes its queue; another thread's queue must
// exist already.
BOOL PostTo(DWORD threadId, const MSG& message)
{
    std::shared_ptr<platform::ThreadQueue> queue = threadId == platform::CurrentThreadId()
                                                       ? platform::CurrentQueue()
                                                       : platform::QueueOfThread(threadId);
    if (!queue) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    if (!queue->Post(message)) {
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return FALSE;
    }
    return TRUE;
}

// The oldest posted message the filter lets through, else the WM_TIMER of a
// due timer; taken off the queue if remove is set. Messages for windows
// destroyed since they were posted are dropped here.
bool NextMessage(platform::ThreadQueue& queue, const platform::MessageFilter& filter, MSG& msg,
                 bool remove)
{
    while (queue.TakePosted(filter, msg, remove)) {
        if (!msg.hwnd || IsWindow(msg.hwnd))
            return true;
        if (!remove)
            queue.TakePosted(filter, msg, true);
    }
    if (!queue.TakeDueTimer(filter, msg, remove))
        return false;
    msg.time = GetTickCount();
    return true;
}

// What the sockets of the calling thread reported since the last look,
// waiting up to timeoutMs (-1: no limit) if nothing is there yet.
void CollectSocketEvents(platform::ThreadQueue& queue, int timeoutMs)
{
    std::vector<uint64_t> readySockets;
    queue.Wait(timeoutMs, readySockets);
    platform::DeliverSocketEvents(readySockets);
}

// The calling thread's queue for a read with these arguments, or null with
// the error set.
std::shared_ptr<platform::ThreadQueue> QueueToRead(LPMSG msg, HWND window)
{
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (window && !IsWindow(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    std::shared_ptr<platform::ThreadQueue> queue = platform::CurrentQueue();
    if (!queue)
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return queue;
}

}  // namespace

// A null window posts a thread message to the calling thread.
BOOL WINAPI PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!window)
        return PostThreadMessageA(GetCurrentThreadId(), message, wParam, lParam);
    DWORD owner = platform::WindowOwnerThread(window);
    if (owner == 0) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return PostTo(owner, MakeMessage(window, message, wParam, lParam));
}

BOOL WINAPI PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam)
{
    return PostTo(threadId, MakeMessage(nullptr, message, wParam, lParam));
}

void WINAPI PostQuitMessage(int exitCode)
{
    PostThreadMessageA(GetCurrentThreadId(), WM_QUIT, WPARAM(exitCode), 0);
}

// Each pass first collects what the thread's sockets reported (without
// waiting), so that their notifications queue up in order with the posts;
// then takes the next message, else blocks until a post, a socket event or
// the next timer deadline.
BOOL WINAPI GetMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax)
{
    std::shared_ptr<platform::ThreadQueue> queue = QueueToRead(msg, window);
    if (!queue)
        return -1;
    const platform::MessageFilter filter{window, filterMin, filterMax};
    int timeoutMs = 0;
    for (;;) {
        CollectSocketEvents(*queue, timeoutMs);
        if (NextMessage(*queue, filter, *msg, true))
            return msg->message == WM_QUIT ? FALSE : TRUE;
        timeoutMs = queue->MillisecondsToNextTimer(filter);
    }
}

BOOL WINAPI PeekMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags)
{
    std::shared_ptr<platform::ThreadQueue> queue = QueueToRead(msg, window);
    if (!queue)
        return FALSE;
    CollectSocketEvents(*queue, 0);
    const platform::MessageFilter filter{window, filterMin, filterMax};
    return NextMessage(*queue, filter, *msg, (removeFlags & PM_REMOVE) != 0) ? TRUE : FALSE;
}

// No keyboard input reaches a hidden window: nothing to translate.
BOOL WINAPI TranslateMessage(const MSG* /*msg*/) { return FALSE; }

// A WM_TIMER that names a timer procedure calls it, if that timer still
// exists; a thread message is dispatched nowhere else; a window message goes
// to the procedure of its window, if the window still exists.
LRESULT WINAPI DispatchMessageA(const MSG* msg)
{
    if (!msg)
        return 0;
    if (msg->message == WM_TIMER && msg->lParam != 0) {
        auto procedure = reinterpret_cast<TIMERPROC>(msg->lParam);
        std::shared_ptr<platform::ThreadQueue> queue = platform::CurrentQueue();
        if (queue && queue->HasTimer(msg->hwnd, msg->wParam, procedure))
            procedure(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
        return 0;
    }
    if (!msg->hwnd)
        return 0;
    WNDPROC procedure = platform::WindowProcedure(msg->hwnd);
    return procedure ? procedure(msg->hwnd, msg->message, msg->wParam, msg->lParam) : 0;
}
