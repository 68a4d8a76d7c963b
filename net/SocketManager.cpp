#include "net/SocketManager.h"

#include <algorithm>
#include <cstdlib>

#include "net/QoSSocket.h"
#include "platform/win_sock.h"

namespace {

CSocketManager* g_socketManager = nullptr;

// Event numbers passed to SetTimer; thread timers get ids of the system's
// choosing, so these serve only as labels.
constexpr UINT_PTR SlowTimerEvent = 2;
constexpr UINT_PTR TickTimerEvent = 3;

// Windows Sockets 1.1, started once per process and cleaned up at exit.
// A library that offers another version is released again at once.
bool StartWindowsSockets()
{
    WSADATA data{};
    if (WSAStartup(MAKEWORD(1, 1), &data) != 0)
        return false;
    if (data.wVersion != MAKEWORD(1, 1)) {
        WSACleanup();
        return false;
    }
    std::atexit([] { WSACleanup(); });
    return true;
}

}  // namespace

CMutexEx::CMutexEx() { InitializeCriticalSection(&section); }
CMutexEx::~CMutexEx() { DeleteCriticalSection(&section); }
void CMutexEx::Lock() { EnterCriticalSection(&section); }
void CMutexEx::Unlock() { LeaveCriticalSection(&section); }

CSocketManager* CSocketManager::Instance()
{
    if (!g_socketManager)
        g_socketManager = new CSocketManager();
    return g_socketManager;
}

void CSocketManager::ReleaseInstance()
{
    // The pointer stays set while the manager is destroyed: the sockets it
    // deletes take the manager lock through Instance().
    delete g_socketManager;
    g_socketManager = nullptr;
}

CSocketManager::CSocketManager()
{
    static const bool socketsStarted = StartWindowsSockets();
    (void)socketsStarted;
    slowTimer = SetTimer(nullptr, SlowTimerEvent, SlowInterval, TimerProc);
    tickTimer = SetTimer(nullptr, TickTimerEvent, TickInterval, TimerProc);
}

CSocketManager::~CSocketManager()
{
    KillTimer(nullptr, tickTimer);
    KillTimer(nullptr, slowTimer);
    DeleteAll(activeSockets);
    DeleteAll(retiredSockets);
}

void CSocketManager::DeleteAll(std::vector<CQoSSocket*>& sockets)
{
    CManagerLock lock;
    while (!sockets.empty()) {
        CQoSSocket* socket = sockets.front();
        sockets.erase(sockets.begin());
        delete socket;
    }
}

void CALLBACK CSocketManager::TimerProc(HWND, UINT, UINT_PTR id, DWORD)
{
    if (g_socketManager && id != g_socketManager->slowTimer && id == g_socketManager->tickTimer)
        g_socketManager->OnTick();
}

void CSocketManager::Register(CQoSSocket* socket)
{
    socket->listener = this;
    socket->cookie = socket;
    activeSockets.push_back(socket);
}

bool CSocketManager::IsActive(const CQoSSocket* socket) const
{
    return std::find(activeSockets.begin(), activeSockets.end(), socket) != activeSockets.end();
}

void CSocketManager::Retire(CQoSSocket* socket)
{
    if (!socket || activeSockets.empty())
        return;
    CManagerLock lock;
    auto found = std::find(activeSockets.begin(), activeSockets.end(), socket);
    if (found == activeSockets.end())
        return;
    socket->owner = nullptr;
    socket->listener = nullptr;
    socket->cookie = nullptr;
    socket->DropReceived();
    activeSockets.erase(found);
    retiredSockets.push_back(socket);
}

void CSocketManager::OnTick()
{
    CManagerLock lock;
    // Newest registration first. A session's error handler may close sockets
    // (its own or others) or open new ones while the walk runs, so the walk
    // follows a copy of the list and skips what is no longer active: every
    // socket active at the start is visited at most once.
    const std::vector<CQoSSocket*> sockets(activeSockets);
    for (auto it = sockets.rbegin(); it != sockets.rend(); ++it) {
        if (IsActive(*it))
            TickSocket(*it);
    }
}

void CSocketManager::TickSocket(CQoSSocket* socket)
{
    // Re-arming makes the platform report again that data is waiting or
    // that the socket is writable, which resumes a socket that stopped for
    // lack of budget.
    socket->AsyncSelect(AllSocketEvents);
    const int timeout = socket->CheckTimeouts();
    if (timeout != 0) {
        socket->OnError(timeout);
        return;
    }
    socket->recvBudgetLeft = socket->recvBudget;
    socket->recvThisTick = 0;
    socket->sendBudgetLeft = socket->sendBudget;
    socket->sentThisTick = 0;
}

void CSocketManager::OnSocketAccept(void* cookie)
{
    if (cookie)
        static_cast<CQoSSocket*>(cookie)->OnAccepted();
}

void CSocketManager::OnSocketConnect(void* cookie)
{
    if (cookie)
        static_cast<CQoSSocket*>(cookie)->OnConnected();
}

void CSocketManager::OnSocketClose(void* cookie)
{
    if (!cookie)
        return;
    auto* socket = static_cast<CQoSSocket*>(cookie);
    INetStack* owner = socket->owner;
    Retire(socket);
    if (owner)
        owner->Close();
}

void CSocketManager::OnSocketReceive(void* cookie)
{
    if (cookie)
        static_cast<CQoSSocket*>(cookie)->OnReadable();
}

void CSocketManager::OnSocketSend(void* cookie)
{
    if (cookie)
        static_cast<CQoSSocket*>(cookie)->OnWritable();
}

void CSocketManager::OnSocketError(void* cookie, int code)
{
    if (cookie)
        static_cast<CQoSSocket*>(cookie)->OnError(code);
}
