/*
 * Hands out thread ids and maps each registered id to its thread's message queue. An id is
 * reserved first, then adopted by the thread that will carry it, and forgotten when that thread
 * ends, by EndCurrentThread or else by the thread-local guard. The queue is made when its owner
 * first asks for it; other threads get null until then. One mutex guards both the map and the id
 * counter.
 */
#include "platform/posix/internal/ThreadRegistry.h"

#include <mutex>
#include <unordered_map>

#include "platform/posix/internal/ThreadQueue.h"
#include "platform/posix/internal/WindowRegistry.h"

namespace platform {
namespace {

class Registry {
public:
    DWORD Reserve()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        DWORD id;
        do {
            // 0 means "no id yet" in t_threadId; ids still registered are passed over once the
            // counter has wrapped.
            id = nextId_++;
        } while (id == 0 || threads_.count(id) != 0);
        threads_.emplace(id, nullptr);
        return id;
    }

    // The queue is handed back so that it is released outside the lock.
    std::shared_ptr<ThreadQueue> Forget(DWORD id)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = threads_.find(id);
        if (it == threads_.end())
            return nullptr;
        std::shared_ptr<ThreadQueue> queue = std::move(it->second);
        threads_.erase(it);
        return queue;
    }

    // Made only when make is set (its owner asks for it).
    std::shared_ptr<ThreadQueue> Queue(DWORD id, bool make)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = threads_.find(id);
        if (it == threads_.end())
            return nullptr;
        if (!it->second && make) {
            auto queue = std::make_shared<ThreadQueue>(id);
            // An unusable queue is not stored, so the owner's next call tries again.
            if (!queue->IsUsable())
                return nullptr;
            it->second = std::move(queue);
        }
        return it->second;
    }

private:
    std::mutex mutex_;
    std::unordered_map<DWORD, std::shared_ptr<ThreadQueue>> threads_;
    DWORD nextId_ = 1;
};

// Never destroyed: threads may still end while the process exits.
Registry& TheRegistry()
{
    static Registry* registry = new Registry;
    return *registry;
}

thread_local DWORD t_threadId = 0;

// Ends the thread's registration when the thread ends, however it ends.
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
    t_exitGuard.armed = true;
}

void ForgetThreadId(DWORD id)
{
    // Held until the windows are gone, though lookups of id already find no queue.
    std::shared_ptr<ThreadQueue> queue = TheRegistry().Forget(id);
    DestroyWindowsOfThread(id);
}

void EndCurrentThread()
{
    if (!t_exitGuard.armed)
        return;
    // Disarmed first, so that the guard does not forget the id again. t_threadId stays set, so
    // CurrentQueue returns null from here on.
    t_exitGuard.armed = false;
    ForgetThreadId(t_threadId);
}

std::shared_ptr<ThreadQueue> QueueOfThread(DWORD id) { return TheRegistry().Queue(id, false); }

std::shared_ptr<ThreadQueue> CurrentQueue() { return TheRegistry().Queue(CurrentThreadId(), true); }

}  // namespace platform
