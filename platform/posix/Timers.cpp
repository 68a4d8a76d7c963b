// Timers: thread timers (no window) tick on the thread that set them; a
// window timer ticks on the window's thread.
#include <memory>

#include "platform/posix/internal/ThreadQueue.h"
#include "platform/posix/internal/ThreadRegistry.h"
#include "platform/posix/internal/WindowRegistry.h"
#include "platform/win_kernel.h"
#include "platform/win_user.h"

namespace {

// The queue the timers of window (or of the calling thread) live on.
std::shared_ptr<platform::ThreadQueue> TimerQueue(HWND window)
{
    if (!window)
        return platform::CurrentQueue();
    DWORD owner = platform::WindowOwnerThread(window);
    if (owner == 0) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    return platform::QueueOfThread(owner);
}

UINT ClampElapse(UINT elapse)
{
    if (elapse < USER_TIMER_MINIMUM)
        return USER_TIMER_MINIMUM;
    return elapse > USER_TIMER_MAXIMUM ? USER_TIMER_MAXIMUM : elapse;
}

}  // namespace

// A window timer needs a non-zero id; a thread timer's id is ignored and a
// new one returned.
UINT_PTR WINAPI SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc)
{
    if (window && id == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::shared_ptr<platform::ThreadQueue> queue = TimerQueue(window);
    if (!queue)
        return 0;
    return queue->AddTimer(window, id, ClampElapse(elapse), proc);
}

// A thread timer can be stopped only by the thread that set it.
BOOL WINAPI KillTimer(HWND window, UINT_PTR id)
{
    std::shared_ptr<platform::ThreadQueue> queue = TimerQueue(window);
    if (!queue || !queue->RemoveTimer(window, id)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}
