#pragma once
// Whether the test program runs on the real Windows API under Wine. Wine
// differs from Windows' documented behaviour in places; a test that Wine
// fails for that reason is skipped under Wine, with the reason.
#include "platform/win_kernel.h"

namespace platformtest {

#if defined(_WIN32)
// Wine's ntdll exports wine_get_version; Windows' does not.
inline bool UnderWine()
{
    static const bool wine = [] {
        HMODULE ntdll = GetModuleHandleA("ntdll.dll");
        return ntdll && GetProcAddress(ntdll, "wine_get_version");
    }();
    return wine;
}
#else
inline bool UnderWine() { return false; }
#endif

}  // namespace platformtest
