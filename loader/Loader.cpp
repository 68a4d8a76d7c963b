#include "loader/Loader.h"

#include <utility>

#include "app/FileVersion.h"
#include "app/PathGetters.h"
#include "loader/ErrorRecord.h"
#include "loader/ErrorReporter.h"
#include "loader/LoaderConfig.h"
#include "net/SocketManager.h"
#include "platform/trace.h"
#include "platform/win_file.h"
#include "update/LoaderSession.h"

namespace {

constexpr int32_t MillisecondsPerStep = 1000;
constexpr int PathGetterPreSet = 4;

}  // namespace

CLoader::CLoader()
    : loaderThreadId(GetCurrentThreadId()),
      watchdogWake(CreateEventA(nullptr, TRUE, FALSE, nullptr))
{
}

void CLoader::Setup(HWND window)
{
    CManagerLock lock;
    notifyWindow = window;
    std::unique_ptr<CGetPathEx> getter(CreatePathGetter(PathGetterPreSet));
    getter->GetFilePath(targetFile);
    getter->GetFolder(targetFolder);
}

void CLoader::StartLoad()
{
    CManagerLock lock;
    if (session)
        return;
    session = std::make_unique<CLoaderSession>();
    session->owner = this;
    session->Load(targetFolder, targetFile);
    if (!watchdogThread) {
        watchdogRun = 1;
        watchdogThread = CreateThread(nullptr, 0, WatchdogProc, this, 0, nullptr);
    }
}

DWORD WINAPI WatchdogProc(LPVOID parameter)
{
    auto* loader = static_cast<CLoader*>(parameter);
    const int32_t steps = GetLoaderConfig()->loadTimeout / MillisecondsPerStep;
    if (!loader->watchdogRun)
        return 0;
    for (int32_t n = 1;; ++n) {
        WaitForSingleObject(loader->watchdogWake, WatchdogStepMs);
        if (!loader->watchdogRun)
            return 0;
        if (n > steps + 1)
            break;
    }
    loader->timeout = LoadTimeout::Raised;
    PostThreadMessageA(loader->loaderThreadId, WM_LOADER_TIMEOUT, 0, 0);
    WaitForSingleObject(loader->watchdogWake, TimeoutGraceMs);
    loader->HandOverTimeout();
    return 0;
}

bool CLoader::OnMessageTaken(const MSG& msg)
{
    TakeTimeout();
    return !msg.hwnd && msg.message == WM_LOADER_TIMEOUT;
}

// The time-out ends the run as a failure, unless the run succeeded after the
// watchdog had raised it.
void CLoader::TakeTimeout()
{
    const LoadTimeout state = timeout;
    if (state != LoadTimeout::Raised && state != LoadTimeout::HandedOver)
        return;
    const LoadTimeout previous = timeout.exchange(LoadTimeout::Taken);
    if (previous != LoadTimeout::Raised && previous != LoadTimeout::HandedOver)
        return;
    SetEvent(watchdogWake);
    if (!watchdogRun)
        return;
    CManagerLock lock;
    session.reset();
    OnLoaderFailed();
}

void CLoader::HandOverTimeout()
{
    WPARAM outcome;
    {
        std::lock_guard<std::mutex> lock(resultMutex);
        LoadTimeout raised = LoadTimeout::Raised;
        if (!watchdogRun || !timeout.compare_exchange_strong(raised, LoadTimeout::HandedOver))
            return;
        if (resultPosted)
            return;
        resultPosted = true;
        outcome = DownloaderInstalled() ? LOADER_RESULT_LAUNCH : LOADER_RESULT_QUIT;
        reportOwed = outcome == LOADER_RESULT_QUIT;
    }
    PostResult(outcome);
}

void CLoader::OnLoaderSucceeded()
{
    StopWatchdog();
    if (ClaimResult())
        PostResult(LOADER_RESULT_LAUNCH);
}

// A failed update still starts the installed downloader; with none
// installed the failure is reported and the dialog only closes. After the
// watchdog has told the dialog, only its report is left to send.
void CLoader::OnLoaderFailed()
{
    bool post = false;
    bool report = false;
    WPARAM outcome = LOADER_RESULT_LAUNCH;
    {
        std::lock_guard<std::mutex> lock(resultMutex);
        if (resultPosted) {
            report = reportOwed;
        } else {
            resultPosted = true;
            post = true;
            outcome = DownloaderInstalled() ? LOADER_RESULT_LAUNCH : LOADER_RESULT_QUIT;
            report = outcome == LOADER_RESULT_QUIT;
        }
        reportOwed = false;
    }
    if (report)
        ReportNoDownloader();
    if (post)
        PostResult(outcome);
}

bool CLoader::DownloaderInstalled() const
{
    if (_access(targetFile.c_str(), 0) == 0) {
        TraceLine(FormatText("[LIB] OnLoaderFailed::Old Version Exist (%s)", targetFile.c_str()));
        return true;
    }
    TraceLine(FormatText("[LIB] OnLoaderFailed::Old Version No Exist (%s)", targetFile.c_str()));
    return false;
}

void CLoader::ReportNoDownloader()
{
    ByteString installedVersion;
    if (!GetFileVersion(targetFile, installedVersion))
        installedVersion.clear();
    ReportErrorRecord(MakeErrorRecord(ErrorNoDownloader, installedVersion, ByteString()));
}

bool CLoader::ClaimResult()
{
    std::lock_guard<std::mutex> lock(resultMutex);
    return !std::exchange(resultPosted, true);
}

void CLoader::PostResult(WPARAM outcome)
{
    if (notifyWindow)
        PostMessageA(notifyWindow, WM_LOADER_RESULT, outcome, 0);
}

// Ends the watchdog's wait at once and waits for the thread; the forced end
// is a last resort for a watchdog that does not end in time.
void CLoader::StopWatchdog()
{
    watchdogRun = 0;
    if (!watchdogThread)
        return;
    SetEvent(watchdogWake);
    if (WaitForSingleObject(watchdogThread, WatchdogStopWaitMs) != WAIT_OBJECT_0) {
        TerminateThread(watchdogThread, 0);
        WaitForSingleObject(watchdogThread, WatchdogStopWaitMs);
    }
    CloseHandle(watchdogThread);
    watchdogThread = nullptr;
}

CLoader::~CLoader()
{
    StopWatchdog();
    {
        CManagerLock lock;
        session.reset();
    }
    CloseHandle(watchdogWake);
}
