#pragma once
// Waiting on a condition with a Windows time-out (INFINITE or milliseconds).
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/win_types.h"

namespace platform {

// Waits until signalled() holds; WAIT_OBJECT_0, or WAIT_TIMEOUT when the
// time ran out first.
template <class Predicate>
DWORD WaitUntilSignalled(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
                         DWORD milliseconds, Predicate signalled)
{
    if (milliseconds == INFINITE) {
        changed.wait(lock, signalled);
        return WAIT_OBJECT_0;
    }
    return changed.wait_for(lock, std::chrono::milliseconds(milliseconds), signalled)
               ? WAIT_OBJECT_0
               : WAIT_TIMEOUT;
}

}  // namespace platform
