/*
 * Translates between Windows and host path texts by editing strings, without looking at the disk.
 * ToHostPath puts drives other than Z: below the folder that Prefix takes from the environment,
 * while ToWindowsPath puts everything on Z:, so a file below drive_c does not come back as a C:
 * path.
 */
#include "platform/posix/Paths.h"

#include <cctype>
#include <cstdlib>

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
    // A lone "/" is kept, so the root itself can be the prefix.
    while (result.size() > 1 && result.back() == '/')
        result.pop_back();
    return result;
}

static std::string Slashes(std::string text)
{
    for (char& c : text)
        if (c == '\\')
            c = '/';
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
    // "C:a.txt", without a slash, counts from the top of the drive: drive_c/a.txt.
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
