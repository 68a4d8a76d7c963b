// Threads: start, wait, exit code, forced end; the calling thread's id;
// sleeping and the millisecond tick.
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/posix/internal/KernelObject.h"
#include "platform/posix/internal/TerminationPoint.h"
#include "platform/posix/internal/ThreadRegistry.h"
#include "platform/posix/internal/TimedWait.h"
#include "platform/win_kernel.h"

namespace {

// A thread's handle: signalled once the thread has ended; keeps the exit code.
class ThreadObject final : public platform::KernelObject {
public:
    DWORD Wait(DWORD milliseconds) override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return platform::WaitUntilSignalled(ended_, lock, milliseconds,
                                            [this] { return finished_; });
    }

    void SetThread(pthread_t thread)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        thread_ = thread;
    }

    // Called by the thread itself as it ends: with the code its function
    // returned, or without one when it was terminated.
    void Finish(const DWORD* returnedCode)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
        exitCode_ = returnedCode ? *returnedCode : terminateCode_;
        ended_.notify_all();
    }

    DWORD ExitCode()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return finished_ ? exitCode_ : STILL_ACTIVE;
    }

    // Asks a running thread to end at its next cancellation point. Holding
    // the lock keeps the thread from finishing (and its pthread_t from going
    // stale) while the request is made.
    bool Terminate(DWORD exitCode)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (finished_)
            return true;
        terminateCode_ = exitCode;
        return pthread_cancel(thread_) == 0;
    }

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    pthread_t thread_{};
    bool finished_ = false;
    DWORD exitCode_ = STILL_ACTIVE;
    DWORD terminateCode_ = 0;
};

ThreadObject* ThreadFromHandle(HANDLE handle)
{
    return dynamic_cast<ThreadObject*>(platform::FromHandle(handle));
}

struct StartPackage {
    ThreadObject* thread;  // holds a reference for the running thread
    DWORD id;
    std::function<DWORD()> body;
};

// Ends the thread's registration and signals the handle when the thread
// leaves its body, also when it is unwound by a cancellation, and drops the
// thread's reference. Once the handle is signalled, the thread's queue and
// windows are gone, as on Windows.
class FinishOnExit {
public:
    explicit FinishOnExit(ThreadObject* thread) : thread_(thread) {}
    FinishOnExit(const FinishOnExit&) = delete;
    FinishOnExit& operator=(const FinishOnExit&) = delete;
    ~FinishOnExit()
    {
        platform::EndCurrentThread();
        thread_->Finish(returned_ ? &exitCode_ : nullptr);
        thread_->Release();
    }

    void Returned(DWORD exitCode)
    {
        returned_ = true;
        exitCode_ = exitCode;
    }

private:
    ThreadObject* thread_;
    bool returned_ = false;
    DWORD exitCode_ = 0;
};

void* ThreadMain(void* argument)
{
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    std::unique_ptr<StartPackage> start(static_cast<StartPackage*>(argument));
    platform::AdoptThreadId(start->id);
    FinishOnExit finish(start->thread);
    finish.Returned(start->body());
    return nullptr;
}

bool SetStackSize(pthread_attr_t& attributes, size_t stackSize)
{
    if (stackSize == 0)
        return true;
    const size_t minimum = size_t(PTHREAD_STACK_MIN);
    size_t size = stackSize < minimum ? minimum : stackSize;
    return pthread_attr_setstacksize(&attributes, size) == 0;
}

HANDLE StartThread(std::function<DWORD()> body, size_t stackSize, DWORD* threadId)
{
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    if (!SetStackSize(attributes, stackSize)) {
        pthread_attr_destroy(&attributes);
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }

    auto* thread = new ThreadObject;  // the handle's reference
    thread->AddRef();                 // the running thread's reference
    DWORD id = platform::ReserveThreadId();
    auto start = std::make_unique<StartPackage>(StartPackage{thread, id, std::move(body)});
    pthread_t posixThread;
    int result = pthread_create(&posixThread, &attributes, ThreadMain, start.get());
    pthread_attr_destroy(&attributes);
    if (result != 0) {
        platform::ForgetThreadId(id);
        thread->Release();
        thread->Release();
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    start.release();  // the thread owns it now
    thread->SetThread(posixThread);
    if (threadId)
        *threadId = id;
    return platform::ToHandle(thread);
}

}  // namespace

// Creation flags (suspended start and the like) are not supported: only 0.
HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES /*attributes*/, size_t stackSize,
                           LPTHREAD_START_ROUTINE start, LPVOID parameter,
                           DWORD creationFlags, LPDWORD threadId)
{
    if (!start || creationFlags != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return StartThread([start, parameter] { return start(parameter); }, stackSize, threadId);
}

uintptr_t _beginthreadex(void* /*security*/, unsigned stackSize,
                         unsigned(WINAPI* start)(void*), void* argument,
                         unsigned initFlag, unsigned* threadId)
{
    if (!start || initFlag != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    DWORD id = 0;
    HANDLE thread = StartThread([start, argument] { return DWORD(start(argument)); },
                                stackSize, &id);
    if (thread && threadId)
        *threadId = id;
    return reinterpret_cast<uintptr_t>(thread);
}

// A last resort, as on Windows, and milder here: the thread is cancelled
// (pthread_cancel), which takes effect only at a termination point, that is
// when the thread sleeps in Sleep or waits in GetMessageA (at once if it
// waits there now). A thread busy elsewhere, or blocked in another call (a
// wait on a handle, a blocking socket call, a name lookup), goes on until
// it reaches one, and one that never does is never ended. Its stack is then
// unwound from that wait to the thread's start, so destructors run; a
// catch (...) on that path that does not rethrow ends the process. The
// handle is signalled with exitCode once the thread has ended.
BOOL WINAPI TerminateThread(HANDLE handle, DWORD exitCode)
{
    ThreadObject* thread = ThreadFromHandle(handle);
    if (!thread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return thread->Terminate(exitCode) ? TRUE : FALSE;
}

BOOL WINAPI GetExitCodeThread(HANDLE handle, LPDWORD exitCode)
{
    ThreadObject* thread = ThreadFromHandle(handle);
    if (!thread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!exitCode) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *exitCode = thread->ExitCode();
    return TRUE;
}

namespace platform {

TerminationPoint::TerminationPoint()
{
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &previousState_);
}

TerminationPoint::~TerminationPoint() { pthread_setcancelstate(previousState_, nullptr); }

}  // namespace platform

DWORD WINAPI GetCurrentThreadId() { return platform::CurrentThreadId(); }

DWORD WINAPI GetCurrentProcessId() { return DWORD(getpid()); }

void WINAPI Sleep(DWORD milliseconds)
{
    platform::TerminationPoint terminationPoint;
    if (milliseconds == 0) {
        pthread_testcancel();
        sched_yield();
        return;
    }
    if (milliseconds == INFINITE) {
        for (;;)
            pause();
    }
    timespec left{};
    left.tv_sec = time_t(milliseconds / 1000);
    left.tv_nsec = long(milliseconds % 1000) * 1000000L;
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// Milliseconds of the monotonic clock, wrapping at 2^32 like Windows' tick.
DWORD WINAPI GetTickCount()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t milliseconds = uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u;
    return DWORD(milliseconds);
}
