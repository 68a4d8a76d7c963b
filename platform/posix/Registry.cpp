// The registry store: one folder per key below $QLUPDATER_PREFIX/registry,
// one file per value holding its type (4 bytes, little-endian) and its data.
// Key and value names compare without regard to case, so the file names are
// lower-cased; anything but letters, digits, '-' and '_' is written as %XX.
#include "platform/win_registry.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/posix/Paths.h"
#include "platform/posix/win_kernel.h"

namespace {

struct RegistryKey {
    std::string folder;  // host folder of the key
    REGSAM access;       // the rights it was opened with
};

// Keys handed out and not yet closed; a handle is checked against it.
std::mutex g_keysLock;
std::set<RegistryKey*> g_openKeys;

std::string EscapeName(const std::string& name)
{
    static const char hex[] = "0123456789abcdef";
    std::string result;
    for (unsigned char c : name) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<unsigned char>(c - 'A' + 'a');
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
            result += static_cast<char>(c);
        } else {
            result += '%';
            result += hex[c >> 4];
            result += hex[c & 0x0F];
        }
    }
    return result;
}

bool HiveFolder(HKEY key, std::string& folder)
{
    const char* hive = nullptr;
    if (key == HKEY_LOCAL_MACHINE)
        hive = "machine";
    else if (key == HKEY_CURRENT_USER)
        hive = "user";
    else if (key == HKEY_CLASSES_ROOT)
        hive = "classes";
    if (!hive)
        return false;
    folder = platform::Prefix() + "/registry/" + hive;
    return true;
}

// The host folder of an open or predefined key, if the handle carries the
// rights needed (a predefined key carries them all).
LONG KeyFolder(HKEY key, REGSAM needed, std::string& folder)
{
    if (HiveFolder(key, folder))
        return ERROR_SUCCESS;
    std::lock_guard<std::mutex> lock(g_keysLock);
    RegistryKey* open = reinterpret_cast<RegistryKey*>(key);
    if (g_openKeys.count(open) == 0)
        return ERROR_INVALID_HANDLE;
    if ((open->access & needed) != needed)
        return ERROR_ACCESS_DENIED;
    folder = open->folder;
    return ERROR_SUCCESS;
}

// Appends each backslash-separated part of subKey as a folder (whole
// characters of the code page: a second byte of 0x5C is no separator).
std::string SubKeyFolder(std::string folder, const char* subKey)
{
    std::string part;
    for (const char* p = subKey ? subKey : "";; ++p) {
        if (IsDBCSLeadByte(static_cast<BYTE>(*p)) && p[1]) {
            part.append(p, 2);
            ++p;
        } else if (*p == '\\' || *p == '\0') {
            if (!part.empty())
                folder += "/" + EscapeName(part);
            part.clear();
            if (*p == '\0')
                break;
        } else {
            part += *p;
        }
    }
    return folder;
}

std::string ValueFile(const std::string& folder, const char* valueName)
{
    return folder + "/" + EscapeName(valueName ? valueName : "") + ".val";
}

LONG ErrorFromErrno(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    default:
        return ERROR_INVALID_PARAMETER;
    }
}

bool ReadWholeFile(const std::string& path, std::vector<char>& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Writes the value beside its final name and renames it into place, so a
// reader sees either the old value or the new one, never a part.
bool WriteValueFile(const std::string& path, DWORD type, const BYTE* data, DWORD size)
{
    static std::atomic<unsigned> counter{0};
    const std::string temp = path + ".tmp" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        const unsigned char header[4] = {static_cast<unsigned char>(type), static_cast<unsigned char>(type >> 8),
                                         static_cast<unsigned char>(type >> 16), static_cast<unsigned char>(type >> 24)};
        out.write(reinterpret_cast<const char*>(header), sizeof header);
        if (size > 0)
            out.write(reinterpret_cast<const char*>(data), size);
        if (!out.flush())
            return false;
    }
    std::error_code error;
    std::filesystem::rename(temp, path, error);
    if (error) {
        std::filesystem::remove(temp, error);
        return false;
    }
    return true;
}

}  // namespace

