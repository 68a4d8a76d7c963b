// Queries about the running program and its user: its file name, the system
// directory, the current directory, the user's language and the error mode.
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "platform/posix/Paths.h"
#include "platform/win_kernel.h"

namespace {

std::atomic<UINT> g_errorMode{0};

// The text copied into a caller's buffer by the A functions that return the
// length written, or the size needed with its terminator when it does not fit.
DWORD CopyOut(const std::string& text, LPSTR buffer, DWORD size)
{
    if (!buffer || size <= text.size())
        return static_cast<DWORD>(text.size() + 1);
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<DWORD>(text.size());
}

struct LocaleLanguage {
    const char* locale;
    LANGID language;
};

const LocaleLanguage kLocaleLanguages[] = {
    {"en_US", 0x0409}, {"en_GB", 0x0809}, {"ko_KR", 0x0412}, {"ja_JP", 0x0411},
    {"zh_CN", 0x0804}, {"zh_TW", 0x0404}, {"de_DE", 0x0407}, {"fr_FR", 0x040C},
    {"es_ES", 0x0C0A}, {"ru_RU", 0x0419},
};

// The user's locale name as the environment gives it (LC_ALL, then
// LC_MESSAGES, then LANG), without encoding or modifier.
std::string UserLocale()
{
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) {
            std::string locale = value;
            return locale.substr(0, locale.find_first_of(".@"));
        }
    }
    return "C";
}

}  // namespace

DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size)
{
    if (module && module != GetModuleHandleA(nullptr)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    char hostPath[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", hostPath, sizeof hostPath - 1);
    if (length <= 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    const std::string path = platform::ToWindowsPath(std::string(hostPath, static_cast<size_t>(length)));
    if (!fileName || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // Too small a buffer gets the truncated path, terminated, as Windows does.
    const size_t copied = path.size() < size ? path.size() : size - 1;
    std::memcpy(fileName, path.data(), copied);
    fileName[copied] = '\0';
    if (copied < path.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    return static_cast<DWORD>(copied);
}

HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName)
{
    // The program's own image is the only module; its handle is any stable,
    // non-null value.
    static char imageMarker;
    if (moduleName) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<HMODULE>(&imageMarker);
}

UINT WINAPI GetSystemDirectoryA(LPSTR buffer, UINT size)
{
    return CopyOut("C:\\Windows\\system32", buffer, size);
}

DWORD WINAPI GetCurrentDirectoryA(DWORD size, LPSTR buffer)
{
    std::string hostPath(PATH_MAX, '\0');
    if (!getcwd(hostPath.data(), hostPath.size())) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    hostPath.resize(std::strlen(hostPath.c_str()));
    return CopyOut(platform::ToWindowsPath(hostPath), buffer, size);
}

LANGID WINAPI GetUserDefaultLangID()
{
    const std::string locale = UserLocale();
    for (const LocaleLanguage& entry : kLocaleLanguages)
        if (locale == entry.locale)
            return entry.language;
    // A locale outside the table counts by its language alone (de_AT is
    // German); anything else, and the C or POSIX locale, is US English.
    const std::string language = locale.substr(0, locale.find('_'));
    for (const LocaleLanguage& entry : kLocaleLanguages)
        if (language == std::string(entry.locale, 2))
            return entry.language;
    return 0x0409;
}

UINT WINAPI SetErrorMode(UINT mode)
{
    return g_errorMode.exchange(mode);
}
