#pragma once
// What the rest of the layer asks of the window manager.
#include "platform/win_user.h"

namespace platform {

// The thread that created the window, or 0 when it is not a window.
DWORD WindowOwnerThread(HWND window);
// The window's procedure, or null when it is not a window.
WNDPROC WindowProcedure(HWND window);
// A thread has ended: its windows are gone (no messages are sent).
void DestroyWindowsOfThread(DWORD threadId);
// Tells the window-event hooks that event happened to the window.
void RaiseWinEvent(DWORD event, HWND window);

}  // namespace platform
