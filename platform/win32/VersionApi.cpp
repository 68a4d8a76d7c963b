// The version API, from the system folder's version.dll (SystemLibrary.h).
#include "platform/win32/SystemLibrary.h"

namespace {

constexpr const char kVersionDll[] = "version.dll";

}  // namespace

DWORD WINAPI GetFileVersionInfoSizeA(LPCSTR path, LPDWORD handle)
{
    static const auto real =
        platform::SystemFunction<decltype(GetFileVersionInfoSizeA)>(kVersionDll, "GetFileVersionInfoSizeA");
    return real ? real(path, handle) : 0;
}

BOOL WINAPI GetFileVersionInfoA(LPCSTR path, DWORD handle, DWORD length, LPVOID data)
{
    static const auto real =
        platform::SystemFunction<decltype(GetFileVersionInfoA)>(kVersionDll, "GetFileVersionInfoA");
    return real ? real(path, handle, length, data) : FALSE;
}

BOOL WINAPI VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* buffer, PUINT length)
{
    static const auto real = platform::SystemFunction<decltype(VerQueryValueA)>(kVersionDll, "VerQueryValueA");
    return real ? real(block, subBlock, buffer, length) : FALSE;
}
