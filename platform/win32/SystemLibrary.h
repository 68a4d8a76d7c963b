#pragma once
// DLLs that are not among Windows' known DLLs, loaded from the system folder
// only: a DLL imported by name would be looked for beside the program first,
// where anyone who can write to that folder could put one of the same name.
// The program imports none of them; the functions it uses from them are
// defined in platform/win32 with the API's own signatures and call the
// system's through these.
#include "platform/win32/WindowsApi.h"

namespace platform {

// The DLL of that name from the system folder (loaded once, never freed), or
// null.
HMODULE SystemLibrary(const char* name);

// The function of that name in the system folder's DLL, or null (with the
// last error set).
template <class Function>
Function* SystemFunction(const char* library, const char* name)
{
    HMODULE module = SystemLibrary(library);
    if (!module)
        return nullptr;
    return reinterpret_cast<Function*>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

}  // namespace platform
