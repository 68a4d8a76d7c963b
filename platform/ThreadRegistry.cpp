/*
 * Hands out thread ids that are unique among the live threads of the process. A thread gets one on
 * its first CurrentThreadId call, or adopts one reserved beforehand; its exit guard returns the id
 * when it ends. One mutex protects the set of live ids and the counter.
 */
#include "platform/internal/ThreadRegistry.h"

#include <mutex>
#include <unordered_set>

namespace platform {
namespace {

class Registry {
public:
    DWORD Reserve()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        DWORD id;
        do {
            // After the highest value the counter wraps to 0, which means "no id yet" and is
            // skipped, as are ids still in use.
            id = nextId_++;
        } while (id == 0 || live_.count(id) != 0);
        live_.insert(id);
        return id;
    }

    void Forget(DWORD id)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        live_.erase(id);
    }

    bool IsLive(DWORD id)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return live_.count(id) != 0;
    }

private:
    std::mutex mutex_;
    std::unordered_set<DWORD> live_;
    DWORD nextId_ = 1;
};

// Never destroyed: threads may still end while the process exits.
Registry& TheRegistry()
{
    static Registry* registry = new Registry;
    return *registry;
}

thread_local DWORD t_threadId = 0;

// Gives the thread's id back when the thread ends, however it ends.
struct ThreadExitGuard {
    bool armed = false;
    ~ThreadExitGuard()
    {
        if (armed)
            ForgetThreadId(t_threadId);
    }
};
thread_local ThreadExitGuard t_exitGuard;

}  // namespace

DWORD CurrentThreadId()
{
    if (t_threadId == 0)
        AdoptThreadId(TheRegistry().Reserve());
    return t_threadId;
}

DWORD ReserveThreadId() { return TheRegistry().Reserve(); }

void AdoptThreadId(DWORD id)
{
    t_threadId = id;
    // Touching the guard also makes this thread construct it, so its destructor runs at thread
    // end.
    t_exitGuard.armed = true;
}

void ForgetThreadId(DWORD id) { TheRegistry().Forget(id); }

bool IsLiveThread(DWORD id) { return TheRegistry().IsLive(id); }

}  // namespace platform
