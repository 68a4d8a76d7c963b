#pragma once
// Running message loops in tests, with bounded waits.
#include <functional>

#include "platform/win_kernel.h"
#include "platform/win_user.h"

namespace platformtest {

constexpr DWORD kGenerousMs = 10000;

// Pumps the calling thread's messages until done() holds, WM_QUIT arrives
// or kGenerousMs have passed; returns done().
inline bool PumpUntil(const std::function<bool()>& done)
{
    UINT_PTR guard = SetTimer(nullptr, 0, kGenerousMs, nullptr);
    MSG msg;
    while (!done()) {
        if (GetMessageA(&msg, nullptr, 0, 0) <= 0)
            break;
        if (msg.message == WM_TIMER && msg.wParam == guard)
            break;
        DispatchMessageA(&msg);
    }
    KillTimer(nullptr, guard);
    return done();
}

// Takes the next message of the calling thread without dispatching it.
inline MSG NextMessage()
{
    MSG msg{};
    GetMessageA(&msg, nullptr, 0, 0);
    return msg;
}

// A thread with a message loop: it makes its queue, runs setUp, signals
// that it is ready, then dispatches every message until WM_QUIT; each thread
// message is handed to onThreadMessage first. The destructor posts WM_QUIT
// and waits.
class LoopThread {
public:
    LoopThread(std::function<void()> setUp, std::function<void(const MSG&)> onThreadMessage)
        : setUp_(std::move(setUp)), onThreadMessage_(std::move(onThreadMessage))
    {
        ready_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        thread_ = CreateThread(nullptr, 0, Main, this, 0, &id_);
        WaitForSingleObject(ready_, kGenerousMs);
    }
    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;
    ~LoopThread()
    {
        PostThreadMessageA(id_, WM_QUIT, 0, 0);
        WaitForSingleObject(thread_, kGenerousMs);
        CloseHandle(thread_);
        CloseHandle(ready_);
    }

    DWORD Id() const { return id_; }
    HANDLE Handle() const { return thread_; }

private:
    static DWORD WINAPI Main(LPVOID self)
    {
        auto* loop = static_cast<LoopThread*>(self);
        MSG msg;
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
        if (loop->setUp_)
            loop->setUp_();
        SetEvent(loop->ready_);
        while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
            if (!msg.hwnd && loop->onThreadMessage_)
                loop->onThreadMessage_(msg);
            DispatchMessageA(&msg);
        }
        return 0;
    }

    std::function<void()> setUp_;
    std::function<void(const MSG&)> onThreadMessage_;
    HANDLE ready_ = nullptr;
    HANDLE thread_ = nullptr;
    DWORD id_ = 0;
};

}  // namespace platformtest
