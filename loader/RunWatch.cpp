#include "loader/RunWatch.h"

#include <algorithm>
#include <utility>

#include "app/LoaderResult.h"
#include "platform/trace.h"
#include "platform/win_file.h"

CRunWatch::CRunWatch(DWORD loaderThreadId)
    : loaderThreadId_(loaderThreadId), wake_(CreateEventA(nullptr, TRUE, FALSE, nullptr))
{
}

CRunWatch::~CRunWatch() { CloseHandle(wake_); }

WatchdogDeadlines WatchdogDeadlinesFor(int32_t loadTimeoutMs)
{
    const int64_t steps = std::max<int64_t>(loadTimeoutMs / static_cast<int32_t>(WatchdogStepMs) + 2, 1);
    const int64_t limit = steps * WatchdogStepMs;
    const int64_t grace = std::min<int64_t>(TimeoutGraceMs, limit / 2);
    return {static_cast<DWORD>(limit - grace), static_cast<DWORD>(limit)};
}

HANDLE CRunWatch::StartWatchdog(WatchdogDeadlines deadlines, HWND window, const ByteString& targetFile)
{
    deadlines_ = deadlines;
    notifyWindow_ = window;
    targetFile_ = targetFile;
    watchdogRun = 1;
    auto held = std::make_unique<std::shared_ptr<CRunWatch>>(shared_from_this());
    HANDLE thread = CreateThread(nullptr, 0, WatchdogProc, held.get(), 0, nullptr);
    if (thread)
        held.release();
    return thread;
}

void CRunWatch::Stop()
{
    watchdogRun = 0;
    // The flag is cleared first so that the woken thread sees it. The event is manual-reset and
    // stays set, so later waits return at once too.
    SetEvent(wake_);
}

DWORD WINAPI WatchdogProc(LPVOID parameter)
{
    const std::unique_ptr<std::shared_ptr<CRunWatch>> watch(
        static_cast<std::shared_ptr<CRunWatch>*>(parameter));
    (*watch)->Watch();
    return 0;
}

void CRunWatch::Watch()
{
    if (!watchdogRun)
        return;
    // Only Stop wakes this wait: the time-out is not raised yet.
    WaitForSingleObject(wake_, deadlines_.raiseMs);
    if (!watchdogRun)
        return;
    timeout = LoadTimeout::Raised;
    PostThreadMessageA(loaderThreadId_, WM_LOADER_TIMEOUT, 0, 0);
    WaitForSingleObject(wake_, deadlines_.handOverMs - deadlines_.raiseMs);
    HandOverTimeout();
}

// A time-out the loader thread has not taken within the grace: the dialog
// is told the failed run's outcome from here. The report of a run without
// downloader is left to the loader thread, for when it takes the time-out.
void CRunWatch::HandOverTimeout()
{
    WPARAM outcome;
    {
        std::unique_lock<std::mutex> lock(resultMutex);
        // The installed check below must not run halfway through a file swap. The wait releases
        // the mutex, so EndSwap can get in.
        swapEnded_.wait(lock, [this] { return !swapping_; });
        LoadTimeout raised = LoadTimeout::Raised;
        if (!watchdogRun || !timeout.compare_exchange_strong(raised, LoadTimeout::HandedOver))
            return;
        if (resultPosted_)
            return;
        resultPosted_ = true;
        outcome = IsDownloaderInstalled(targetFile_) ? LOADER_RESULT_LAUNCH : LOADER_RESULT_QUIT;
        reportOwed_ = outcome == LOADER_RESULT_QUIT;
    }
    if (notifyWindow_)
        PostMessageA(notifyWindow_, WM_LOADER_RESULT, outcome, 0);
}

bool CRunWatch::TakeTimeout()
{
    const LoadTimeout state = timeout;
    if (state != LoadTimeout::Raised && state != LoadTimeout::HandedOver)
        return false;
    // The watchdog may move Raised to HandedOver between the load and this exchange; either is
    // accepted, and the exchange lets one caller win.
    const LoadTimeout previous = timeout.exchange(LoadTimeout::Taken);
    if (previous != LoadTimeout::Raised && previous != LoadTimeout::HandedOver)
        return false;
    SetEvent(wake_);
    return watchdogRun != 0;
}

bool CRunWatch::ClaimResult()
{
    std::lock_guard<std::mutex> lock(resultMutex);
    return !std::exchange(resultPosted_, true);
}

bool CRunWatch::BeginSwap()
{
    std::lock_guard<std::mutex> lock(resultMutex);
    // Once the outcome is settled or handed over, a swap could contradict what the dialog was
    // told.
    if (resultPosted_ || timeout == LoadTimeout::HandedOver)
        return false;
    swapping_ = true;
    return true;
}

void CRunWatch::EndSwap()
{
    {
        std::lock_guard<std::mutex> lock(resultMutex);
        swapping_ = false;
    }
    swapEnded_.notify_all();
}

FailedRunResult CRunWatch::DecideFailure(const ByteString& targetFile)
{
    std::lock_guard<std::mutex> lock(resultMutex);
    FailedRunResult result;
    if (resultPosted_) {
        // Clearing the debt as it is read keeps a second failure from reporting again.
        result.report = std::exchange(reportOwed_, false);
        return result;
    }
    resultPosted_ = true;
    result.post = true;
    result.outcome = IsDownloaderInstalled(targetFile) ? LOADER_RESULT_LAUNCH : LOADER_RESULT_QUIT;
    result.report = result.outcome == LOADER_RESULT_QUIT;
    return result;
}

bool IsDownloaderInstalled(const ByteString& targetFile)
{
    if (_access(targetFile.c_str(), 0) == 0) {
        TraceLine(FormatText("[LIB] OnLoaderFailed::Old Version Exist (%s)", targetFile.c_str()));
        return true;
    }
    TraceLine(FormatText("[LIB] OnLoaderFailed::Old Version No Exist (%s)", targetFile.c_str()));
    return false;
}
