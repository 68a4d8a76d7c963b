#pragma once
// The loader: lives on the loader thread, starts the update run, bounds it
// in time with a watchdog thread, and turns the run's outcome into the
// result message for the dialog.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "app/LoaderResult.h"
#include "common/ByteString.h"
#include "loader/LoaderSessionEventListener.h"
#include "platform/win_kernel.h"
#include "platform/win_user.h"

class CLoaderSession;

// Thread message from the watchdog to the loader thread: wakes it to take
// the time-out the watchdog has raised. The loader thread ends the run
// itself, between two messages, so that the run is never destroyed under a
// socket handler. What counts is the raised time-out, which the loader
// thread reads on every pass: the message is only a wake-up, and a full
// queue that refuses it loses nothing.
constexpr UINT WM_LOADER_TIMEOUT = WM_USER + 5001;

// Watchdog steps are one second long; the run may last loadTimeout / 1000
// steps plus one more before it counts as timed out.
constexpr DWORD WatchdogStepMs = 1000;
// How long the loader waits for its watchdog to end when it stops it.
constexpr DWORD WatchdogStopWaitMs = 1000;
// How long the watchdog leaves a raised time-out to the loader thread. One
// that has not taken it by then is stuck in a blocking call (a name lookup
// can block far longer than a run may last): the watchdog then tells the
// dialog the failed run's outcome itself, so that the downloader still
// starts by the time limit.
constexpr DWORD TimeoutGraceMs = 2000;

// Where the run's time-out stands.
enum class LoadTimeout : int32_t {
    None,        // not raised
    Raised,      // raised by the watchdog, waiting for the loader thread
    Taken,       // taken by the loader thread
    HandedOver,  // not taken within the grace: the watchdog told the dialog
};

class CLoader : public ILoaderSessionEventListener {
public:
    // Constructed on the loader thread, which it remembers as its own.
    CLoader();
    CLoader(const CLoader&) = delete;
    CLoader& operator=(const CLoader&) = delete;

    // Main thread: the window for the result and the downloader's paths.
    void Setup(HWND window);
    // Loader thread: creates the run and starts the watchdog; a second call
    // while a run exists does nothing.
    void StartLoad();

    void OnLoaderSucceeded() override;
    void OnLoaderFailed() override;
    ~CLoader() override;

    // Loader thread, for every message its loop takes: ends the run if the
    // watchdog has raised the time-out (or handed it over). True for the
    // watchdog's wake-up message, which needs nothing more.
    bool OnMessageTaken(const MSG& msg);
    // Watchdog thread, when the grace is over: tells the dialog the failed
    // run's outcome if the loader thread has not taken the time-out. The
    // report of a run with no downloader is left to the loader thread, for
    // when it takes the time-out.
    void HandOverTimeout();

    ByteString targetFile;    // full path of the downloader executable
    ByteString targetFolder;  // its folder, ending with a backslash
    std::unique_ptr<CLoaderSession> session;  // null when no run exists
    std::atomic<int32_t> watchdogRun{0};      // keeps the watchdog waiting
    HANDLE watchdogThread = nullptr;
    HWND notifyWindow = nullptr;  // receives WM_LOADER_RESULT; null until Setup

    const DWORD loaderThreadId;  // the thread the run belongs to
    // Signalled to end the watchdog's waits at once: it is stopped, or the
    // loader thread has taken its time-out.
    HANDLE watchdogWake = nullptr;
    std::atomic<LoadTimeout> timeout{LoadTimeout::None};

private:
    void TakeTimeout();
    void StopWatchdog();
    // Whether the downloader is installed, which decides the failed outcome.
    bool DownloaderInstalled() const;
    void ReportNoDownloader();
    // True for the first caller only: one result per loader.
    bool ClaimResult();
    void PostResult(WPARAM outcome);

    // One result per loader reaches the dialog, from the loader thread or
    // from the watchdog; both decide under this lock.
    std::mutex resultMutex;
    bool resultPosted = false;
    bool reportOwed = false;  // handed over without downloader: the report is still to go
};

// Body of the watchdog thread (argument: the loader).
DWORD WINAPI WatchdogProc(LPVOID loader);
