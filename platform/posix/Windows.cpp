// Window classes and windows: a procedure, user data and a style per
// window, owned by the thread that created it. A window is never drawn; it
// is shown (its style holds WS_VISIBLE) only when asked to, and then becomes
// the foreground window.
#include <unistd.h>

#include <cctype>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/posix/internal/ThreadQueue.h"
#include "platform/posix/internal/ThreadRegistry.h"
#include "platform/posix/internal/WindowRegistry.h"
#include "platform/win_kernel.h"
#include "platform/win_user.h"

namespace {

struct WindowClass {
    ATOM atom;
    WNDPROC procedure;
    int windows;  // windows of this class that exist
};

// A top-level window keeps WS_CLIPSIBLINGS whatever style it is given.
LONG TopLevelStyle(DWORD style) { return LONG(style | WS_CLIPSIBLINGS); }

bool Shows(LONG before, LONG after) { return (before & WS_VISIBLE) == 0 && (after & WS_VISIBLE) != 0; }

struct Window {
    WNDPROC procedure;
    DWORD ownerThreadId;
    std::string classKey;
    LONG_PTR userData = 0;
    LONG style = 0;
    bool destroying = false;
};

// Classes by case-folded name, windows by handle value. Handle values count
// up and are never reused, so a stale message can never reach a newer
// window.
class WindowManager {
public:
    ATOM RegisterClass(const std::string& name, WNDPROC procedure);
    bool UnregisterClass(LPCSTR name);
    HWND CreateWindow(LPCSTR className, DWORD style);
    void Erase(HWND window);
    void EraseThreadWindows(DWORD threadId);
    // The window has been shown: it is the foreground window now.
    void Shown(HWND window);
    HWND Foreground();

    // Runs change on the window under the lock; false when it is not a window.
    template <class Change>
    bool WithWindow(HWND window, Change change)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = windows_.find(reinterpret_cast<uintptr_t>(window));
        if (it == windows_.end())
            return false;
        change(it->second);
        return true;
    }

private:
    static std::string Key(const std::string& name);
    // The class named by text or by an atom (a "name" below 0x10000).
    std::unordered_map<std::string, WindowClass>::iterator FindClass(LPCSTR name);
    ATOM NextAtom();

    std::mutex mutex_;
    std::unordered_map<std::string, WindowClass> classes_;
    std::unordered_map<uintptr_t, Window> windows_;
    uintptr_t foreground_ = 0;
    uintptr_t nextWindow_ = 0x10000;
    ATOM nextAtom_ = 0xC000;
};

std::string WindowManager::Key(const std::string& name)
{
    std::string key = name;
    for (char& c : key)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

std::unordered_map<std::string, WindowClass>::iterator WindowManager::FindClass(LPCSTR name)
{
    auto value = reinterpret_cast<uintptr_t>(name);
    if (value >= 0x10000)
        return classes_.find(Key(name));
    for (auto it = classes_.begin(); it != classes_.end(); ++it) {
        if (it->second.atom == value)
            return it;
    }
    return classes_.end();
}

ATOM WindowManager::NextAtom()
{
    for (;;) {
        ATOM atom = nextAtom_;
        nextAtom_ = nextAtom_ == 0xFFFF ? 0xC000 : ATOM(nextAtom_ + 1);
        bool used = false;
        for (const auto& entry : classes_)
            used = used || entry.second.atom == atom;
        if (!used)
            return atom;
    }
}

ATOM WindowManager::RegisterClass(const std::string& name, WNDPROC procedure)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (classes_.size() >= 0x4000) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    std::string key = Key(name);
    if (classes_.count(key) != 0) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    ATOM atom = NextAtom();
    classes_.emplace(key, WindowClass{atom, procedure, 0});
    return atom;
}

bool WindowManager::UnregisterClass(LPCSTR name)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = FindClass(name);
    if (it == classes_.end()) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return false;
    }
    if (it->second.windows != 0) {
        SetLastError(ERROR_CLASS_HAS_WINDOWS);
        return false;
    }
    classes_.erase(it);
    return true;
}

