#pragma once
// The loader: lives on the loader thread, starts the update run, bounds it
// in time with a watchdog thread, and turns the run's outcome into the
// result message for the dialog.
#include <atomic>
#include <cstdint>
#include <memory>

#include "app/LoaderResult.h"
#include "common/ByteString.h"
#include "loader/LoaderSessionEventListener.h"
#include "platform/win_kernel.h"
#include "platform/win_user.h"

class CLoaderSession;

// Thread message from the watchdog to the loader thread: wakes it to take
// the time-out the watchdog has raised. The loader thread ends the run
// itself, between two messages, so that the run is never destroyed under a
// socket handler. What counts is the raised flag, which the loader thread
// reads on every pass: the message is only a wake-up, and a full queue that
// refuses it loses nothing.
constexpr UINT WM_LOADER_TIMEOUT = WM_USER + 5001;

// Watchdog steps are one second long; the run may last loadTimeout / 1000
// steps plus one more before it counts as timed out.
constexpr DWORD WatchdogStepMs = 1000;
// How long the loader waits for its watchdog to end when it stops it.
constexpr DWORD WatchdogStopWaitMs = 1000;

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
    // watchdog has raised the time-out. True for the watchdog's wake-up
    // message, which needs nothing more.
    bool OnMessageTaken(const MSG& msg);

    ByteString targetFile;    // full path of the downloader executable
    ByteString targetFolder;  // its folder, ending with a backslash
    std::unique_ptr<CLoaderSession> session;  // null when no run exists
    std::atomic<int32_t> watchdogRun{0};      // keeps the watchdog waiting
    HANDLE watchdogThread = nullptr;
    HWND notifyWindow = nullptr;  // receives WM_LOADER_RESULT; null until Setup

    const DWORD loaderThreadId;         // the thread the run belongs to
    HANDLE watchdogStop = nullptr;      // signalled to end the watchdog's wait at once
    std::atomic<bool> timeoutRaised{false};  // set by the watchdog when the run's time is up
    bool resultPosted = false;          // one result per loader reaches the dialog

private:
    void TakeTimeout();
    void StopWatchdog();
    // Decides the failed outcome; reports a failed run with no downloader.
    WPARAM FailedOutcome();
    void PostResult(WPARAM outcome);
};

// Body of the watchdog thread (argument: the loader).
DWORD WINAPI WatchdogProc(LPVOID loader);
