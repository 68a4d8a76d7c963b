// Environment strings with the Windows rules: %NAME% is replaced by the
// value of the environment variable NAME, whose name is compared without
// regard to case as on Windows (an exact match is preferred); a name that
// is not set, an empty name and a lone % stay as they are.
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "platform/win_kernel.h"

extern char** environ;

namespace {

const char* FindVariable(const std::string& name)
{
    if (const char* exact = std::getenv(name.c_str()))
        return exact;
    for (char** entry = environ; entry && *entry; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        if (equals && static_cast<size_t>(equals - *entry) == name.size() &&
            strncasecmp(*entry, name.c_str(), name.size()) == 0)
            return equals + 1;
    }
    return nullptr;
}

std::string Expand(const char* source)
{
    std::string expanded;
    const char* at = source;
    while (*at) {
        const char* open = std::strchr(at, '%');
        const char* close = open ? std::strchr(open + 1, '%') : nullptr;
        if (!close) {
            expanded += at;
            break;
        }
        expanded.append(at, open);
        const std::string name(open + 1, close);
        const char* value = name.empty() ? nullptr : FindVariable(name);
        if (value)
            expanded += value;
        else
            expanded.append(open, close + 1);
        at = close + 1;
    }
    return expanded;
}

}  // namespace

DWORD WINAPI ExpandEnvironmentStringsA(LPCSTR source, LPSTR destination, DWORD size)
{
    if (!source || (!destination && size > 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::string expanded = Expand(source);
    const DWORD needed = static_cast<DWORD>(expanded.size() + 1);
    if (needed <= size)
        std::memcpy(destination, expanded.c_str(), needed);
    return needed;
}