HWND WindowManager::CreateWindow(LPCSTR className, DWORD style)
{
    const DWORD owner = platform::CurrentThreadId();
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = FindClass(className);
    if (it == classes_.end()) {
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
    }
    ++it->second.windows;
    uintptr_t value = nextWindow_;
    nextWindow_ += 4;
    windows_.emplace(value, Window{it->second.procedure, owner, it->first, 0, TopLevelStyle(style), false});
    return reinterpret_cast<HWND>(value);
}

void WindowManager::Erase(HWND window)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = windows_.find(reinterpret_cast<uintptr_t>(window));
    if (it == windows_.end())
        return;
    auto owningClass = classes_.find(it->second.classKey);
    if (owningClass != classes_.end())
        --owningClass->second.windows;
    if (foreground_ == it->first)
        foreground_ = 0;
    windows_.erase(it);
}

void WindowManager::Shown(HWND window)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (windows_.count(reinterpret_cast<uintptr_t>(window)) != 0)
        foreground_ = reinterpret_cast<uintptr_t>(window);
}

HWND WindowManager::Foreground()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return reinterpret_cast<HWND>(foreground_);
}

void WindowManager::EraseThreadWindows(DWORD threadId)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = windows_.begin(); it != windows_.end();) {
        if (it->second.ownerThreadId != threadId) {
            ++it;
            continue;
        }
        auto owningClass = classes_.find(it->second.classKey);
        if (owningClass != classes_.end())
            --owningClass->second.windows;
        if (foreground_ == it->first)
            foreground_ = 0;
        it = windows_.erase(it);
    }
}

// Never destroyed: threads may still end while the process exits.
WindowManager& Manager()
{
    static WindowManager* manager = new WindowManager;
    return *manager;
}

// A window shown is activated: the show event, then the foreground event.
void Show(HWND window)
{
    Manager().Shown(window);
    platform::RaiseWinEvent(EVENT_OBJECT_SHOW, window);
    platform::RaiseWinEvent(EVENT_SYSTEM_FOREGROUND, window);
}

bool FailInvalidWindow()
{
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
}

// The stored value of a window long, or false for an index not kept.
bool WindowLong(HWND window, int index, LONG_PTR& value)
{
    if (index != GWLP_USERDATA && index != GWL_STYLE) {
        SetLastError(ERROR_INVALID_INDEX);
        return false;
    }
    bool found = Manager().WithWindow(window, [&](Window& w) {
        value = index == GWLP_USERDATA ? w.userData : LONG_PTR(w.style);
    });
    return found || FailInvalidWindow();
}

// Stores value, handing back the previous one.
bool ExchangeWindowLong(HWND window, int index, LONG_PTR value, LONG_PTR& previous)
{
    if (index != GWLP_USERDATA && index != GWL_STYLE) {
        SetLastError(ERROR_INVALID_INDEX);
        return false;
    }
    bool shown = false;
    bool found = Manager().WithWindow(window, [&](Window& w) {
        if (index == GWLP_USERDATA) {
            previous = w.userData;
            w.userData = value;
        } else {
            previous = w.style;
            w.style = TopLevelStyle(DWORD(value));
            shown = Shows(LONG(previous), w.style);
        }
    });
    if (shown)
        Show(window);
    return found || FailInvalidWindow();
}

// The low 32 bits, as the 32-bit window-long calls return them.
LONG Low32(LONG_PTR value) { return LONG(uint32_t(uintptr_t(value))); }

}  // namespace

namespace platform {

DWORD WindowOwnerThread(HWND window)
{
    DWORD owner = 0;
    Manager().WithWindow(window, [&](Window& w) { owner = w.ownerThreadId; });
    return owner;
}

WNDPROC WindowProcedure(HWND window)
{
    WNDPROC procedure = nullptr;
    Manager().WithWindow(window, [&](Window& w) { procedure = w.procedure; });
    return procedure;
}

void DestroyWindowsOfThread(DWORD threadId) { Manager().EraseThreadWindows(threadId); }

}  // namespace platform

ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* windowClass)
{
    if (!windowClass || windowClass->cbSize != sizeof(WNDCLASSEXA) ||
        !windowClass->lpfnWndProc || !windowClass->lpszClassName ||
        reinterpret_cast<uintptr_t>(windowClass->lpszClassName) < 0x10000) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return Manager().RegisterClass(windowClass->lpszClassName, windowClass->lpfnWndProc);
}

