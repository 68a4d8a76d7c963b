#include "loader/Loader.h"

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
      watchdogStop(CreateEventA(nullptr, TRUE, FALSE, nullptr))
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
        WaitForSingleObject(loader->watchdogStop, WatchdogStepMs);
        if (!loader->watchdogRun)
            return 0;
        if (n > steps + 1)
            break;
    }
    loader->timeoutRaised = true;
    PostThreadMessageA(loader->loaderThreadId, WM_LOADER_TIMEOUT, 0, 0);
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
    if (!timeoutRaised.exchange(false) || !watchdogRun)
        return;
    CManagerLock lock;
    session.reset();
    OnLoaderFailed();
}

void CLoader::OnLoaderSucceeded()
{
    StopWatchdog();
    PostResult(LOADER_RESULT_LAUNCH);
}

void CLoader::OnLoaderFailed()
{
    if (resultPosted)
        return;
    PostResult(FailedOutcome());
}

// A failed update still starts the installed downloader; with none
// installed the failure is reported and the dialog only closes.
WPARAM CLoader::FailedOutcome()
{
    if (_access(targetFile.c_str(), 0) == 0) {
        TraceLine(FormatText("[LIB] OnLoaderFailed::Old Version Exist (%s)", targetFile.c_str()));
        return LOADER_RESULT_LAUNCH;
    }
    TraceLine(FormatText("[LIB] OnLoaderFailed::Old Version No Exist (%s)", targetFile.c_str()));
    ByteString installedVersion;
    if (!GetFileVersion(targetFile, installedVersion))
        installedVersion.clear();
    ReportErrorRecord(MakeErrorRecord(ErrorNoDownloader, installedVersion, ByteString()));
    return LOADER_RESULT_QUIT;
}

void CLoader::PostResult(WPARAM outcome)
{
    if (resultPosted)
        return;
    resultPosted = true;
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
    SetEvent(watchdogStop);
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
    CloseHandle(watchdogStop);
}
