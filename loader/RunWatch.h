#pragma once
// What a loader shares with its watchdog thread, the thread that bounds the
// update run in time: the watchdog's run flag and wake-up, the run's
// time-out, and the one result per loader that reaches the dialog. The
// loader and the watchdog thread each hold it, so a watchdog that has not
// ended when its loader is destroyed still has all it uses, and touches
// nothing of the loader.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "common/ByteString.h"
#include "platform/win_kernel.h"
#include "platform/win_user.h"

// Thread message from the watchdog to the loader thread: wakes it to take
// the time-out the watchdog has raised. The loader thread ends the run
// itself, between two messages, so that the run is never destroyed under a
// socket handler. What counts is the raised time-out, which the loader
// thread reads on every pass: the message is only a wake-up, and a full
// queue that refuses it loses nothing.
constexpr UINT WM_LOADER_TIMEOUT = WM_USER + 5001;

// Watchdog steps are one second long; the run's limit is loadTimeout / 1000
// steps plus two more.
constexpr DWORD WatchdogStepMs = 1000;
// How long the loader waits for its watchdog to end when it stops it.
constexpr DWORD WatchdogStopWaitMs = 1000;
// How long the watchdog leaves a raised time-out to the loader thread. One
// that has not taken it by then is stuck in a blocking call (a name lookup
// can block far longer than a run may last): the watchdog then tells the
// dialog the failed run's outcome itself, so that the downloader still
// starts by the time limit.
constexpr DWORD TimeoutGraceMs = 2000;

// When the watchdog acts, in milliseconds after it started. The grace ends
// at the run's limit, so that the downloader starts by the limit whether the
// loader thread takes the time-out or not; a limit too short for the whole
// grace gives half of it to the grace.
struct WatchdogDeadlines {
    DWORD raiseMs;     // the time-out is raised for the loader thread
    DWORD handOverMs;  // the run's limit: the watchdog tells the dialog itself
};
WatchdogDeadlines WatchdogDeadlinesFor(int32_t loadTimeoutMs);

// Where the run's time-out stands.
enum class LoadTimeout : int32_t {
    None,        // not raised
    Raised,      // raised by the watchdog, waiting for the loader thread
    Taken,       // taken by the loader thread
    HandedOver,  // not taken within the grace: the watchdog told the dialog
};

// How a failed run ends, as the first to tell it decides.
struct FailedRunResult {
    bool post = false;  // tell the dialog the outcome
    WPARAM outcome = 0;
    bool report = false;  // report a failed run without downloader
};

class CRunWatch : public std::enable_shared_from_this<CRunWatch> {
public:
    explicit CRunWatch(DWORD loaderThreadId);
    ~CRunWatch();
    CRunWatch(const CRunWatch&) = delete;
    CRunWatch& operator=(const CRunWatch&) = delete;

    // Loader thread: starts the watchdog thread over a run with the given
    // deadlines, telling window the outcome for the downloader at targetFile
    // itself if it must. Null when the thread cannot start.
    HANDLE StartWatchdog(WatchdogDeadlines deadlines, HWND window, const ByteString& targetFile);
    // Ends the watchdog's waits at once; it then ends without acting.
    void Stop();

    // Loader thread, on every pass: true, once, when the watchdog has raised
    // the time-out (or handed it over) and the run is still watched, that is
    // when the run is to end now.
    bool TakeTimeout();

    // True for the first caller only.
    bool ClaimResult();

    // Loader thread, around the moves that replace the installed files.
    // BeginSwap is false when the dialog has been told the outcome already
    // (the downloader may be starting): the files are then left alone.
    // Otherwise a time-out handed over meanwhile waits for EndSwap, so the
    // downloader never starts while its files are being replaced.
    bool BeginSwap();
    void EndSwap();
    // A failed run: the result to tell, unless one was told already, and
    // whether to report it (also when the watchdog told the dialog).
    FailedRunResult DecideFailure(const ByteString& targetFile);

    std::atomic<int32_t> watchdogRun{0};  // keeps the watchdog waiting
    std::atomic<LoadTimeout> timeout{LoadTimeout::None};
    std::mutex resultMutex;  // the one result is decided under it

private:
    friend DWORD WINAPI WatchdogProc(LPVOID watch);
    void Watch();
    void HandOverTimeout();

    const DWORD loaderThreadId_;
    const HANDLE wake_;  // signalled to end the watchdog's waits
    // Set before the watchdog starts; read by it only.
    WatchdogDeadlines deadlines_{};
    HWND notifyWindow_ = nullptr;
    ByteString targetFile_;
    // Under resultMutex.
    bool resultPosted_ = false;
    bool reportOwed_ = false;  // handed over without downloader: the report is still to go
    bool swapping_ = false;    // between BeginSwap and EndSwap
    std::condition_variable swapEnded_;
};

// Body of the watchdog thread (argument: a heap-held std::shared_ptr to the
// watch, which the thread takes over).
DWORD WINAPI WatchdogProc(LPVOID watch);

// Whether the downloader at targetFile is installed, which decides a failed
// run's outcome.
bool IsDownloaderInstalled(const ByteString& targetFile);
