#pragma once
// Window manager: per-thread message queues, windows with a window
// procedure and user data (none is ever drawn), thread timers.
#include "platform/win_types.h"

#define WM_NULL 0x0000
#define WM_DESTROY 0x0002
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_ICONERASEBKGND 0x0027
#define WM_QUERYDRAGICON 0x0037
#define WM_WINDOWPOSCHANGING 0x0046
#define WM_SETICON 0x0080
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_TIMER 0x0113
#define WM_USER 0x0400

#define IDOK 1
#define IDCANCEL 2
#define ICON_SMALL 0
#define ICON_BIG 1
#define SWP_SHOWWINDOW 0x0040
#define GWL_STYLE (-16)
#define GWLP_USERDATA (-21)
#define WS_VISIBLE 0x10000000L
#define WS_MINIMIZE 0x20000000L
#define WS_CLIPSIBLINGS 0x04000000L
#define WS_EX_APPWINDOW 0x00040000L
#define SM_CXICON 11
#define SM_CYICON 12
#define WS_OVERLAPPEDWINDOW 0x00CF0000L
#define CW_USEDEFAULT ((int)0x80000000)
#define USER_TIMER_MINIMUM 0x0000000A
#define USER_TIMER_MAXIMUM 0x7FFFFFFF
#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001
#define EVENT_SYSTEM_FOREGROUND 0x0003
#define EVENT_OBJECT_SHOW 0x8002
#define WINEVENT_OUTOFCONTEXT 0x0000
#define OBJID_WINDOW 0L
#define CHILDID_SELF 0L

// Errors of the window manager.
#define ERROR_INVALID_WINDOW_HANDLE 1400L
#define ERROR_CANNOT_FIND_WND_CLASS 1407L
#define ERROR_CLASS_ALREADY_EXISTS 1410L
#define ERROR_CLASS_DOES_NOT_EXIST 1411L
#define ERROR_CLASS_HAS_WINDOWS 1412L
#define ERROR_INVALID_INDEX 1413L
#define ERROR_INVALID_THREAD_ID 1444L
#define ERROR_NOT_ENOUGH_QUOTA 1816L

struct POINT {
    LONG x;
    LONG y;
};
struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
typedef MSG* LPMSG;

struct WINDOWPOS {
    HWND hwnd;
    HWND hwndInsertAfter;
    int x, y, cx, cy;
    UINT flags;
};

typedef LRESULT(CALLBACK* WNDPROC)(HWND, UINT, WPARAM, LPARAM);
typedef void(CALLBACK* TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);
typedef struct HWINEVENTHOOK__* HWINEVENTHOOK;
typedef void(CALLBACK* WINEVENTPROC)(HWINEVENTHOOK, DWORD, HWND, LONG, LONG, DWORD, DWORD);

struct WNDCLASSEXA {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
    HICON hIconSm;
};

// Messages. PostMessageA puts the message on the queue of the thread that
// created the window; PostThreadMessageA on the given thread's queue, which
// fails for a thread that has no queue yet: a thread gets its queue at its
// first call of a message, window or timer function (PeekMessageA makes it
// before others post to it).
BOOL WINAPI PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL WINAPI PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
// Calls the window procedure directly (same thread only in this system).
LRESULT WINAPI SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Blocks until a message is there; 0 for WM_QUIT, -1 on error, else non-zero.
BOOL WINAPI GetMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax);
// Does not block: non-zero when a message is there (taken off the queue with
// PM_REMOVE, left there with PM_NOREMOVE).
BOOL WINAPI PeekMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags);
BOOL WINAPI TranslateMessage(const MSG* msg);
LRESULT WINAPI DispatchMessageA(const MSG* msg);
void WINAPI PostQuitMessage(int exitCode);

// Windows.
ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* windowClass);
BOOL WINAPI UnregisterClassA(LPCSTR className, HINSTANCE instance);
HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style,
                            int x, int y, int width, int height, HWND parent, HMENU menu,
                            HINSTANCE instance, LPVOID param);
// Only by the thread that created the window; sends WM_DESTROY first.
BOOL WINAPI DestroyWindow(HWND window);
BOOL WINAPI IsWindow(HWND window);
LRESULT WINAPI DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Window longs: GWLP_USERDATA (pointer-sized) and GWL_STYLE; every window
// here is a top-level one, whose style always holds WS_CLIPSIBLINGS. The 32-bit forms
// store a sign-extended LONG and return the low 32 bits, as on 64-bit
// Windows: keep pointers with the Ptr forms.
LONG WINAPI SetWindowLongA(HWND window, int index, LONG value);
LONG WINAPI GetWindowLongA(HWND window, int index);
LONG_PTR WINAPI SetWindowLongPtrA(HWND window, int index, LONG_PTR value);
LONG_PTR WINAPI GetWindowLongPtrA(HWND window, int index);
BOOL WINAPI SetWindowTextA(HWND window, LPCSTR text);
DWORD WINAPI GetWindowThreadProcessId(HWND window, LPDWORD processId);
// A window is shown when its style gains WS_VISIBLE (at creation or through
// SetWindowLongA), as on Windows; a top-level window shown becomes the
// foreground window until it is destroyed or another one is shown.
BOOL WINAPI IsWindowVisible(HWND window);
HWND WINAPI GetForegroundWindow();

// Window events: EVENT_OBJECT_SHOW, then EVENT_SYSTEM_FOREGROUND, each time a
// window is shown. Only hooks for every process or for this one, without a
// module (WINEVENT_OUTOFCONTEXT); the procedure is called at once on the
// thread that showed the window.
HWINEVENTHOOK WINAPI SetWinEventHook(DWORD eventMin, DWORD eventMax, HMODULE module, WINEVENTPROC procedure,
                                     DWORD processId, DWORD threadId, DWORD flags);
BOOL WINAPI UnhookWinEvent(HWINEVENTHOOK hook);

// Thread timers: SetTimer(NULL, ...) returns a new id chosen by the system;
// ticks arrive on the creating thread only, at most one pending per timer.
UINT_PTR WINAPI SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc);
BOOL WINAPI KillTimer(HWND window, UINT_PTR id);

// A hidden window's geometry: the icon size, nothing else.
int WINAPI GetSystemMetrics(int index);

// The character after the one at text in the active code page: two bytes on
// for the lead byte of a double-byte character (unless its second byte is
// the terminator), one otherwise; text itself at the terminator.
LPSTR WINAPI CharNextA(LPCSTR text);
