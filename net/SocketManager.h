#pragma once
// The process-wide socket manager: the manager lock, the registry of all
// sockets (active and retired), and the one-second tick that re-arms
// notifications, enforces the connect and idle watches and refills the
// per-tick byte budgets. Every socket reports its events here first.
#include <vector>

#include "net/QoSSocketEventListener.h"
#include "platform/win_kernel.h"
#include "platform/win_user.h"

class CQoSSocket;

// A re-entrant lock: the thread that holds it may take it again.
class CMutexEx {
public:
    CMutexEx();
    CMutexEx(const CMutexEx&) = delete;
    CMutexEx& operator=(const CMutexEx&) = delete;
    virtual ~CMutexEx();

    void Lock();
    void Unlock();

private:
    CRITICAL_SECTION section;
};

class CSocketManager : public IQoSSocketEventListener {
public:
    // Milliseconds between two ticks; and of the second timer, whose ticks
    // have no effect.
    static constexpr UINT TickInterval = 1000;
    static constexpr UINT SlowInterval = 5000;

    // The instance, constructed on first use by the calling thread, whose
    // message loop then receives the ticks.
    static CSocketManager* Instance();
    // Deletes the instance (if any) and forgets it. Used at shutdown, after
    // the thread that drove the sockets has ended.
    static void ReleaseInstance();

    CSocketManager();
    CSocketManager(const CSocketManager&) = delete;
    CSocketManager& operator=(const CSocketManager&) = delete;

    // Takes ownership of the socket and becomes its listener. Runs under the
    // manager lock held by the caller of the session's open.
    void Register(CQoSSocket* socket);
    // Moves an active socket to the retired list: it gets no more ticks and
    // no more events, its received bytes are dropped, and it is freed with
    // the manager.
    void Retire(CQoSSocket* socket);
    void OnTick();

    void OnSocketAccept(void* cookie) override;
    void OnSocketConnect(void* cookie) override;
    void OnSocketClose(void* cookie) override;
    void OnSocketReceive(void* cookie) override;
    void OnSocketSend(void* cookie) override;
    void OnSocketError(void* cookie, int code) override;
    virtual ~CSocketManager();

    std::vector<CQoSSocket*> activeSockets;   // owned, in order of registration
    std::vector<CQoSSocket*> retiredSockets;  // owned, in order of retirement
    CMutexEx mutex;                           // the manager lock
    UINT_PTR slowTimer = 0;
    UINT_PTR tickTimer = 0;

private:
    static void CALLBACK TimerProc(HWND window, UINT message, UINT_PTR id, DWORD time);
    void TickSocket(CQoSSocket* socket);
    bool IsActive(const CQoSSocket* socket) const;
    static void DeleteAll(std::vector<CQoSSocket*>& sockets);
};

// Holds the manager lock for its lifetime: obtains the manager through
// Instance() to take the lock and again to release it.
class CManagerLock {
public:
    CManagerLock() { CSocketManager::Instance()->mutex.Lock(); }
    CManagerLock(const CManagerLock&) = delete;
    CManagerLock& operator=(const CManagerLock&) = delete;
    ~CManagerLock() { CSocketManager::Instance()->mutex.Unlock(); }
};
