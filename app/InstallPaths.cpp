#include "app/InstallPaths.h"

#include <cstring>

#include "common/CodePageText.h"
#include "platform/win32.h"

namespace {
const char kInstallKey[] = "SoftWare\\Quillmere";
const char kDefaultPathValue[] = "DefaultPath";
const char kMakerFolder[] = "Quillmere\\";
const char kDownloaderFolder[] = "QuillmereDownLoaderNet\\";
const char kDownloaderFile[] = "QLGridDownloader.exe";

// Replaces the path in buffer by its expansion; false when that does not fit.
bool ExpandInPlace(char* buffer)
{
    char expanded[MAX_PATH];
    const DWORD length = ExpandEnvironmentStringsA(buffer, expanded, MAX_PATH);
    if (length == 0 || length > MAX_PATH)
        return false;
    std::memcpy(buffer, expanded, length);
    return true;
}

}  // namespace

bool ReadDefaultPath(char* buffer)
{
    HKEY key = nullptr;
    // The downloader is a 32-bit program: its installer writes the key in the
    // 32-bit view, which a 64-bit updater must name.
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kInstallKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_READ | KEY_WOW64_32KEY, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    DWORD type = REG_NONE;
    DWORD size = MAX_PATH;
    const LONG result =
        RegQueryValueExA(key, kDefaultPathValue, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    // Only a text value that fits with its terminator is a path: any other
    // type, or bytes that fill the buffer without a terminator, are not. An
    // expandable text (install paths often are) is a path once expanded.
    const bool text = type == REG_SZ || type == REG_EXPAND_SZ;
    if (result != ERROR_SUCCESS || !text || !std::memchr(buffer, '\0', MAX_PATH) ||
        (type == REG_EXPAND_SZ && !ExpandInPlace(buffer))) {
        buffer[0] = '\0';
        return false;
    }
    return true;
}

void GetInstallRoot(ByteString& out)
{
    char defaultPath[MAX_PATH] = {};
    if (ReadDefaultPath(defaultPath)) {
        out = ByteString(defaultPath) + "\\";
        return;
    }
    // The root of the system drive: the system directory cut after its first
    // backslash.
    char systemDirectory[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryA(systemDirectory, MAX_PATH);
    ByteString root = length < MAX_PATH ? systemDirectory : "";
    const size_t backslash = FindCharacter(root, "\\");
    if (backslash != ByteString::npos)
        root.resize(backslash + 1);
    out = root + kMakerFolder;
}

ByteString GetDownloaderPath()
{
    ByteString path;
    GetInstallRoot(path);
    return path + kDownloaderFolder + kDownloaderFile;
}
