// Listing a folder by a name pattern, as FindFirstFileA and FindNextFileA
// do: the folder is read once when the search starts.
#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fnmatch.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "common/CodePageText.h"
#include "platform/LongPathFiles.h"
#include "platform/posix/Paths.h"
#include "platform/posix/internal/AnsiPathLimit.h"
#include "platform/posix/internal/KernelObject.h"
#include "platform/win_file.h"

namespace {

// Runs a file search over a snapshot: the first call splits the path into folder and pattern,
// reads the matching names, sorts them and describes the first one. The handle it returns carries
// the name list and a position, which each later call moves forward until the list runs out.
// Attributes, times and sizes are looked up only when a name's turn comes, so names deleted since
// the snapshot are skipped. A search that was opened ends with the close call.
constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kUnixEpochTicks = 116444736000000000;

class FindObject : public platform::KernelObject {
public:
    std::string folder;  // Windows path text of the folder, ending with a separator
    std::vector<std::string> names;
    // Index of the first name not yet tried; it equals names.size() once the search is used up.
    size_t next = 0;
};

FindObject* FindFromHandle(HANDLE handle)
{
    // A handle to another kind of kernel object gives null here, which the callers report as
    // ERROR_INVALID_HANDLE.
    return dynamic_cast<FindObject*>(platform::FromHandle(handle));
}

FILETIME FileTimeOf(const struct timespec& time)
{
    // Counts 100 ns ticks from 1601: 1 s and 500 ns after the Unix epoch gives 10000000 + 5 +
    // 116444736000000000 = 116444736010000005.
    const int64_t ticks = time.tv_sec * kTicksPerSecond + time.tv_nsec / 100 + kUnixEpochTicks;
    if (ticks < 0)
        return FILETIME{0, 0};
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32)};
}

// Fills the description of one name of the search; false when the name is
// gone or too long for the record.
bool Describe(const FindObject& search, const std::string& name, WIN32_FIND_DATAA& data)
{
    if (name.size() >= sizeof data.cFileName)
        return false;
    const std::string path = search.folder + name;
    struct stat info {};
    if (lstat(platform::ToHostPath(path.c_str()).c_str(), &info) != 0)
        return false;
    data = WIN32_FIND_DATAA{};
    data.dwFileAttributes = GetFileAttributesLongA(path.c_str());
    data.ftLastAccessTime = FileTimeOf(info.st_atim);
    data.ftLastWriteTime = FileTimeOf(info.st_mtim);
    data.ftCreationTime = data.ftLastWriteTime;
    if (S_ISREG(info.st_mode)) {
        const uint64_t size = static_cast<uint64_t>(info.st_size);
        data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
        data.nFileSizeLow = static_cast<DWORD>(size);
    }
    std::memcpy(data.cFileName, name.c_str(), name.size() + 1);
    return true;
}

// The next name that can still be described, or false at the end.
bool DescribeNext(FindObject& search, WIN32_FIND_DATAA& data)
{
    while (search.next < search.names.size()) {
        // The position moves on before the result is known, so a name that fails is not tried
        // again.
        if (Describe(search, search.names[search.next++], data))
            return true;
    }
    return false;
}

bool Matches(const std::string& pattern, const char* name)
{
    // "*.*" must be its own case: fnmatch would demand a dot and miss a name like "README".
    return pattern == "*" || pattern == "*.*" || fnmatch(pattern.c_str(), name, FNM_CASEFOLD) == 0;
}

}  // namespace

HANDLE FindFirstFileLongA(LPCSTR fileName, LPWIN32_FIND_DATAA findData)
{
    if (!fileName || !*fileName || !findData) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    const std::string text(fileName);
    const size_t split = FindLastCharacter(text, "\\/");
    auto search = std::make_unique<FindObject>();
    search->folder = split == std::string::npos ? std::string() : text.substr(0, split + 1);
    const std::string pattern = split == std::string::npos ? text : text.substr(split + 1);
    const std::string hostFolder = search->folder.empty() ? "." : platform::ToHostPath(search->folder.c_str());
    DIR* folder = opendir(hostFolder.c_str());
    if (!folder) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    while (const struct dirent* entry = readdir(folder)) {
        if (Matches(pattern, entry->d_name))
            search->names.emplace_back(entry->d_name);
    }
    closedir(folder);
    std::sort(search->names.begin(), search->names.end());
    if (!DescribeNext(*search, *findData)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    SetLastError(ERROR_SUCCESS);
    return platform::ToHandle(search.release());
}

HANDLE WINAPI FindFirstFileA(LPCSTR fileName, LPWIN32_FIND_DATAA findData)
{
    return platform::WithinAnsiLimit(fileName) ? FindFirstFileLongA(fileName, findData) : INVALID_HANDLE_VALUE;
}

// The layer's searches are of one kind, whichever call started them.
BOOL FindNextFileLongA(HANDLE findFile, LPWIN32_FIND_DATAA findData) { return FindNextFileA(findFile, findData); }

BOOL WINAPI FindNextFileA(HANDLE findFile, LPWIN32_FIND_DATAA findData)
{
    FindObject* search = FindFromHandle(findFile);
    if (!search || !findData) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!DescribeNext(*search, *findData)) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI FindClose(HANDLE findFile)
{
    FindObject* search = FindFromHandle(findFile);
    if (!search) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    search->Release();
    return TRUE;
}
