// window_watcher RECORD COMMAND-LINE...: starts the program of the command
// line (the rest of the watcher's own command line, as it stands) and
// records, until it has ended, every window of that process that is shown
// or made the foreground window, seen both ways Windows offers from outside:
// window-event hooks (EVENT_OBJECT_SHOW, EVENT_SYSTEM_FOREGROUND, out of
// context) and polling of IsWindowVisible and GetForegroundWindow (Wine 8
// delivers no out-of-context window events to another process; the polling
// sees a window shown for a few milliseconds). RECORD gets one line for each
// kind of sighting of a window; an empty file means the program never
// showed a window nor took the foreground. The exit code is the program's, or 200 when it could not be
// watched.
#include <windows.h>

#include <cstdio>
#include <set>
#include <string>
#include <utility>

namespace {

FILE* g_record = nullptr;
DWORD g_watched = 0;

// Each kind of sighting of a window is recorded once.
void Record(const char* how, HWND window)
{
    static std::set<std::pair<std::string, HWND>> seen;
    if (!seen.emplace(how, window).second)
        return;
    char className[128] = "";
    GetClassNameA(window, className, sizeof className);
    std::fprintf(g_record, "%s window=%p class=%s\n", how, static_cast<void*>(window), className);
    std::fflush(g_record);
}

bool OfWatchedProcess(HWND window)
{
    DWORD process = 0;
    return window && GetWindowThreadProcessId(window, &process) && process == g_watched;
}

// The hooks are for the watched process only.
void CALLBACK OnWinEvent(HWINEVENTHOOK, DWORD event, HWND window, LONG object, LONG child, DWORD, DWORD)
{
    if (object != OBJID_WINDOW || child != CHILDID_SELF)
        return;
    Record(event == EVENT_OBJECT_SHOW ? "shown (event)" : "foreground (event)", window);
}

BOOL CALLBACK CheckWindow(HWND window, LPARAM)
{
    if (OfWatchedProcess(window) && IsWindowVisible(window))
        Record("visible (poll)", window);
    return TRUE;
}

void Poll()
{
    EnumWindows(CheckWindow, 0);
    HWND foreground = GetForegroundWindow();
    if (OfWatchedProcess(foreground))
        Record("foreground (poll)", foreground);
}

// The watcher's command line after its first two tokens (its own name and
// RECORD), which must not hold quotes or blanks of their own beyond a quoted
// program name.
const wchar_t* ProgramCommandLine(const wchar_t* line)
{
    if (*line == L'"') {
        line = wcschr(line + 1, L'"');
        if (!line)
            return nullptr;
        ++line;
    }
    for (int token = 0; token < 2; ++token) {
        while (*line && *line != L' ' && *line != L'\t')
            ++line;
        while (*line == L' ' || *line == L'\t')
            ++line;
    }
    return *line ? line : nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
    const wchar_t* program = argc >= 3 ? ProgramCommandLine(GetCommandLineW()) : nullptr;
    if (!program) {
        std::fprintf(stderr, "usage: window_watcher RECORD COMMAND-LINE...\n");
        return 200;
    }
    g_record = std::fopen(argv[1], "w");
    if (!g_record)
        return 200;
    std::wstring commandLine = program;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // Suspended until the hooks for it are in place.
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                        &startup, &process)) {
        std::fprintf(stderr, "window_watcher: cannot start the program (error %lu)\n", GetLastError());
        return 200;
    }
    g_watched = process.dwProcessId;
    HWINEVENTHOOK shows = SetWinEventHook(EVENT_OBJECT_SHOW, EVENT_OBJECT_SHOW, nullptr, OnWinEvent, g_watched, 0,
                                          WINEVENT_OUTOFCONTEXT);
    HWINEVENTHOOK foregrounds = SetWinEventHook(EVENT_SYSTEM_FOREGROUND, EVENT_SYSTEM_FOREGROUND, nullptr,
                                                OnWinEvent, g_watched, 0, WINEVENT_OUTOFCONTEXT);
    if (!shows || !foregrounds) {
        TerminateProcess(process.hProcess, 200);
        return 200;
    }
    ResumeThread(process.hThread);
    // Hook events arrive as messages of this thread; between them, a poll
    // every millisecond.
    for (;;) {
        Poll();
        const DWORD woke = MsgWaitForMultipleObjects(1, &process.hProcess, FALSE, 1, QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&message);
        if (woke == WAIT_OBJECT_0)
            break;
    }
    DWORD exitCode = 200;
    GetExitCodeProcess(process.hProcess, &exitCode);
    UnhookWinEvent(shows);
    UnhookWinEvent(foregrounds);
    std::fclose(g_record);
    return static_cast<int>(exitCode);
}
