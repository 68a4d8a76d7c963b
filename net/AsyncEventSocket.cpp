/*
 * Turns Winsock's window-message notifications into virtual calls on socket objects. Creating or
 * accepting a socket attaches it to its thread's reference-counted entry, which owns a hidden
 * window and a slot table; the slot fixes the message number the system posts for that socket.
 * WindowProc maps a message back to its slot, checks the handle and calls the matching handler, so
 * the thread has to pump messages for events to arrive. Close gives back the handle and the slot
 * but not the thread entry, which is deleted when its last socket detaches.
 */
#include "net/AsyncEventSocket.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <new>

#include "net/SocketManager.h"
#include "platform/trace.h"

// Too many sockets: the thread's helper window has no free slot left.
#ifndef WSAEMFILE
#define WSAEMFILE 10024
#endif

namespace {

// The process-wide list of thread entries, newest first. Nodes are made and
// freed only under the manager lock.
struct ThreadHelperNode {
    ThreadHelperNode* next;
    // Held by pointer, so its address stays valid for the sockets whose threadEntry refers to it.
    std::unique_ptr<ThreadHelperEntry> entry;
};
ThreadHelperNode* g_threadHelpers = nullptr;

constexpr int32_t IPv4AddressLength = 4;
constexpr int MaxPort = 65535;

}  // namespace

// ---------------------------------------------------------------------------
// Helper window