BOOL WINAPI UnregisterClassA(LPCSTR className, HINSTANCE /*instance*/)
{
    if (!className) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return Manager().UnregisterClass(className) ? TRUE : FALSE;
}

// The window belongs to the calling thread, which gets its message queue
// now if it had none; no creation messages are sent. A style with
// WS_VISIBLE shows it at once. Title, parent, menu, position and size are
// not kept.
HWND WINAPI CreateWindowExA(DWORD /*exStyle*/, LPCSTR className, LPCSTR /*windowName*/, DWORD style,
                            int /*x*/, int /*y*/, int /*width*/, int /*height*/,
                            HWND /*parent*/, HMENU /*menu*/, HINSTANCE /*instance*/,
                            LPVOID /*param*/)
{
    if (!className) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!platform::CurrentQueue()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    HWND window = Manager().CreateWindow(className, style);
    if (window && Shows(0, LONG(style)))
        Show(window);
    return window;
}

// Only the owning thread may destroy a window. The procedure gets
// WM_DESTROY first (the window still exists then); the window's timers
// end with it, and messages still queued for it are dropped.
BOOL WINAPI DestroyWindow(HWND window)
{
    const DWORD caller = platform::CurrentThreadId();
    DWORD owner = 0;
    bool alreadyDestroying = false;
    bool found = Manager().WithWindow(window, [&](Window& w) {
        owner = w.ownerThreadId;
        alreadyDestroying = w.destroying;
        if (owner == caller)
            w.destroying = true;
    });
    if (!found || alreadyDestroying)
        return FailInvalidWindow();
    if (owner != caller) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    SendMessageA(window, WM_DESTROY, 0, 0);
    if (auto queue = platform::CurrentQueue())
        queue->RemoveWindowTimers(window);
    Manager().Erase(window);
    return TRUE;
}

BOOL WINAPI IsWindow(HWND window)
{
    return Manager().WithWindow(window, [](Window&) {}) ? TRUE : FALSE;
}

LRESULT WINAPI DefWindowProcA(HWND /*window*/, UINT /*message*/, WPARAM /*wParam*/,
                              LPARAM /*lParam*/)
{
    return 0;
}

// Calls the procedure directly, on the calling thread, whichever thread
// owns the window.
LRESULT WINAPI SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    WNDPROC procedure = platform::WindowProcedure(window);
    if (!procedure) {
        FailInvalidWindow();
        return 0;
    }
    return procedure(window, message, wParam, lParam);
}

LONG WINAPI SetWindowLongA(HWND window, int index, LONG value)
{
    LONG_PTR previous = 0;
    return ExchangeWindowLong(window, index, value, previous) ? Low32(previous) : 0;
}

LONG WINAPI GetWindowLongA(HWND window, int index)
{
    LONG_PTR value = 0;
    return WindowLong(window, index, value) ? Low32(value) : 0;
}

LONG_PTR WINAPI SetWindowLongPtrA(HWND window, int index, LONG_PTR value)
{
    LONG_PTR previous = 0;
    return ExchangeWindowLong(window, index, value, previous) ? previous : 0;
}

LONG_PTR WINAPI GetWindowLongPtrA(HWND window, int index)
{
    LONG_PTR value = 0;
    return WindowLong(window, index, value) ? value : 0;
}

// A hidden window shows no text: the text is not kept.
BOOL WINAPI SetWindowTextA(HWND window, LPCSTR /*text*/)
{
    if (IsWindow(window))
        return TRUE;
    FailInvalidWindow();
    return FALSE;
}

BOOL WINAPI IsWindowVisible(HWND window)
{
    LONG_PTR style = 0;
    return WindowLong(window, GWL_STYLE, style) && (style & WS_VISIBLE) != 0 ? TRUE : FALSE;
}

HWND WINAPI GetForegroundWindow() { return Manager().Foreground(); }

DWORD WINAPI GetWindowThreadProcessId(HWND window, LPDWORD processId)
{
    DWORD owner = platform::WindowOwnerThread(window);
    if (owner == 0) {
        FailInvalidWindow();
        return 0;
    }
    if (processId)
        *processId = DWORD(getpid());
    return owner;
}

int WINAPI GetSystemMetrics(int index)
{
    return index == SM_CXICON || index == SM_CYICON ? 32 : 0;
}
