#pragma once
// Kernel objects: handles, last error, threads, events, critical sections,
// named mutexes, processes, module and directory queries, time.
#include "platform/win_types.h"

struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

// Last error: one value per thread, shared with WSAGetLastError.
DWORD WINAPI GetLastError();
void WINAPI SetLastError(DWORD error);

// Every handle below is closed with CloseHandle.
BOOL WINAPI CloseHandle(HANDLE handle);
DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds);

// Threads. The handle is signalled when the thread has ended; by then its
// message queue and windows are gone. Creation flags must be 0. Thread ids
// are unique, non-zero, and not reused while the thread lives.
typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID parameter);
HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES attributes, size_t stackSize,
                           LPTHREAD_START_ROUTINE start, LPVOID parameter,
                           DWORD creationFlags, LPDWORD threadId);
// The run-time library's thread start (returns the handle as an integer, 0 on failure).
uintptr_t _beginthreadex(void* security, unsigned stackSize,
                         unsigned(WINAPI* start)(void*), void* argument,
                         unsigned initFlag, unsigned* threadId);
// Takes effect only when the thread sleeps in Sleep or waits in GetMessageA
// (at once if it waits there now); see Threads.cpp for the limits.
BOOL WINAPI TerminateThread(HANDLE thread, DWORD exitCode);
BOOL WINAPI GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
DWORD WINAPI GetCurrentThreadId();
void WINAPI Sleep(DWORD milliseconds);
#define STILL_ACTIVE 259

// Events.
HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset,
                           BOOL initialState, LPCSTR name);
BOOL WINAPI SetEvent(HANDLE event);
BOOL WINAPI ResetEvent(HANDLE event);

// Critical sections: re-entrant for the owning thread.
struct CRITICAL_SECTION {
    void* impl;
};
typedef CRITICAL_SECTION* LPCRITICAL_SECTION;
void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION section);
void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION section);
void WINAPI EnterCriticalSection(LPCRITICAL_SECTION section);
void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION section);

// Named mutex: named objects live in the prefix, one prefix is one machine
// session. Released when the owning process ends, however it ends.
HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name);

UINT WINAPI SetErrorMode(UINT mode);

// Processes.
struct STARTUPINFOA {
    DWORD cb;
    LPSTR lpReserved;
    LPSTR lpDesktop;
    LPSTR lpTitle;
    DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput, hStdOutput, hStdError;
};
typedef STARTUPINFOA* LPSTARTUPINFOA;
struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};
typedef PROCESS_INFORMATION* LPPROCESS_INFORMATION;
BOOL WINAPI CreateProcessA(LPCSTR applicationName, LPSTR commandLine,
                           LPSECURITY_ATTRIBUTES processAttributes,
                           LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles,
                           DWORD creationFlags, LPVOID environment, LPCSTR currentDirectory,
                           LPSTARTUPINFOA startupInfo, LPPROCESS_INFORMATION processInformation);
// Returns once the child has started its program.
DWORD WINAPI WaitForInputIdle(HANDLE process, DWORD milliseconds);
// STILL_ACTIVE while the process runs, then its exit code.
BOOL WINAPI GetExitCodeProcess(HANDLE process, LPDWORD exitCode);

// Module and directories (Windows path texts).
DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);
HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName);
UINT WINAPI GetSystemDirectoryA(LPSTR buffer, UINT size);
DWORD WINAPI GetCurrentDirectoryA(DWORD size, LPSTR buffer);

// Environment strings: each %NAME% of source is replaced by the value of
// the environment variable NAME (a name not set stays as it is). Returns the
// characters of the result with its terminator; when that exceeds size,
// nothing is written and the same count tells the size needed; 0 on failure.
DWORD WINAPI ExpandEnvironmentStringsA(LPCSTR source, LPSTR destination, DWORD size);

// Time.
DWORD WINAPI GetTickCount();
LANGID WINAPI GetUserDefaultLangID();

// Code pages. The active code page here is UTF-8, which has no double-byte
// characters: no byte is the lead byte of one.
BOOL WINAPI IsDBCSLeadByte(BYTE testChar);
