#include "loader/Loader.h"

#include "app/FileVersion.h"
#include "app/PathGetters.h"
#include "loader/ErrorRecord.h"
#include "loader/ErrorReporter.h"
#include "loader/LoaderConfig.h"
#include "net/SocketManager.h"
#include "update/LoaderSession.h"

namespace {

constexpr int PathGetterPreSet = 4;

}  // namespace

CLoader::CLoader() : watch(std::make_shared<CRunWatch>(GetCurrentThreadId())) {}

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
    // The watchdog starts first: the run's first request may block this
    // thread in a name lookup already, inside Load.
    if (!watchdogThread)
        watchdogThread =
            watch->StartWatchdog(WatchdogDeadlinesFor(GetLoaderConfig()->loadTimeout), notifyWindow, targetFile);
    session = std::make_unique<CLoaderSession>();
    session->owner = this;
    session->swapGate = this;
    session->Load(targetFolder, targetFile);
}

bool CLoader::OnMessageTaken(const MSG& msg)
{
    if (watch->TakeTimeout())
        EndTimedOutRun();
    return !msg.hwnd && msg.message == WM_LOADER_TIMEOUT;
}

// The time-out ends the run as a failure; the watch lets it through only
// while the run has not succeeded.
void CLoader::EndTimedOutRun()
{
    CManagerLock lock;
    session.reset();
    OnLoaderFailed();
}

void CLoader::OnLoaderSucceeded()
{
    StopWatchdog();
    if (watch->ClaimResult())
        PostResult(LOADER_RESULT_LAUNCH);
}

// A failed update still starts the installed downloader; with none
// installed the failure is reported and the dialog only closes. After the
// watchdog has told the dialog, only its report is left to send.
void CLoader::OnLoaderFailed()
{
    const FailedRunResult result = watch->DecideFailure(targetFile);
    if (result.report)
        ReportNoDownloader();
    if (result.post)
        PostResult(result.outcome);
}

bool CLoader::BeginSwap() { return watch->BeginSwap(); }

void CLoader::EndSwap() { watch->EndSwap(); }

void CLoader::ReportNoDownloader()
{
    ByteString installedVersion;
    if (!GetFileVersion(targetFile, installedVersion))
        installedVersion.clear();
    ReportErrorRecord(MakeErrorRecord(ErrorNoDownloader, installedVersion, ByteString()));
}

void CLoader::PostResult(WPARAM outcome)
{
    if (notifyWindow)
        PostMessageA(notifyWindow, WM_LOADER_RESULT, outcome, 0);
}

// Ends the watchdog's waits at once and gives the thread a moment to end.
// One that does not is left to end by itself: it holds what it uses, and
// forcing it to end could cut it off inside a call that holds a lock.
void CLoader::StopWatchdog()
{
    watch->Stop();
    if (!watchdogThread)
        return;
    WaitForSingleObject(watchdogThread, WatchdogStopWaitMs);
    CloseHandle(watchdogThread);
    watchdogThread = nullptr;
}

CLoader::~CLoader()
{
    StopWatchdog();
    CManagerLock lock;
    session.reset();
}
