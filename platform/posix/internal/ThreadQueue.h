#pragma once
// A thread's message queue. Posted messages wait in order; the thread's
// timers fall due on it; and one epoll instance is the only thing its owner
// blocks on: an eventfd that posts from other threads write to, the next
// timer deadline as the wait's time-out, and the sockets whose
// notifications go to this thread's windows (edge-triggered, so a socket
// whose state did not change never wakes the thread again).
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/win_user.h"

namespace platform {

// GetMessageA's choice: one window or all (null), one message range or all
// (0, 0). WM_QUIT passes every range.
struct MessageFilter {
    HWND window = nullptr;
    UINT first = 0;
    UINT last = 0;

    bool Matches(HWND messageWindow, UINT message) const;
};

class ThreadQueue {
public:
    explicit ThreadQueue(DWORD ownerThreadId);
    ~ThreadQueue();
    ThreadQueue(const ThreadQueue&) = delete;
    ThreadQueue& operator=(const ThreadQueue&) = delete;

    // False when the queue's descriptors could not be made.
    bool IsUsable() const { return epollFd_ >= 0 && wakeFd_ >= 0; }
    DWORD OwnerThreadId() const { return ownerThreadId_; }

    // Any thread. False when the queue holds kPostLimit messages already.
    bool Post(const MSG& message);
    static constexpr size_t kPostLimit = 10000;

    // Owner thread: the oldest posted message the filter lets through,
    // taken off the queue if remove is set.
    bool TakePosted(const MessageFilter& filter, MSG& message, bool remove);

    // Timers, from any thread; they fall due only on the owner thread. A
    // thread timer (no window) gets a new id; a window timer keeps its id
    // and replaces one of the same window and id.
    UINT_PTR AddTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC procedure);
    bool RemoveTimer(HWND window, UINT_PTR id);
    void RemoveWindowTimers(HWND window);
    bool HasTimer(HWND window, UINT_PTR id, TIMERPROC procedure);
    // Owner thread: the WM_TIMER of the timer longest due, if one is due.
    // If remove is set, ticks missed while the thread was busy collapse into
    // this one, and the next falls due at the next whole interval from the
    // timer's start.
    bool TakeDueTimer(const MessageFilter& filter, MSG& message, bool remove);
    // Milliseconds until the next timer the filter lets through falls due
    // (0 if one is due), or -1 when there is none.
    int MillisecondsToNextTimer(const MessageFilter& filter);

    // Sockets: their readiness wakes the owner, which gets the key back.
    bool WatchSocket(int fd, uint64_t key);
    void UnwatchSocket(int fd);

    // Any thread: Post refused a notification of the socket with this key.
    void RefusedSocket(uint64_t key);

    // Owner thread: waits up to timeoutMs (-1: no limit) for a post from
    // another thread or a socket event; collects the keys of the sockets
    // that reported, and of those refused a post, once the queue has room.
    void Wait(int timeoutMs, std::vector<uint64_t>& readySockets);

private:
    using Clock = std::chrono::steady_clock;
    struct Timer {
        HWND window;
        UINT_PTR id;
        TIMERPROC procedure;
        std::chrono::milliseconds interval;
        Clock::time_point due;
    };

    void Wake();
    void DrainWake();

    const DWORD ownerThreadId_;
    int epollFd_ = -1;
    int wakeFd_ = -1;
    std::mutex mutex_;
    std::deque<MSG> posted_;
    std::vector<uint64_t> refusedSockets_;
    std::vector<Timer> timers_;
};

}  // namespace platform