CAsyncEventSocketHelperWindow::CAsyncEventSocketHelperWindow()
    : socketTable(std::make_unique<CAsyncEventSocket*[]>(InitialTableSize)),
      tableSize(InitialTableSize)
{
    const auto seconds = static_cast<uint32_t>(std::time(nullptr));
    // Kept as a member because the destructor unregisters the class by the same name.
    className = FormatText("CAsyncEventSocket Helper Window(%d)", static_cast<int>(seconds));

    const HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = className.c_str();
    RegisterClassExA(&windowClass);

    hwnd = CreateWindowExA(0, className.c_str(), "CAsyncEventSocket Helper Window",
                           WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                           CW_USEDEFAULT, nullptr, nullptr, instance, nullptr);
    // WindowProc is static and finds its object through this pointer. Messages sent during
    // creation come before it is set, but they lie below SOCKET_MESSAGE_BASE and do not need it.
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

CAsyncEventSocketHelperWindow::~CAsyncEventSocketHelperWindow()
{
    socketTable.reset();
    // With size 0, a socket message handled during teardown matches no slot.
    tableSize = 0;
    socketCount = 0;
    DestroyWindow(hwnd);
    UnregisterClassA(className.c_str(), GetModuleHandleA(nullptr));
}

int CAsyncEventSocketHelperWindow::AddSocket(CAsyncEventSocket* socket, int32_t& slotIndex)
{
    if (tableSize == 0) {
        socketTable = std::make_unique<CAsyncEventSocket*[]>(InitialTableSize);
        tableSize = InitialTableSize;
    }
    if (slotIndex != -1)
        return 1;
    // With 512 slots the table grows when 502 are taken (512 - 10), so the 503rd socket already
    // gets its slot from a table of 1024.
    if (socketCount >= tableSize - GrowthReserve)
        Grow();
    // Circular search from nextFree: a freed slot is reused only once the
    // search has wrapped round.
    for (int32_t i = 0; i < tableSize; ++i) {
        const int32_t slot = (nextFree + i) % tableSize;
        if (!socketTable[slot]) {
            socketTable[slot] = socket;
            slotIndex = slot;
            ++socketCount;
            nextFree = (slot + 1) % tableSize;
            return 1;
        }
    }
    return 0;
}

// Slots keep their index, because each selected socket's message number is built from it. Sizes go
// 512, 1024 and so on up to 47616, then are capped at 47869: the last slot, 47868, gives message
// 1283 + 47868 = 49151 (0xBFFF), just below the range of registered messages. At the cap the table
// stays as it is and AddSocket fills what is left.
void CAsyncEventSocketHelperWindow::Grow()
{
    const int32_t newSize = std::min(tableSize + TableGrowth, MaxTableSize);
    if (newSize == tableSize)
        return;
    auto table = std::make_unique<CAsyncEventSocket*[]>(newSize);
    std::copy_n(socketTable.get(), tableSize, table.get());
    socketTable = std::move(table);
    tableSize = newSize;
}

// Ignores a slot that is out of range or already empty, so a repeated call cannot count
// socketCount down twice.
void CAsyncEventSocketHelperWindow::FreeSlot(int32_t slot)
{
    if (slot < 0 || slot >= tableSize || !socketTable[slot])
        return;
    socketTable[slot] = nullptr;
    --socketCount;
}

LRESULT CALLBACK CAsyncEventSocketHelperWindow::WindowProc(HWND window, UINT message,
                                                           WPARAM wParam, LPARAM lParam)
{
    if (message < SOCKET_MESSAGE_BASE)
        return DefWindowProcA(window, message, wParam, lParam);
    // A handler that fails must not end the thread's message loop.
    try {
        auto* helper = reinterpret_cast<CAsyncEventSocketHelperWindow*>(
            GetWindowLongPtrA(window, GWLP_USERDATA));
        if (helper && IsWindow(helper->hwnd))
            helper->OnSocketMessage(message, wParam, lParam);
    } catch (...) {
    }
    return 0;
}

void CAsyncEventSocketHelperWindow::OnSocketMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    const UINT slot = message - SOCKET_MESSAGE_BASE;
    if (slot >= static_cast<UINT>(tableSize))
        return;
    // The handle check drops notifications that were queued for a socket
    // that has since been closed, or whose slot now holds another socket.
    CAsyncEventSocket* socket = socketTable[slot];
    if (!socket || wParam == INVALID_SOCKET || wParam != socket->handle)
        return;

    int error = WSAGETSELECTERROR(lParam);
    switch (WSAGETSELECTEVENT(lParam)) {
    case FD_READ: {
        // An earlier receive may have taken the bytes this notification was posted for. With
        // nothing waiting and no error the handler is not called.
        u_long waiting = 0;
        if (ioctlsocket(socket->handle, FIONREAD, &waiting) != 0)
            error = WSAGetLastError();
        if (waiting != 0 || error != 0)
            socket->OnReceive(error);
        break;
    }
    case FD_WRITE:
        socket->OnSend(error);
        break;
    case FD_ACCEPT:
        socket->OnAccept(error);
        break;
    case FD_CONNECT:
        socket->OnConnect(error);
        break;
    case FD_CLOSE:
        socket->OnClose(error);
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------
// Socket

CAsyncEventSocket::~CAsyncEventSocket()
{
    // Close comes first because it frees the slot through the thread entry, which DetachFromThread
    // may delete along with its window.
    Close();
    DetachFromThread();
}

CAsyncEventSocketHelperWindow* CAsyncEventSocket::HelperWindow() const
{
    return threadEntry ? threadEntry->window.get() : nullptr;
}

HWND CAsyncEventSocket::NotifyWindow() const
{
    CAsyncEventSocketHelperWindow* window = HelperWindow();
    return window ? window->hwnd : nullptr;
}

// The order matters: attaching provides the helper window, the window provides the slot, and
// AsyncSelect builds the message number from that slot. A socket that is already open is refused,
// so its handle is not overwritten.
int CAsyncEventSocket::Create()
{
    if (handle != INVALID_SOCKET) {
        WSASetLastError(WSAEALREADY);
        return 0;
    }
    if (!AttachToThread()) {
        WSASetLastError(WSANOTINITIALISED);
        return 0;
    }
    const SOCKET created = socket(AF_INET, SOCK_STREAM, 0);
    if (created == INVALID_SOCKET)
        return 0;
    handle = created;
    if (!HelperWindow() || !HelperWindow()->AddSocket(this, slotIndex)) {
        Close();
        // Set after Close, whose own socket calls could replace the error the caller is to see.
        WSASetLastError(WSAEMFILE);
        return 0;
    }
    if (!AsyncSelect(AllSocketEvents) || !Bind(nullptr, 0)) {
        CloseKeepingError();
        return 0;
    }
    return 1;
}

// Reads the error before closing, since setsockopt and closesocket may change it.
void CAsyncEventSocket::CloseKeepingError()
{
    const int error = WSAGetLastError();
    Close();
    WSASetLastError(error);
}

// A null address means any local address, and port 0 lets the system choose one; Create uses both.
int CAsyncEventSocket::Bind(const char* address, int port)
{
    uint32_t ip = INADDR_ANY;
    if (address) {
        const unsigned long parsed = inet_addr(address);
        if (parsed == INADDR_NONE) {
            WSASetLastError(WSAEINVAL);
            return 0;
        }
        ip = static_cast<uint32_t>(parsed);
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(port));
    local.sin_addr.s_addr = ip;
    return bind(handle, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) == 0 ? 1 : 0;
}

// Needs a slot already taken: slot 3 is notified with SOCKET_MESSAGE_BASE + 3. Calling it again
// with the same events re-arms them, which CQoSSocket relies on after a send that would block.
int CAsyncEventSocket::AsyncSelect(long events)
{
    eventMask = static_cast<uint32_t>(events);
    const UINT message = SOCKET_MESSAGE_BASE + static_cast<UINT>(slotIndex);
    return WSAAsyncSelect(handle, NotifyWindow(), message, events) == 0 ? 1 : 0;
}

int CAsyncEventSocket::Connect(const sockaddr* address, int addressLength)
{
    if (connect(handle, address, addressLength) == 0)
        return 1;
    // Usual for a non-blocking handle: the attempt goes on and its result arrives later through
    // OnConnect.
    return WSAGetLastError() == WSAEWOULDBLOCK ? 1 : 0;
}

int CAsyncEventSocket::Connect(const char* host, int port)
{
    // A port outside 1..65535 cannot be connected to; taking it modulo
    // 65536 would reach some other service.
    if (!host || port <= 0 || port > MaxPort) {
        WSASetLastError(WSAEINVAL);
        return 0;
    }
    uint32_t ip = static_cast<uint32_t>(inet_addr(host));
    // Not a dotted address, so it is looked up as a name. Only the first IPv4 address returned is
    // used; the others are not tried if it fails.
    if (ip == INADDR_NONE) {
        const hostent* entry = gethostbyname(host);
        if (!entry || entry->h_addrtype != AF_INET || entry->h_length != IPv4AddressLength ||
            !entry->h_addr_list || !entry->h_addr_list[0]) {
            WSASetLastError(WSAEINVAL);
            return 0;
        }
        // The length check above guarantees the four bytes copied here. They are in network order
        // already, as sin_addr expects.
        std::memcpy(&ip, entry->h_addr_list[0], sizeof(ip));
    }
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<uint16_t>(port));
    target.sin_addr.s_addr = ip;
    return Connect(reinterpret_cast<const sockaddr*>(&target), sizeof(target));
}

int CAsyncEventSocket::Accept(CAsyncEventSocket& target, sockaddr* address, int* addressLength)
{
    const SOCKET accepted = accept(handle, address, addressLength);
    if (accepted == INVALID_SOCKET)
        return 0;
    if (!target.AttachToThread()) {
        // The target does not hold the handle yet, so its Close would not release it.
        closesocket(accepted);
        return 0;
    }
    target.handle = accepted;
    if (!target.HelperWindow()->AddSocket(&target, target.slotIndex)) {
        // From here the target owns the handle, and Close releases it; slotIndex is still -1, so
        // no slot is freed.
        target.Close();
        return 0;
    }
    return 1;
}

int CAsyncEventSocket::Receive(void* buffer, int length, int flags)
{
    return recv(handle, static_cast<char*>(buffer), length, flags);
}

int CAsyncEventSocket::Send(const void* data, int length, int flags)
{
    return send(handle, static_cast<const char*>(data), length, flags);
}

void CAsyncEventSocket::Close()
{
    if (handle == INVALID_SOCKET)
        return;
    // Linger on with time 0: closing resets the connection at once.
    const linger reset{1, 0};
    setsockopt(handle, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset), sizeof(reset));
    closesocket(handle);
    // Notifications still queued for this slot are dropped later by the handle check in
    // OnSocketMessage. The thread entry is kept, so a later Create on this object reuses it.
    if (CAsyncEventSocketHelperWindow* window = HelperWindow(); window && slotIndex != -1) {
        window->FreeSlot(slotIndex);
        slotIndex = -1;
    }
    handle = INVALID_SOCKET;
}

