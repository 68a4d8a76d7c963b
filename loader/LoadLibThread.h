#pragma once
// The loader thread: a thread of its own with a message loop, because the
// sockets of the update run report their events as window messages to the
// thread that created them. The holder starts and stops it and owns the
// loader that lives on it.
#include <atomic>
#include <cstdint>

#include "common/ByteString.h"
#include "platform/win_kernel.h"
#include "platform/win_user.h"

class CLoader;

// Set by the dialog to ask the loader thread to start the run; the loader
// thread clears it when it acts on it.
extern std::atomic<int32_t> g_bStartLoad;
// The loader thread's loop goes on while this is set.
extern std::atomic<int32_t> g_bLoaderRunning;

// How long the start waits for the loader thread to create its loader, and
// the stop for the thread to end.
constexpr DWORD LoaderStartWaitMs = 3000;
constexpr DWORD LoaderStopWaitMs = 3000;
// At shutdown, reports still on their way get at most this long to reach the
// report server before the reporter is destroyed.
constexpr DWORD ReportDeliveryLimitMs = 3000;
// Extra time the main thread allows the loader thread to notice that limit.
constexpr DWORD ReportReleaseMarginMs = 2000;

// Thread message to the loader thread: wakes it to deliver what the
// reporter still has, then destroy it there. What counts is the request
// flag, which the loader thread reads on every pass: a full queue that
// refuses the message loses nothing.
constexpr UINT WM_LOADER_RELEASE_REPORTER = WM_USER + 5002;

class CLoadLibThread {
public:
    CLoadLibThread() = default;
    CLoadLibThread(const CLoadLibThread&) = delete;
    CLoadLibThread& operator=(const CLoadLibThread&) = delete;
    // Stops the thread, then destroys the loader and the socket manager.
    virtual ~CLoadLibThread();

    // Starts the loader thread; false when it cannot be started.
    bool Start();
    // Waits for the loader thread to create its loader; null after the wait.
    CLoader* WaitForLoader();
    // Main thread: has the loader thread deliver pending reports (bounded)
    // and destroy the reporter; returns once it has, or the wait is over.
    void ReleaseReporter();
    // Main thread: ends the loader thread, by force if it does not end in
    // time; true when it has ended.
    bool StopThread();

    HANDLE thread = nullptr;
    HANDLE creationEvent = nullptr;  // signalled once the loader exists
    DWORD threadId = 0;
    std::atomic<CLoader*> loader{nullptr};  // owned; null until the loader thread made it
    // How long pending reports may take at shutdown; set before ReleaseReporter.
    DWORD reportDeliveryLimit = ReportDeliveryLimitMs;

private:
    friend unsigned WINAPI LoaderThreadProc(void* holder);

    void RunMessageLoop();
    bool HandleThreadMessage(const MSG& msg);
    void BeginReporterRelease();
    void ContinueReporterRelease();
    void FinishReporterRelease();

    // Set by ReleaseReporter, taken by the loader thread.
    std::atomic<bool> releaseRequested{false};
    // Signalled by the loader thread once the reporter is destroyed.
    HANDLE reporterReleased = nullptr;
    // Loader thread only: a release is waiting for reports to go out.
    bool releasingReporter = false;
    UINT_PTR releaseTimer = 0;
};

// Body of the loader thread (argument: the holder).
unsigned WINAPI LoaderThreadProc(void* holder);

// Main thread: starts the loader thread and sets the loader up with the
// window for its result. False when the configuration is incomplete or the
// loader could not be started in time.
bool StartLoader(HWND window);
// The holder, or null when the loader was never started.
CLoadLibThread* GetLoadLibThread();
// True when the holder exists and holds its loader.
bool IsLoaderReady();
// Copies the downloader's path from the loader; false without a loader.
bool GetLoaderTarget(ByteString& out);

// Shutdown, in this order: the error reporter (after a bounded chance for
// its pending reports), then the holder. False when the loader thread did
// not end and was left with what it uses.
void ShutdownErrorReporter();
bool ReleaseLoadLibThread();
