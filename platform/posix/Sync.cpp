// Events and critical sections.
#include <condition_variable>
#include <mutex>

#include "platform/posix/internal/KernelObject.h"
#include "platform/posix/internal/TimedWait.h"
#include "platform/win_kernel.h"

namespace {

// An event: a manual-reset event stays signalled until reset; an auto-reset
// event lets one waiter through and resets itself.
class EventObject final : public platform::KernelObject {
public:
    EventObject(bool manualReset, bool signalled) : manualReset_(manualReset), signalled_(signalled) {}

    // The signal is consumed under the same mutex that guards Set and Reset, so one Set of an
    // auto-reset event lets a single waiter through.
    DWORD Wait(DWORD milliseconds) override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        DWORD result = platform::WaitUntilSignalled(changed_, lock, milliseconds,
                                                    [this] { return signalled_; });
        // A wait that times out leaves the state alone.
        if (result == WAIT_OBJECT_0 && !manualReset_)
            signalled_ = false;
        return result;
    }

    void Set()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        signalled_ = true;
        // Wakes all waiters for both kinds. With an auto-reset event the first to get the mutex
        // clears the signal, and the others find it false. Two calls to Set before a wait count as
        // one.
        changed_.notify_all();
    }

    void Reset()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        signalled_ = false;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    const bool manualReset_;
    bool signalled_;
};

EventObject* EventFromHandle(HANDLE handle)
{
    // The cast gives null for another kind of kernel object, which SetEvent and ResetEvent report
    // as ERROR_INVALID_HANDLE.
    return dynamic_cast<EventObject*>(platform::FromHandle(handle));
}

std::recursive_mutex* LockOf(LPCRITICAL_SECTION section)
{
    return static_cast<std::recursive_mutex*>(section->impl);
}

}  // namespace

// Events are private to the process: a name is accepted and not shared.
HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES /*attributes*/, BOOL manualReset,
                           BOOL initialState, LPCSTR /*name*/)
{
    // BOOL is an integer, so any nonzero value counts as true.
    return platform::ToHandle(new EventObject(manualReset != FALSE, initialState != FALSE));
}

BOOL WINAPI SetEvent(HANDLE handle)
{
    EventObject* event = EventFromHandle(handle);
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    event->Set();
    return TRUE;
}

BOOL WINAPI ResetEvent(HANDLE handle)
{
    EventObject* event = EventFromHandle(handle);
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    event->Reset();
    return TRUE;
}

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION section)
{
    // Recursive, since a thread may enter a critical section it already owns; each entry needs its
    // own leave.
    section->impl = new std::recursive_mutex;
}

void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION section)
{
    // No thread may still own the section, as destroying a locked mutex is undefined behaviour.
    delete LockOf(section);
    section->impl = nullptr;
}

// The section must be initialised and not yet deleted, because impl is used without a check.
void WINAPI EnterCriticalSection(LPCRITICAL_SECTION section) { LockOf(section)->lock(); }

void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION section) { LockOf(section)->unlock(); }
