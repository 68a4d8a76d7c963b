#include "platform/posix/internal/ThreadQueue.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "platform/posix/internal/TerminationPoint.h"
#include "platform/posix/internal/ThreadRegistry.h"

namespace platform {
namespace {

// The epoll key of the wake descriptor; socket keys are never 0.
constexpr uint64_t kWakeKey = 0;

// Thread timer ids, process-wide; far above the small numbers callers pass
// (and that are ignored) so that the two are never confused.
std::atomic<UINT_PTR> g_nextThreadTimerId{0x10000};

}  // namespace

bool MessageFilter::Matches(HWND messageWindow, UINT message) const
{
    if (window && messageWindow != window)
        return false;
    if ((first == 0 && last == 0) || message == WM_QUIT)
        return true;
    return message >= first && message <= last;
}

ThreadQueue::ThreadQueue(DWORD ownerThreadId) : ownerThreadId_(ownerThreadId)
{
    epollFd_ = epoll_create1(EPOLL_CLOEXEC);
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epollFd_ < 0 || wakeFd_ < 0)
        return;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kWakeKey;
    if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &event) != 0) {
        close(wakeFd_);
        wakeFd_ = -1;
    }
}

ThreadQueue::~ThreadQueue()
{
    if (wakeFd_ >= 0)
        close(wakeFd_);
    if (epollFd_ >= 0)
        close(epollFd_);
}

bool ThreadQueue::Post(const MSG& message)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (posted_.size() >= kPostLimit)
            return false;
        posted_.push_back(message);
    }
    // The owner looks at its queue before it blocks, so it needs no wake-up
    // for what it posts itself.
    if (CurrentThreadId() != ownerThreadId_)
        Wake();
    return true;
}

bool ThreadQueue::TakePosted(const MessageFilter& filter, MSG& message, bool remove)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = posted_.begin(); it != posted_.end(); ++it) {
        if (filter.Matches(it->hwnd, it->message)) {
            message = *it;
            if (remove)
                posted_.erase(it);
            return true;
        }
    }
    return false;
}

UINT_PTR ThreadQueue::AddTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC procedure)
{
    const std::chrono::milliseconds interval(elapse);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (window) {
            for (auto& timer : timers_) {
                if (timer.window == window && timer.id == id) {
                    timer = Timer{window, id, procedure, interval, Clock::now() + interval};
                    return id;
                }
            }
        } else {
            id = g_nextThreadTimerId.fetch_add(1);
        }
        timers_.push_back(Timer{window, id, procedure, interval, Clock::now() + interval});
    }
    // An owner blocked in its wait must learn of the new deadline.
    if (CurrentThreadId() != ownerThreadId_)
        Wake();
    return id;
}

bool ThreadQueue::RemoveTimer(HWND window, UINT_PTR id)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->window == window && it->id == id) {
            timers_.erase(it);
            return true;
        }
    }
    return false;
}

void ThreadQueue::RemoveWindowTimers(HWND window)
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(timers_, [window](const Timer& timer) { return timer.window == window; });
}

bool ThreadQueue::HasTimer(HWND window, UINT_PTR id, TIMERPROC procedure)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& timer : timers_) {
        if (timer.window == window && timer.id == id && timer.procedure == procedure)
            return true;
    }
    return false;
}

bool ThreadQueue::TakeDueTimer(const MessageFilter& filter, MSG& message, bool remove)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const Clock::time_point now = Clock::now();
    Timer* chosen = nullptr;
    for (auto& timer : timers_) {
        if (timer.due <= now && filter.Matches(timer.window, WM_TIMER) &&
            (!chosen || timer.due < chosen->due))
            chosen = &timer;
    }
    if (!chosen)
        return false;
    // The timer keeps its rhythm: the next tick is the first whole interval
    // from its start that lies ahead, however late this one was taken.
    if (remove) {
        const auto missed = (now - chosen->due) / chosen->interval;
        chosen->due += chosen->interval * (missed + 1);
    }
    message = MSG{};
    message.hwnd = chosen->window;
    message.message = WM_TIMER;
    message.wParam = chosen->id;
    message.lParam = reinterpret_cast<LPARAM>(chosen->procedure);
    return true;
}

int ThreadQueue::MillisecondsToNextTimer(const MessageFilter& filter)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const Clock::time_point now = Clock::now();
    int64_t nearest = -1;
    for (const auto& timer : timers_) {
        if (!filter.Matches(timer.window, WM_TIMER))
            continue;
        // Rounded up: waking before the deadline would only wait again.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(timer.due - now).count();
        if (left < 0)
            left = 0;
        if (nearest < 0 || left < nearest)
            nearest = left;
    }
    return int(nearest);
}

bool ThreadQueue::WatchSocket(int fd, uint64_t key)
{
    epoll_event event{};
    event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
    event.data.u64 = key;
    if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event) == 0)
        return true;
    return errno == EEXIST && epoll_ctl(epollFd_, EPOLL_CTL_MOD, fd, &event) == 0;
}

void ThreadQueue::UnwatchSocket(int fd) { epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr); }

void ThreadQueue::RefusedSocket(uint64_t key)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (std::find(refusedSockets_.begin(), refusedSockets_.end(), key) == refusedSockets_.end())
        refusedSockets_.push_back(key);
}

void ThreadQueue::Wait(int timeoutMs, std::vector<uint64_t>& readySockets)
{
    // A socket refused a post is evaluated again as soon as the owner has
    // made room; no readiness change of its own may ever come.
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!refusedSockets_.empty() && posted_.size() < kPostLimit) {
            readySockets.insert(readySockets.end(), refusedSockets_.begin(), refusedSockets_.end());
            refusedSockets_.clear();
            timeoutMs = 0;
        }
    }
    epoll_event events[64];
    int count;
    {
        TerminationPoint terminationPoint;
        count = epoll_wait(epollFd_, events, 64, timeoutMs);
    }
    for (int i = 0; i < count; ++i) {
        if (events[i].data.u64 == kWakeKey)
            DrainWake();
        else
            readySockets.push_back(events[i].data.u64);
    }
}

void ThreadQueue::Wake()
{
    uint64_t one = 1;
    // Fails only when the counter is full, and then the owner wakes anyway.
    [[maybe_unused]] ssize_t written = write(wakeFd_, &one, sizeof one);
}

void ThreadQueue::DrainWake()
{
    uint64_t count;
    [[maybe_unused]] ssize_t read = ::read(wakeFd_, &count, sizeof count);
}

}  // namespace platform
