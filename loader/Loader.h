#pragma once
// The loader: lives on the loader thread, starts the update run, bounds it
// in time with a watchdog thread, and turns the run's outcome into the
// result message for the dialog.
#include <memory>

#include "app/LoaderResult.h"
#include "common/ByteString.h"
#include "loader/LoaderSessionEventListener.h"
#include "loader/RunWatch.h"
#include "platform/win_kernel.h"
#include "platform/win_user.h"
#include "update/StagedInstall.h"

class CLoaderSession;

class CLoader : public ILoaderSessionEventListener, public IInstallSwapGate {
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
    bool BeginSwap() override;
    void EndSwap() override;
    ~CLoader() override;

    // Loader thread, for every message its loop takes: ends the run if the
    // watchdog has raised the time-out (or handed it over). True for the
    // watchdog's wake-up message, which needs nothing more.
    bool OnMessageTaken(const MSG& msg);

    ByteString targetFile;    // full path of the downloader executable
    ByteString targetFolder;  // its folder, ending with a backslash
    std::unique_ptr<CLoaderSession> session;  // null when no run exists
    HANDLE watchdogThread = nullptr;
    HWND notifyWindow = nullptr;  // receives WM_LOADER_RESULT; null until Setup
    // Shared with the watchdog thread: its run flag, the time-out, the result.
    const std::shared_ptr<CRunWatch> watch;

private:
    void EndTimedOutRun();
    void StopWatchdog();
    void ReportNoDownloader();
    void PostResult(WPARAM outcome);
};
