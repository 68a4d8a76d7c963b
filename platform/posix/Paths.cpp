#include "platform/posix/Paths.h"

#include <cctype>
#include <cstdlib>

#include "platform/posix/win_kernel.h"

namespace platform {

std::string Prefix()
{
    const char* prefix = std::getenv("QLUPDATER_PREFIX");
    std::string result;
    if (prefix && *prefix) {
        result = prefix;
    } else {
        const char* home = std::getenv("HOME");
        result = std::string(home && *home ? home : "/tmp") + "/.qlupdater";
    }
    while (result.size() > 1 && result.back() == '/')
        result.pop_back();
    return result;
}

// Backslashes become slashes, by characters of the active code page: the
// second byte of a double-byte character stays as it is.
static std::string Slashes(std::string text)
{
    for (size_t at = 0; at < text.size(); ++at) {
        if (IsDBCSLeadByte(static_cast<BYTE>(text[at])) && at + 1 < text.size())
            ++at;
        else if (text[at] == '\\')
            text[at] = '/';
    }
    return text;
}

std::string ToHostPath(const std::string& windowsPath)
{
    const bool hasDrive = windowsPath.size() >= 2 && windowsPath[1] == ':' &&
                          std::isalpha(static_cast<unsigned char>(windowsPath[0]));
    if (!hasDrive)
        return Slashes(windowsPath);

    const char drive = static_cast<char>(std::tolower(static_cast<unsigned char>(windowsPath[0])));
    std::string rest = Slashes(windowsPath.substr(2));
    if (drive == 'z')
        return rest.empty() ? "/" : (rest[0] == '/' ? rest : "/" + rest);
    std::string base = Prefix() + "/drive_" + drive;
    if (rest.empty())
        return base;
    return rest[0] == '/' ? base + rest : base + "/" + rest;
}

std::string ToWindowsPath(const std::string& hostPath)
{
    std::string result = "Z:";
    for (char c : hostPath)
        result += (c == '/') ? '\\' : c;
    return result;
}

}  // namespace platform
