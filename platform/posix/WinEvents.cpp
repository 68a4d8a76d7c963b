// Window-event hooks: the show and foreground events of the window manager,
// told to every hook whose range and process they fall in.
#include <mutex>
#include <vector>

#include "platform/posix/internal/WindowRegistry.h"
#include "platform/win_kernel.h"
#include "platform/win_user.h"

namespace {

struct Hook {
    uintptr_t id;
    DWORD eventMin;
    DWORD eventMax;
    WINEVENTPROC procedure;
};

class WinEventHooks {
public:
    HWINEVENTHOOK Add(DWORD eventMin, DWORD eventMax, WINEVENTPROC procedure)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hooks_.push_back(Hook{nextId_, eventMin, eventMax, procedure});
        return reinterpret_cast<HWINEVENTHOOK>(nextId_++);
    }
    bool Remove(HWINEVENTHOOK hook)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = hooks_.begin(); it != hooks_.end(); ++it) {
            if (it->id == reinterpret_cast<uintptr_t>(hook)) {
                hooks_.erase(it);
                return true;
            }
        }
        return false;
    }
    // The hooks are called outside the lock, so that one may unhook itself.
    void Raise(DWORD event, HWND window)
    {
        std::vector<Hook> called;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (const Hook& hook : hooks_)
                if (event >= hook.eventMin && event <= hook.eventMax)
                    called.push_back(hook);
        }
        for (const Hook& hook : called)
            hook.procedure(reinterpret_cast<HWINEVENTHOOK>(hook.id), event, window, OBJID_WINDOW, CHILDID_SELF,
                           GetCurrentThreadId(), GetTickCount());
    }

private:
    std::mutex mutex_;
    std::vector<Hook> hooks_;
    uintptr_t nextId_ = 1;
};

// Never destroyed: threads may still end while the process exits.
WinEventHooks& Hooks()
{
    static WinEventHooks* hooks = new WinEventHooks;
    return *hooks;
}

}  // namespace

namespace platform {

void RaiseWinEvent(DWORD event, HWND window) { Hooks().Raise(event, window); }

}  // namespace platform

HWINEVENTHOOK WINAPI SetWinEventHook(DWORD eventMin, DWORD eventMax, HMODULE module, WINEVENTPROC procedure,
                                     DWORD processId, DWORD threadId, DWORD flags)
{
    const bool thisProcess = processId == 0 || processId == GetCurrentProcessId();
    if (!procedure || module || flags != WINEVENT_OUTOFCONTEXT || threadId != 0 || !thisProcess ||
        eventMin > eventMax) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return Hooks().Add(eventMin, eventMax, procedure);
}

BOOL WINAPI UnhookWinEvent(HWINEVENTHOOK hook)
{
    if (Hooks().Remove(hook))
        return TRUE;
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}
