/*
 * Resolves handles to kernel objects to release or wait on them, and keeps the last error
 * separately for each thread, so a failure on one thread never overwrites another's.
 */
#include "platform/posix/internal/KernelObject.h"
#include "platform/win_kernel.h"

using platform::FromHandle;

namespace {
thread_local DWORD t_lastError = 0;
}

DWORD WINAPI GetLastError() { return t_lastError; }
void WINAPI SetLastError(DWORD error) { t_lastError = error; }

BOOL WINAPI CloseHandle(HANDLE handle)
{
    platform::KernelObject* object = FromHandle(handle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Gives up one reference, so an object behind two handles needs two calls.
    object->Release();
    return TRUE;
}

DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    platform::KernelObject* object = FromHandle(handle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return object->Wait(milliseconds);
}
