#pragma once
// The asynchronous TCP socket. Its handle is non-blocking and message
// notified: every network event arrives as a window message at the hidden
// helper window of the thread that created the socket. One helper window
// serves all sockets of its thread through a table of slots; the socket in
// slot k is notified with message SOCKET_MESSAGE_BASE + k.
#include <cstdint>
#include <memory>

#include "common/ByteString.h"
#include "platform/win_sock.h"
#include "platform/win_user.h"

class CAsyncEventSocket;
class IQoSSocketEventListener;

constexpr UINT SOCKET_MESSAGE_BASE = WM_USER + 259;
// Read, write, out-of-band, accept, connect and close.
constexpr long AllSocketEvents = FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE;

class CAsyncEventSocketHelperWindow {
public:
    static constexpr int32_t InitialTableSize = 512;
    static constexpr int32_t TableGrowth = 512;
    static constexpr int32_t MaxTableSize = 47869;
    // The table grows once fewer than this many slots are free.
    static constexpr int32_t GrowthReserve = 10;

    CAsyncEventSocketHelperWindow();
    CAsyncEventSocketHelperWindow(const CAsyncEventSocketHelperWindow&) = delete;
    CAsyncEventSocketHelperWindow& operator=(const CAsyncEventSocketHelperWindow&) = delete;
    virtual ~CAsyncEventSocketHelperWindow();

    // Gives the socket a slot unless slotIndex already names one; returns 0
    // only when every slot of the largest table is taken.
    int AddSocket(CAsyncEventSocket* socket, int32_t& slotIndex);
    void FreeSlot(int32_t slot);

    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    HWND hwnd = nullptr;
    std::unique_ptr<CAsyncEventSocket*[]> socketTable;
    int32_t tableSize = 0;
    int32_t nextFree = 0;
    int32_t socketCount = 0;
    ByteString className;

private:
    void Grow();
    void OnSocketMessage(UINT message, WPARAM wParam, LPARAM lParam);
};

// One per thread that has created sockets; kept in a process-wide list that
// is read and changed only under the manager lock.
struct ThreadHelperEntry {
    std::unique_ptr<CAsyncEventSocketHelperWindow> window;
    int32_t refCount = 0;
    DWORD threadId = 0;
};

class CAsyncEventSocket {
public:
    CAsyncEventSocket() = default;
    CAsyncEventSocket(const CAsyncEventSocket&) = delete;
    CAsyncEventSocket& operator=(const CAsyncEventSocket&) = delete;
    virtual ~CAsyncEventSocket();

    // Takes a waiting connection from this listening socket into target,
    // which gets a table slot of the calling thread but no events yet.
    // 1 when a connection was taken.
    virtual int Accept(CAsyncEventSocket& target, sockaddr* address, int* addressLength);
    // Resets the connection (no graceful shutdown) and frees the handle and
    // the table slot; the socket stays attached to its thread.
    virtual void Close();
    // Starts a connect; 1 when it succeeded or is under way.
    virtual int Connect(const sockaddr* address, int addressLength);
    // Resolves host (a dotted IPv4 text is taken as is, anything else is
    // looked up by name, blocking) and starts the connect.
    virtual int Connect(const char* host, int port);
    virtual int Receive(void* buffer, int length, int flags);
    virtual int Send(const void* data, int length, int flags);

    // Notification handlers; this class does nothing on events.
    virtual void OnAccept(int error);
    virtual void OnClose(int error);
    virtual void OnConnect(int error);
    virtual void OnReceive(int error);
    virtual void OnSend(int error);

    // Makes the handle, attaches to the calling thread, takes a table slot,
    // selects all events and binds to any address. 1 on success; on failure
    // 0 with the reason in the last socket error.
    int Create();
    int Bind(const char* address, int port);
    int AsyncSelect(long events);
    int AttachToThread();
    void DetachFromThread();

    SOCKET handle = INVALID_SOCKET;
    int32_t slotIndex = -1;
    uint32_t eventMask = 0;
    ThreadHelperEntry* threadEntry = nullptr;
    IQoSSocketEventListener* listener = nullptr;
    void* cookie = nullptr;

private:
    HWND NotifyWindow() const;
    CAsyncEventSocketHelperWindow* HelperWindow() const;
    void CloseKeepingError();
};
