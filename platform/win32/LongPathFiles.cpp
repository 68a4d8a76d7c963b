#include "platform/LongPathFiles.h"

#include <cstring>
#include <string>

namespace {

// From this length on a path takes the long form: the "A" calls stop below
// MAX_PATH, CreateDirectoryA 12 characters earlier.
constexpr size_t kLongFormFrom = MAX_PATH - 12;

bool IsLong(LPCSTR path) { return path && std::strlen(path) >= kLongFormFrom; }

bool StartsWith(const std::wstring& text, const wchar_t* head) { return text.rfind(head, 0) == 0; }

// The path in UTF-16, read in the code page of the "A" calls. Empty (the
// error set) when it holds a byte sequence the code page has no character
// for.
std::wstring Widened(LPCSTR path)
{
    const UINT codePage = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
    const int length = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
    if (length == 1)
        SetLastError(ERROR_PATH_NOT_FOUND);
    if (length <= 1)
        return std::wstring();
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, path, -1, &wide[0], length);
    wide.resize(static_cast<size_t>(length) - 1);
    return wide;
}

// The long form: the full path as Windows reads it (separators, "." and
// ".." resolved, the dots and spaces that end a name dropped) behind \\?\,
// or \\?\UNC\ for a share. A path already in a \\?\ or \\.\ form stays as
// it is. Empty, the error set, when it cannot be made.
std::wstring LongForm(LPCSTR path)
{
    const std::wstring wide = Widened(path);
    if (wide.empty() || StartsWith(wide, L"\\\\?\\") || StartsWith(wide, L"\\\\.\\"))
        return wide;
    const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (size == 0)
        return std::wstring();
    std::wstring full(size, L'\0');
    const DWORD length = GetFullPathNameW(wide.c_str(), size, &full[0], nullptr);
    if (length == 0 || length >= size)
        return std::wstring();
    full.resize(length);
    if (StartsWith(full, L"\\\\"))
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// Calls ansi with the path as it is when the "A" call takes it, else wide
// with its long form; failed when the long form cannot be made.
template <typename Result, typename Ansi, typename Wide>
Result WithPath(LPCSTR path, Result failed, Ansi ansi, Wide wide)
{
    if (!IsLong(path))
        return ansi(path);
    const std::wstring longForm = LongForm(path);
    return longForm.empty() ? failed : wide(longForm.c_str());
}

// One found file in the "A" calls' shape. False when its name does not fit.
bool Narrowed(const WIN32_FIND_DATAW& wide, WIN32_FIND_DATAA& narrow)
{
    const UINT codePage = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
    narrow.dwFileAttributes = wide.dwFileAttributes;
    narrow.ftCreationTime = wide.ftCreationTime;
    narrow.ftLastAccessTime = wide.ftLastAccessTime;
    narrow.ftLastWriteTime = wide.ftLastWriteTime;
    narrow.nFileSizeHigh = wide.nFileSizeHigh;
    narrow.nFileSizeLow = wide.nFileSizeLow;
    narrow.dwReserved0 = wide.dwReserved0;
    narrow.dwReserved1 = wide.dwReserved1;
    const int name = WideCharToMultiByte(codePage, 0, wide.cFileName, -1, narrow.cFileName,
                                         sizeof narrow.cFileName, nullptr, nullptr);
    const int alternate = WideCharToMultiByte(codePage, 0, wide.cAlternateFileName, -1, narrow.cAlternateFileName,
                                              sizeof narrow.cAlternateFileName, nullptr, nullptr);
    if (alternate == 0)
        narrow.cAlternateFileName[0] = '\0';
    if (name == 0)
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return name != 0;
}

}  // namespace

HANDLE CreateFileLongA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                       LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                       DWORD flagsAndAttributes, HANDLE templateFile)
{
    return WithPath(
        fileName, INVALID_HANDLE_VALUE,
        [&](LPCSTR path) {
            return CreateFileA(path, desiredAccess, shareMode, securityAttributes, creationDisposition,
                               flagsAndAttributes, templateFile);
        },
        [&](LPCWSTR path) {
            return CreateFileW(path, desiredAccess, shareMode, securityAttributes, creationDisposition,
                               flagsAndAttributes, templateFile);
        });
}

DWORD GetFileAttributesLongA(LPCSTR fileName)
{
    return WithPath(fileName, INVALID_FILE_ATTRIBUTES, GetFileAttributesA, GetFileAttributesW);
}

BOOL SetFileAttributesLongA(LPCSTR fileName, DWORD attributes)
{
    return WithPath(
        fileName, FALSE, [&](LPCSTR path) { return SetFileAttributesA(path, attributes); },
        [&](LPCWSTR path) { return SetFileAttributesW(path, attributes); });
}

BOOL CreateDirectoryLongA(LPCSTR pathName, LPSECURITY_ATTRIBUTES securityAttributes)
{
    return WithPath(
        pathName, FALSE, [&](LPCSTR path) { return CreateDirectoryA(path, securityAttributes); },
        [&](LPCWSTR path) { return CreateDirectoryW(path, securityAttributes); });
}

BOOL DeleteFileLongA(LPCSTR fileName) { return WithPath(fileName, FALSE, DeleteFileA, DeleteFileW); }

BOOL RemoveDirectoryLongA(LPCSTR pathName) { return WithPath(pathName, FALSE, RemoveDirectoryA, RemoveDirectoryW); }

BOOL MoveFileExLongA(LPCSTR existingFileName, LPCSTR newFileName, DWORD flags)
{
    if (!IsLong(existingFileName) && !IsLong(newFileName))
        return MoveFileExA(existingFileName, newFileName, flags);
    const std::wstring from = LongForm(existingFileName);
    const std::wstring to = LongForm(newFileName);
    if (from.empty() || to.empty())
        return FALSE;
    return MoveFileExW(from.c_str(), to.c_str(), flags);
}

BOOL ReplaceFileLongA(LPCSTR replacedFileName, LPCSTR replacementFileName, LPCSTR backupFileName,
                      DWORD replaceFlags, LPVOID exclude, LPVOID reserved)
{
    if (!IsLong(replacedFileName) && !IsLong(replacementFileName) && !IsLong(backupFileName))
        return ReplaceFileA(replacedFileName, replacementFileName, backupFileName, replaceFlags, exclude, reserved);
    const std::wstring replaced = LongForm(replacedFileName);
    const std::wstring replacement = LongForm(replacementFileName);
    const std::wstring backup = backupFileName ? LongForm(backupFileName) : std::wstring();
    if (replaced.empty() || replacement.empty() || (backupFileName && backup.empty()))
        return FALSE;
    return ReplaceFileW(replaced.c_str(), replacement.c_str(), backupFileName ? backup.c_str() : nullptr,
                        replaceFlags, exclude, reserved);
}

// Searches are always wide, so that FindNextFileLongA has one kind of
// handle to go on with.
HANDLE FindFirstFileLongA(LPCSTR fileName, LPWIN32_FIND_DATAA findData)
{
    if (!fileName || !findData) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::wstring path = IsLong(fileName) ? LongForm(fileName) : Widened(fileName);
    if (path.empty())
        return INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(path.c_str(), &found);
    if (search != INVALID_HANDLE_VALUE && !Narrowed(found, *findData)) {
        const DWORD error = GetLastError();
        FindClose(search);
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    return search;
}

BOOL FindNextFileLongA(HANDLE findFile, LPWIN32_FIND_DATAA findData)
{
    if (!findData) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    WIN32_FIND_DATAW found{};
    return FindNextFileW(findFile, &found) && Narrowed(found, *findData);
}
