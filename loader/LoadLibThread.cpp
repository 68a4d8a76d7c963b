#include "loader/LoadLibThread.h"

#include <memory>

#include "loader/ErrorReporter.h"
#include "loader/Loader.h"
#include "loader/LoaderConfig.h"
#include "net/SocketManager.h"

std::atomic<int32_t> g_bStartLoad{0};
std::atomic<int32_t> g_bLoaderRunning{0};

namespace {

std::unique_ptr<CLoadLibThread> g_loadLibThread;

bool IsConfigurationComplete()
{
    const LoaderConfig* config = GetLoaderConfig();
    if (config->installFolder.empty() || config->fileName.empty() ||
        GetUpdateUrlList()->Count() == 0)
        return false;
    return !config->serverAddress.empty() && config->serverPort != 0;
}

}  // namespace

bool StartLoader(HWND window)
{
    if (!IsConfigurationComplete())
        return false;
    if (g_loadLibThread)
        return true;
    g_loadLibThread = std::make_unique<CLoadLibThread>();
    if (!g_loadLibThread->Start()) {
        g_loadLibThread.reset();
        return false;
    }
    CLoader* loader = g_loadLibThread->WaitForLoader();
    if (!loader)
        return false;
    loader->Setup(window);
    return true;
}

bool CLoadLibThread::Start()
{
    creationEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    reporterReleased = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    g_bLoaderRunning = 1;
    unsigned id = 0;
    thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, LoaderThreadProc, this, 0, &id));
    threadId = id;
    return thread != nullptr;
}

CLoader* CLoadLibThread::WaitForLoader()
{
    if (WaitForSingleObject(creationEvent, LoaderStartWaitMs) != WAIT_OBJECT_0)
        return nullptr;
    CloseHandle(creationEvent);
    creationEvent = nullptr;
    return loader;
}

unsigned WINAPI LoaderThreadProc(void* parameter)
{
    auto* holder = static_cast<CLoadLibThread*>(parameter);
    CSocketManager::Instance();
    {
        CManagerLock lock;
        holder->loader = new CLoader();
        SetEvent(holder->creationEvent);
    }
    holder->RunMessageLoop();
    // Nothing drives the reporter's connection once the loop is over.
    ReleaseErrorReporter();
    return 0;
}

// The start request, the watchdog's time-out and the reporter's release
// are flags seen at the next message; the socket manager's one-second tick
// makes sure one comes.
void CLoadLibThread::RunMessageLoop()
{
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        CLoader* current = loader;
        if (g_bStartLoad.exchange(0) && current)
            current->StartLoad();
        if (!g_bLoaderRunning)
            break;
        // The time-out goes first: a report it makes is then among those
        // that a release delivers.
        const bool loaderMessage = current && current->OnMessageTaken(msg);
        if (releaseRequested.exchange(false))
            BeginReporterRelease();
        if (!loaderMessage && !HandleThreadMessage(msg)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        if (releasingReporter)
            ContinueReporterRelease();
    }
}

bool CLoadLibThread::HandleThreadMessage(const MSG& msg)
{
    if (msg.hwnd)
        return false;
    if (msg.message == WM_LOADER_RELEASE_REPORTER)
        return true;
    if (msg.message == WM_TIMER && releaseTimer && msg.wParam == releaseTimer) {
        FinishReporterRelease();
        return true;
    }
    return false;
}

void CLoadLibThread::BeginReporterRelease()
{
    if (releasingReporter)
        return;
    releasingReporter = true;
    releaseTimer = SetTimer(nullptr, 0, reportDeliveryLimit, nullptr);
    ContinueReporterRelease();
}

void CLoadLibThread::ContinueReporterRelease()
{
    const CErrorReporter* reporter = FindErrorReporter();
    if (reporter && reporter->IsDelivering())
        return;
    FinishReporterRelease();
}

void CLoadLibThread::FinishReporterRelease()
{
    if (!releasingReporter)
        return;
    KillTimer(nullptr, releaseTimer);
    releaseTimer = 0;
    releasingReporter = false;
    ReleaseErrorReporter();
    SetEvent(reporterReleased);
}

void CLoadLibThread::ReleaseReporter()
{
    if (!thread || WaitForSingleObject(thread, 0) == WAIT_OBJECT_0)
        return;
    releaseRequested = true;
    PostThreadMessageA(threadId, WM_LOADER_RELEASE_REPORTER, 0, 0);
    WaitForSingleObject(reporterReleased, reportDeliveryLimit + ReportReleaseMarginMs);
}

// Asks the loop to end and waits for it; the forced end is the last resort
// for a thread that does not end in time, whose handle is then kept. True
// when the thread has ended.
bool CLoadLibThread::StopThread()
{
    g_bLoaderRunning = 0;
    if (!thread)
        return true;
    PostThreadMessageA(threadId, WM_QUIT, 0, 0);
    if (WaitForSingleObject(thread, LoaderStopWaitMs) != WAIT_OBJECT_0) {
        TerminateThread(thread, 0);
        return false;
    }
    CloseHandle(thread);
    thread = nullptr;
    return true;
}

// A thread that had to be ended by force may have left the manager lock
// held or been inside the loader, the reporter or a socket: what it used is
// left alone.
CLoadLibThread::~CLoadLibThread()
{
    if (!StopThread())
        return;
    delete loader.exchange(nullptr);
    CSocketManager::ReleaseInstance();
    if (creationEvent)
        CloseHandle(creationEvent);
    CloseHandle(reporterReleased);
}

CLoadLibThread* GetLoadLibThread() { return g_loadLibThread.get(); }

bool IsLoaderReady() { return g_loadLibThread && g_loadLibThread->loader; }

bool GetLoaderTarget(ByteString& out)
{
    const CLoader* current = g_loadLibThread ? g_loadLibThread->loader.load() : nullptr;
    if (!current)
        return false;
    out = current->targetFile;
    return true;
}

void ShutdownErrorReporter()
{
    if (g_loadLibThread)
        g_loadLibThread->ReleaseReporter();
    else
        ReleaseErrorReporter();
}

// A loader thread that does not end (stuck in a blocking call, such as a
// name lookup) still uses the holder: it is left, with all the thread uses,
// as the process ends right after.
bool ReleaseLoadLibThread()
{
    if (g_loadLibThread && !g_loadLibThread->StopThread()) {
        g_loadLibThread.release();
        return false;
    }
    g_loadLibThread.reset();
    return true;
}