// The key handed back carries the rights asked for: a query needs
// KEY_QUERY_VALUE, a set KEY_SET_VALUE.
LONG WINAPI RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD /*reserved*/, LPSTR /*keyClass*/,
                            DWORD /*options*/, REGSAM desired, LPSECURITY_ATTRIBUTES /*attributes*/,
                            PHKEY result, LPDWORD disposition)
{
    std::string parent;
    if (!result)
        return ERROR_INVALID_PARAMETER;
    if (const LONG status = KeyFolder(key, 0, parent); status != ERROR_SUCCESS)
        return status;
    const std::string folder = SubKeyFolder(parent, subKey);

    std::error_code error;
    const bool existed = std::filesystem::is_directory(folder, error);
    if (!existed) {
        std::filesystem::create_directories(folder, error);
        if (error)
            return ErrorFromErrno(error.value());
    }
    RegistryKey* opened = new RegistryKey{folder, desired};
    {
        std::lock_guard<std::mutex> lock(g_keysLock);
        g_openKeys.insert(opened);
    }
    *result = reinterpret_cast<HKEY>(opened);
    if (disposition)
        *disposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
    return ERROR_SUCCESS;
}

LONG WINAPI RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD /*reserved*/, LPDWORD type,
                             LPBYTE data, LPDWORD dataSize)
{
    std::string folder;
    if (const LONG status = KeyFolder(key, KEY_QUERY_VALUE, folder); status != ERROR_SUCCESS)
        return status;
    if (data && !dataSize)
        return ERROR_INVALID_PARAMETER;

    std::vector<char> bytes;
    if (!ReadWholeFile(ValueFile(folder, valueName), bytes) || bytes.size() < 4)
        return ERROR_FILE_NOT_FOUND;
    const DWORD valueType = static_cast<DWORD>(static_cast<unsigned char>(bytes[0])) |
                            static_cast<DWORD>(static_cast<unsigned char>(bytes[1])) << 8 |
                            static_cast<DWORD>(static_cast<unsigned char>(bytes[2])) << 16 |
                            static_cast<DWORD>(static_cast<unsigned char>(bytes[3])) << 24;
    const DWORD size = static_cast<DWORD>(bytes.size() - 4);
    if (type)
        *type = valueType;
    if (!data) {
        if (dataSize)
            *dataSize = size;
        return ERROR_SUCCESS;
    }
    if (*dataSize < size) {
        *dataSize = size;
        return ERROR_MORE_DATA;
    }
    if (size > 0)
        std::memcpy(data, bytes.data() + 4, size);
    *dataSize = size;
    return ERROR_SUCCESS;
}

LONG WINAPI RegSetValueExA(HKEY key, LPCSTR valueName, DWORD /*reserved*/, DWORD type,
                           const BYTE* data, DWORD dataSize)
{
    std::string folder;
    if (const LONG status = KeyFolder(key, KEY_SET_VALUE, folder); status != ERROR_SUCCESS)
        return status;
    if (!data && dataSize > 0)
        return ERROR_INVALID_PARAMETER;
    if (!WriteValueFile(ValueFile(folder, valueName), type, data, dataSize))
        return ERROR_ACCESS_DENIED;
    return ERROR_SUCCESS;
}

LONG WINAPI RegCloseKey(HKEY key)
{
    std::string hive;
    if (HiveFolder(key, hive))
        return ERROR_SUCCESS;
    RegistryKey* open = reinterpret_cast<RegistryKey*>(key);
    {
        std::lock_guard<std::mutex> lock(g_keysLock);
        if (g_openKeys.erase(open) == 0)
            return ERROR_INVALID_HANDLE;
    }
    delete open;
    return ERROR_SUCCESS;
}
