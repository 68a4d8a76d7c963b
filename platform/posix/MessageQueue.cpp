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

BOOL PostTo(DWORD threadId, const MSG& message)
{
    std::shared_ptr<platform::ThreadQueue> queue = platform::QueueOfThread(threadId);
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
// then takes the oldest posted message, else a due timer, else blocks until
// a post, a socket event or the next timer deadline. Messages for windows
// destroyed since they were posted are dropped here.
BOOL WINAPI GetMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax)
{
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    if (window && !IsWindow(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }
    std::shared_ptr<platform::ThreadQueue> queue = platform::CurrentQueue();
    if (!queue) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return -1;
    }
    const platform::MessageFilter filter{window, filterMin, filterMax};
    std::vector<uint64_t> readySockets;
    int timeoutMs = 0;
    for (;;) {
        readySockets.clear();
        queue->Wait(timeoutMs, readySockets);
        platform::DeliverSocketEvents(readySockets);
        while (queue->TakePosted(filter, *msg)) {
            if (!msg->hwnd || IsWindow(msg->hwnd))
                return msg->message == WM_QUIT ? FALSE : TRUE;
        }
        if (queue->TakeDueTimer(filter, *msg)) {
            msg->time = GetTickCount();
            return TRUE;
        }
        timeoutMs = queue->MillisecondsToNextTimer(filter);
    }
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
