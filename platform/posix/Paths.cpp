#include "platform/posix/Paths.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>
#include <sys/stat.h>

#include "platform/posix/internal/FolderNames.h"

#include "platform/posix/win_kernel.h"

namespace platform {

namespace {

bool Exists(const std::string& hostPath)
{
    struct stat info {};
    return lstat(hostPath.c_str(), &info) == 0;
}

// Windows drops the dots and spaces that end a name component: "a.txt." and
// "a.txt " name a.txt. A component of nothing but dots and spaces keeps
// them, so that no ".." comes of one.
std::string WithoutTrailingDotsAndSpaces(const std::string& path)
{
    std::string result;
    result.reserve(path.size());
    size_t start = 0;
    for (;;) {
        const size_t end = std::min(path.find('/', start), path.size());
        std::string_view component(path.data() + start, end - start);
        const size_t last = component.find_last_not_of(". ");
        if (last != std::string_view::npos)
            component = component.substr(0, last + 1);
        result += component;
        if (end == path.size())
            return result;
        result += '/';
        start = end + 1;
    }
}

std::string Joined(const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Windows compares names without regard to letter case: a component that
// does not exist as written takes the name of one that exists in another
// case, so that "qlgriddownloader.exe" opens or replaces
// QLGridDownloader.exe rather than standing beside it. A path that exists
// as written costs one lookup.
std::string MatchLetterCase(const std::string& path)
{
    if (path.empty() || Exists(path))
        return path;
    // The deepest folder of the path that exists as written.
    size_t slash = path.size();
    do {
        slash = slash == 0 ? std::string::npos : path.rfind('/', slash - 1);
    } while (slash != std::string::npos && slash != 0 && !Exists(path.substr(0, slash)));
    std::string resolved = slash == std::string::npos ? "" : slash == 0 ? "/" : path.substr(0, slash);
    size_t start = slash == std::string::npos ? 0 : slash + 1;
    for (;;) {
        const size_t end = std::min(path.find('/', start), path.size());
        const std::string name = path.substr(start, end - start);
        std::string joined = Joined(resolved, name);
        if (!name.empty() && name != "." && name != ".." && !Exists(joined)) {
            const std::string match = CaseFoldedName(resolved, name);
            if (match.empty())
                return joined + path.substr(end);  // nothing lies below a missing name
            joined = Joined(resolved, match);
        }
        if (end == path.size())
            return joined;
        resolved = joined + "/";
        start = end + 1;
    }
}

}  // namespace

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

static std::string MappedPath(const std::string& windowsPath)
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

std::string ToHostPath(const std::string& windowsPath)
{
    return MatchLetterCase(WithoutTrailingDotsAndSpaces(MappedPath(windowsPath)));
}

std::string ToWindowsPath(const std::string& hostPath)
{
    std::string result = "Z:";
    for (char c : hostPath)
        result += (c == '/') ? '\\' : c;
    return result;
}

}  // namespace platform
