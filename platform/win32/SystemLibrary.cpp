#include "platform/win32/SystemLibrary.h"

#include <string>

namespace platform {

HMODULE SystemLibrary(const char* name)
{
    HMODULE module = LoadLibraryExA(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    // Windows Vista and 7 without their 2011 loader update do not know the
    // flag; the full path then names the same file.
    if (!module && GetLastError() == ERROR_INVALID_PARAMETER) {
        char folder[MAX_PATH];
        const UINT length = GetSystemDirectoryA(folder, MAX_PATH);
        if (length == 0 || length >= MAX_PATH)
            return nullptr;
        module = LoadLibraryExA((std::string(folder, length) + "\\" + name).c_str(), nullptr,
                                LOAD_WITH_ALTERED_SEARCH_PATH);
    }
    return module;
}

}  // namespace platform