void CAsyncEventSocket::OnAccept(int) {}
void CAsyncEventSocket::OnClose(int) {}
void CAsyncEventSocket::OnConnect(int) {}
void CAsyncEventSocket::OnReceive(int) {}
void CAsyncEventSocket::OnSend(int) {}

// Finds the calling thread's entry or makes one, counting one reference per attached socket. An
// attached socket returns at once without counting again, so one DetachFromThread balances it. The
// helper window belongs to the thread that runs this, and its messages are handled there.
int CAsyncEventSocket::AttachToThread()
{
    if (threadEntry)
        return 1;
    try {
        CManagerLock lock;
        const DWORD threadId = GetCurrentThreadId();
        for (ThreadHelperNode* node = g_threadHelpers; node; node = node->next) {
            if (node->entry->threadId == threadId) {
                ++node->entry->refCount;
                threadEntry = node->entry.get();
                return 1;
            }
        }
        auto entry = std::make_unique<ThreadHelperEntry>();
        entry->window = std::make_unique<CAsyncEventSocketHelperWindow>();
        entry->refCount = 1;
        entry->threadId = threadId;
        // Taken before the move below empties entry.
        ThreadHelperEntry* attached = entry.get();
        // Linked last: if an allocation throws before this, the list is unchanged and the
        // half-made entry frees itself.
        g_threadHelpers = new ThreadHelperNode{g_threadHelpers, std::move(entry)};
        threadEntry = attached;
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

// Looks the entry up by the thread id stored in it, not by the calling thread.
void CAsyncEventSocket::DetachFromThread()
{
    if (!threadEntry)
        return;
    CManagerLock lock;
    // Points at the link leading to a node, so the head and a later node are unlinked the same
    // way.
    ThreadHelperNode** link = &g_threadHelpers;
    while (*link && (*link)->entry->threadId != threadEntry->threadId)
        link = &(*link)->next;
    ThreadHelperNode* node = *link;
    if (!node || --node->entry->refCount > 0)
        return;
    *link = node->next;
    // Deletes the entry too, and with it the helper window and its slot table.
    delete node;
}
