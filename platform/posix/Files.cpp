// Files and directories on the host file system, with the Windows rules the
// system relies on: share modes between all openers, a read-only attribute
// that holds for every user (root included), the hidden, system and archive
// attributes and the creation time kept in extended attributes where the
// file system has them, and Windows error numbers.
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <atomic>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "platform/LongPathFiles.h"
#include "platform/posix/Paths.h"
#include "platform/posix/internal/AnsiPathLimit.h"
#include "platform/posix/internal/FileObject.h"
#include "platform/posix/internal/FlushRecord.h"
#include "platform/win_file.h"

using platform::FileFromHandle;
using platform::FileObject;

namespace {

// ---------------------------------------------------------------------------
// Errors

constexpr DWORD kErrorTooManyOpenFiles = 4;
constexpr DWORD kErrorWriteProtect = 19;
constexpr DWORD kErrorGenFailure = 31;

std::string ParentOf(const std::string& hostPath)
{
    const size_t end = hostPath.find_last_not_of('/');
    if (end == std::string::npos)
        return "/";
    const size_t slash = hostPath.rfind('/', end);
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : hostPath.substr(0, slash);
}

bool IsDirectory(const std::string& hostPath)
{
    struct stat info {};
    return stat(hostPath.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The Windows error for a host errno; hostPath tells a missing file (its
// folder exists) from a missing path.
DWORD WindowsErrorFor(int error, const std::string& hostPath)
{
    switch (error) {
    case ENOENT:
        return IsDirectory(ParentOf(hostPath)) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    case ENOTDIR:
    case ELOOP:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
        return ERROR_ACCESS_DENIED;
    case ETXTBSY:  // a running executable
    case EBUSY:
        return ERROR_SHARING_VIOLATION;
    case EEXIST:
        return ERROR_ALREADY_EXISTS;
    case EROFS:
        return kErrorWriteProtect;
    case ENOTEMPTY:
        return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case EMFILE:
    case ENFILE:
        return kErrorTooManyOpenFiles;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case EXDEV:
        return ERROR_NOT_SAME_DEVICE;
    default:
        return kErrorGenFailure;
    }
}

BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

BOOL FailWithErrno(const std::string& hostPath)
{
    return Fail(WindowsErrorFor(errno, hostPath));
}

// ---------------------------------------------------------------------------
// The record of flushes, for tests

std::atomic<bool> g_recordingFlushes{false};
std::mutex g_flushRecordLock;
std::vector<std::string> g_flushRecord;

void RecordFlush(const std::string& what)
{
    if (!g_recordingFlushes.load())
        return;
    const std::lock_guard<std::mutex> hold(g_flushRecordLock);
    g_flushRecord.push_back(what);
}

std::string PathOfDescriptor(int descriptor)
{
    char path[PATH_MAX];
    const ssize_t length = readlink(("/proc/self/fd/" + std::to_string(descriptor)).c_str(), path, sizeof path);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

// ---------------------------------------------------------------------------
// Attributes. Read-only is a regular file without any write permission bit,
// so host tools see it too; hidden, system and archive live in an extended
// attribute (and on directories read-only as well, which on Windows does not
// protect a folder either). A regular file without the extended attribute has
// the archive attribute, as files that were just written do on Windows.

constexpr char kAttributesName[] = "user.qlupdater.attributes";
constexpr char kCreationTimeName[] = "user.qlupdater.creation";
constexpr DWORD kStoredFileFlags =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

void StoreLittleEndian(unsigned char* bytes, uint64_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint64_t LoadLittleEndian(const unsigned char* bytes, int size)
{
    uint64_t value = 0;
    for (int i = 0; i < size; ++i)
        value |= uint64_t(bytes[i]) << (8 * i);
    return value;
}

bool IsReadOnlyFile(const struct stat& info)
{
    return S_ISREG(info.st_mode) && (info.st_mode & kWriteBits) == 0;
}

DWORD DefaultFlags(const struct stat& info)
{
    return S_ISREG(info.st_mode) ? FILE_ATTRIBUTE_ARCHIVE : 0;
}

// The flags kept in the extended attribute; the default when there is none.
DWORD StoredFlags(const std::string& hostPath, const struct stat& info)
{
    unsigned char bytes[4];
    if (getxattr(hostPath.c_str(), kAttributesName, bytes, sizeof bytes) != sizeof bytes)
        return DefaultFlags(info);
    return static_cast<DWORD>(LoadLittleEndian(bytes, 4));
}

DWORD StoredFlags(int descriptor, const struct stat& info)
{
    unsigned char bytes[4];
    if (fgetxattr(descriptor, kAttributesName, bytes, sizeof bytes) != sizeof bytes)
        return DefaultFlags(info);
    return static_cast<DWORD>(LoadLittleEndian(bytes, 4));
}

// Keeps flags in the extended attribute, or drops the attribute when flags
// are the default. A file system without extended attributes drops them.
void StoreFlags(const std::string& hostPath, const struct stat& info, DWORD flags)
{
    if (flags == DefaultFlags(info)) {
        removexattr(hostPath.c_str(), kAttributesName);
        return;
    }
    unsigned char bytes[4];
    StoreLittleEndian(bytes, flags, 4);
    setxattr(hostPath.c_str(), kAttributesName, bytes, sizeof bytes, 0);
}

// ---------------------------------------------------------------------------
// Share modes between all openers of a file, processes included, kept with
// open-file-description locks on bytes far beyond any file's data (the locks
// are advisory and never touch the data).
//
// Every handle holds shared locks on the bytes that describe it: the access it
// has and the sharing it refuses. A new opener first takes its own locks, then
// looks for other handles' locks that conflict with it. Of two openers racing
// each other, the later one to look always sees the other: neither slips past.

constexpr off_t kLockBase = INT64_MAX - 64;
// One byte per fact. The order keeps the facts of the usual opens side by
// side, so that a handle takes and checks them with a few range locks.
enum LockByte { kHasRead, kHasWrite, kRefusesWrite, kRefusesRead, kRefusesDelete };

unsigned Bit(LockByte byte) { return 1u << byte; }

// Calls visit(first byte, byte count) for every run of set bits in mask.
template <typename Visit>
bool ForEachRun(unsigned mask, Visit visit)
{
    for (int first = 0; mask >> first; ++first) {
        if (!(mask & (1u << first)))
            continue;
        int count = 1;
        while (mask & (1u << (first + count)))
            ++count;
        if (visit(first, count))
            return true;
        first += count;
    }
    return false;
}

struct flock LockRange(short type, int first, int count)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = kLockBase + first;
    lock.l_len = count;
    return lock;
}

void LockShared(int descriptor, unsigned bytes)
{
    ForEachRun(bytes, [descriptor](int first, int count) {
        struct flock lock = LockRange(F_RDLCK, first, count);
        fcntl(descriptor, F_OFD_SETLK, &lock);
        return false;
    });
}

// True when another handle holds any of the bytes.
bool HeldByOthers(int descriptor, unsigned bytes)
{
    return ForEachRun(bytes, [descriptor](int first, int count) {
        struct flock lock = LockRange(F_WRLCK, first, count);
        return fcntl(descriptor, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    });
}

// Takes the locks of a handle with access and shareMode; false when another
// handle of the file conflicts (a sharing violation). A file system without
// these locks enforces nothing.
bool AcquireShareMode(int descriptor, DWORD access, DWORD shareMode)
{
    const bool reads = (access & GENERIC_READ) != 0;
    const bool writes = (access & GENERIC_WRITE) != 0;
    const bool sharesRead = (shareMode & FILE_SHARE_READ) != 0;
    const bool sharesWrite = (shareMode & FILE_SHARE_WRITE) != 0;
    const bool sharesDelete = (shareMode & FILE_SHARE_DELETE) != 0;
    const unsigned held = (reads ? Bit(kHasRead) : 0) | (writes ? Bit(kHasWrite) : 0) |
                          (sharesRead ? 0 : Bit(kRefusesRead)) |
                          (sharesWrite ? 0 : Bit(kRefusesWrite)) |
                          (sharesDelete ? 0 : Bit(kRefusesDelete));
    const unsigned conflicting = (reads ? Bit(kRefusesRead) : 0) | (writes ? Bit(kRefusesWrite) : 0) |
                                 (sharesRead ? 0 : Bit(kHasRead)) | (sharesWrite ? 0 : Bit(kHasWrite));
    LockShared(descriptor, held);
    return !HeldByOthers(descriptor, conflicting);
}

// ---------------------------------------------------------------------------
// Opening and creating

struct OpenedFile {
    int descriptor = -1;
    bool existed = false;
    DWORD error = ERROR_SUCCESS;
};

// Opens or creates the host file as disposition says, without truncating:
// share modes are checked before an existing file loses its content. Handles
// that write are opened for reading as well, which the share-mode locks need.
OpenedFile OpenHostFile(const std::string& hostPath, DWORD access, DWORD disposition,
                        bool readOnly)
{
    const bool writes = (access & GENERIC_WRITE) || disposition == CREATE_ALWAYS;
    const int flags = (writes ? O_RDWR : O_RDONLY) | O_CLOEXEC;
    OpenedFile opened;
    if (disposition != OPEN_EXISTING) {
        // Windows has no execute permission apart from reading: any file
        // written may be started later (an installed program above all).
        const mode_t mode = readOnly ? 0555 : 0777;
        opened.descriptor = open(hostPath.c_str(), flags | O_CREAT | O_EXCL, mode);
        if (opened.descriptor >= 0)
            return opened;
        if (errno != EEXIST) {
            opened.error = WindowsErrorFor(errno, hostPath);
            return opened;
        }
        if (disposition == CREATE_NEW) {
            opened.error = ERROR_FILE_EXISTS;
            return opened;
        }
    }
    opened.existed = true;
    opened.descriptor = open(hostPath.c_str(), flags);
    if (opened.descriptor < 0 && errno == EACCES && writes && !(access & GENERIC_READ))
        opened.descriptor = open(hostPath.c_str(), O_WRONLY | O_CLOEXEC);
    if (opened.descriptor < 0)
        opened.error = WindowsErrorFor(errno, hostPath);
    return opened;
}

// Windows refuses to write a read-only file, and to replace a hidden or
// system file by one that does not keep that attribute.
DWORD CheckExistingFile(int descriptor, const struct stat& info, DWORD access, DWORD disposition,
                        DWORD attributes)
{
    const bool replaces = disposition == CREATE_ALWAYS;
    if (IsReadOnlyFile(info) && ((access & GENERIC_WRITE) || replaces))
        return ERROR_ACCESS_DENIED;
    if (replaces) {
        const DWORD kept = StoredFlags(descriptor, info);
        const DWORD protectedFlags = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
        if ((kept & protectedFlags & ~attributes) != 0)
            return ERROR_ACCESS_DENIED;
    }
    return ERROR_SUCCESS;
}

// Gives a new or replaced file its attributes; Windows adds archive.
void ApplyNewAttributes(int descriptor, const struct stat& info, bool existed, DWORD attributes)
{
    if (existed && (attributes & FILE_ATTRIBUTE_READONLY))
        fchmod(descriptor, info.st_mode & ~kWriteBits & 07777);
    const DWORD flags = (attributes & kStoredFileFlags) | FILE_ATTRIBUTE_ARCHIVE;
    if (flags != FILE_ATTRIBUTE_ARCHIVE) {
        unsigned char bytes[4];
        StoreLittleEndian(bytes, flags, 4);
        fsetxattr(descriptor, kAttributesName, bytes, sizeof bytes, 0);
    } else if (existed) {
        fremovexattr(descriptor, kAttributesName);
    }
}

// Checks and prepares the file behind a freshly opened descriptor; the
// Windows error when the open must fail.
DWORD PrepareOpenedFile(const OpenedFile& opened, DWORD access, DWORD shareMode,
                        DWORD disposition, DWORD attributes)
{
    struct stat info {};
    if (fstat(opened.descriptor, &info) != 0)
        return WindowsErrorFor(errno, "");
    if (S_ISDIR(info.st_mode))
        return ERROR_ACCESS_DENIED;
    if (opened.existed) {
        const DWORD refused = CheckExistingFile(opened.descriptor, info, access, disposition,
                                                attributes);
        if (refused != ERROR_SUCCESS)
            return refused;
    }
    if (!AcquireShareMode(opened.descriptor, access, shareMode))
        return ERROR_SHARING_VIOLATION;
    const bool replaces = opened.existed && disposition == CREATE_ALWAYS;
    if (replaces && ftruncate(opened.descriptor, 0) != 0)
        return WindowsErrorFor(errno, "");
    if (!opened.existed || replaces)
        ApplyNewAttributes(opened.descriptor, info, opened.existed, attributes);
    return ERROR_SUCCESS;
}

// ---------------------------------------------------------------------------
// File times: 100-nanosecond units since 1601-01-01 UTC.

constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kUnixEpochTicks = 116444736000000000;

uint64_t TicksOf(const FILETIME& time)
{
    return (uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

FILETIME FileTimeOf(uint64_t ticks)
{
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// Zero and all bits set both leave a time as it is, as on Windows.
bool ChangesTime(const FILETIME* time)
{
    if (!time)
        return false;
    const uint64_t ticks = TicksOf(*time);
    return ticks != 0 && ticks <= uint64_t(INT64_MAX);
}

struct timespec ToTimespec(const FILETIME* time)
{
    if (!ChangesTime(time))
        return timespec{0, UTIME_OMIT};
    const int64_t sinceUnixEpoch = static_cast<int64_t>(TicksOf(*time)) - kUnixEpochTicks;
    int64_t seconds = sinceUnixEpoch / kTicksPerSecond;
    int64_t rest = sinceUnixEpoch % kTicksPerSecond;
    if (rest < 0) {
        --seconds;
        rest += kTicksPerSecond;
    }
    return timespec{static_cast<time_t>(seconds), static_cast<long>(rest * 100)};
}

FILETIME FromTimespec(const struct timespec& time)
{
    const int64_t limit = (INT64_MAX - kUnixEpochTicks) / kTicksPerSecond - 1;
    if (time.tv_sec < -kUnixEpochTicks / kTicksPerSecond || time.tv_sec > limit)
        return FILETIME{0, 0};
    return FileTimeOf(static_cast<uint64_t>(time.tv_sec * kTicksPerSecond + time.tv_nsec / 100 +
                                            kUnixEpochTicks));
}

FILETIME CreationTimeOf(int descriptor, const struct stat& info)
{
    unsigned char bytes[8];
    if (fgetxattr(descriptor, kCreationTimeName, bytes, sizeof bytes) == sizeof bytes)
        return FileTimeOf(LoadLittleEndian(bytes, 8));
    struct statx birth {};
    if (statx(descriptor, "", AT_EMPTY_PATH, STATX_BTIME, &birth) == 0 &&
        (birth.stx_mask & STATX_BTIME))
        return FromTimespec(timespec{birth.stx_btime.tv_sec, birth.stx_btime.tv_nsec});
    return FromTimespec(info.st_mtim);
}

}  // namespace

HANDLE CreateFileLongA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES,
                       DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE)
{
    if (!fileName || !*fileName) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (creationDisposition < CREATE_NEW || creationDisposition > OPEN_ALWAYS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::string hostPath = platform::ToHostPath(fileName);
    const bool readOnly = (flagsAndAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    const OpenedFile opened = OpenHostFile(hostPath, desiredAccess, creationDisposition, readOnly);
    if (opened.descriptor < 0) {
        SetLastError(opened.error);
        return INVALID_HANDLE_VALUE;
    }
    const DWORD error = PrepareOpenedFile(opened, desiredAccess, shareMode, creationDisposition,
                                          flagsAndAttributes);
    if (error != ERROR_SUCCESS) {
        close(opened.descriptor);
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    const bool reportsExisting = creationDisposition == CREATE_ALWAYS ||
                                 creationDisposition == OPEN_ALWAYS;
    SetLastError(opened.existed && reportsExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return platform::ToHandle(new FileObject(opened.descriptor, desiredAccess));
}

BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, void*)
{
    if (bytesRead)
        *bytesRead = 0;
    FileObject* object = FileFromHandle(file);
    if (!object)
        return Fail(ERROR_INVALID_HANDLE);
    if (!object->CanRead())
        return Fail(ERROR_ACCESS_DENIED);
    if (!buffer && bytesToRead > 0)
        return Fail(ERROR_INVALID_PARAMETER);
    char* target = static_cast<char*>(buffer);
    DWORD done = 0;
    while (done < bytesToRead) {
        const ssize_t got = read(object->Descriptor(), target + done, bytesToRead - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return FailWithErrno("");
        if (got == 0)
            break;  // end of file
        done += static_cast<DWORD>(got);
        if (bytesRead)
            *bytesRead = done;
    }
    return TRUE;
}

BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
                      void*)
{
    if (bytesWritten)
        *bytesWritten = 0;
    FileObject* object = FileFromHandle(file);
    if (!object)
        return Fail(ERROR_INVALID_HANDLE);
    if (!object->CanWrite())
        return Fail(ERROR_ACCESS_DENIED);
    if (!buffer && bytesToWrite > 0)
        return Fail(ERROR_INVALID_PARAMETER);
    const char* source = static_cast<const char*>(buffer);
    DWORD done = 0;
    while (done < bytesToWrite) {
        const ssize_t put = write(object->Descriptor(), source + done, bytesToWrite - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            return FailWithErrno("");
        if (put == 0)
            return Fail(ERROR_DISK_FULL);
        done += static_cast<DWORD>(put);
        if (bytesWritten)
            *bytesWritten = done;
    }
    return TRUE;
}

DWORD WINAPI GetFileSize(HANDLE file, LPDWORD fileSizeHigh)
{
    constexpr DWORD kInvalidFileSize = 0xFFFFFFFF;
    FileObject* object = FileFromHandle(file);
    struct stat info {};
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return kInvalidFileSize;
    }
    if (fstat(object->Descriptor(), &info) != 0) {
        FailWithErrno("");
        return kInvalidFileSize;
    }
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    if (fileSizeHigh)
        *fileSizeHigh = static_cast<DWORD>(size >> 32);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(size);
}

// Access and modification times go to the host file; the creation time,
// which Linux cannot set, is kept in an extended attribute where possible.
BOOL WINAPI SetFileTime(HANDLE file, const FILETIME* creationTime, const FILETIME* lastAccessTime,
                        const FILETIME* lastWriteTime)
{
    FileObject* object = FileFromHandle(file);
    if (!object)
        return Fail(ERROR_INVALID_HANDLE);
    if (!object->CanWrite())
        return Fail(ERROR_ACCESS_DENIED);
    const struct timespec times[2] = {ToTimespec(lastAccessTime), ToTimespec(lastWriteTime)};
    if (futimens(object->Descriptor(), times) != 0)
        return FailWithErrno("");
    if (ChangesTime(creationTime)) {
        unsigned char bytes[8];
        StoreLittleEndian(bytes, TicksOf(*creationTime), 8);
        fsetxattr(object->Descriptor(), kCreationTimeName, bytes, sizeof bytes, 0);
    }
    return TRUE;
}

BOOL WINAPI GetFileTime(HANDLE file, LPFILETIME creationTime, LPFILETIME lastAccessTime,
                        LPFILETIME lastWriteTime)
{
    FileObject* object = FileFromHandle(file);
    if (!object)
        return Fail(ERROR_INVALID_HANDLE);
    struct stat info {};
    if (fstat(object->Descriptor(), &info) != 0)
        return FailWithErrno("");
    if (creationTime)
        *creationTime = CreationTimeOf(object->Descriptor(), info);
    if (lastAccessTime)
        *lastAccessTime = FromTimespec(info.st_atim);
    if (lastWriteTime)
        *lastWriteTime = FromTimespec(info.st_mtim);
    return TRUE;
}

namespace {

// A symbolic link stands for a Windows reparse point: the attributes are the
// link's own, a folder link's (one that points to a folder) with the folder
// attribute, as Windows gives them for a junction or a folder symbolic link.
DWORD LinkAttributes(const std::string& hostPath)
{
    return FILE_ATTRIBUTE_REPARSE_POINT | (IsDirectory(hostPath) ? FILE_ATTRIBUTE_DIRECTORY : 0);
}

bool IsFolderLink(const std::string& hostPath, const struct stat& info)
{
    return S_ISLNK(info.st_mode) && IsDirectory(hostPath);
}

}  // namespace

DWORD GetFileAttributesLongA(LPCSTR fileName)
{
    if (!fileName || !*fileName) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    const std::string hostPath = platform::ToHostPath(fileName);
    struct stat info {};
    if (lstat(hostPath.c_str(), &info) != 0) {
        FailWithErrno(hostPath);
        return INVALID_FILE_ATTRIBUTES;
    }
    if (S_ISLNK(info.st_mode))
        return LinkAttributes(hostPath);
    DWORD attributes = StoredFlags(hostPath, info);
    if (S_ISDIR(info.st_mode))
        attributes |= FILE_ATTRIBUTE_DIRECTORY;
    if (IsReadOnlyFile(info))
        attributes |= FILE_ATTRIBUTE_READONLY;
    return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

BOOL SetFileAttributesLongA(LPCSTR fileName, DWORD attributes)
{
    if (!fileName || !*fileName)
        return Fail(ERROR_PATH_NOT_FOUND);
    const std::string hostPath = platform::ToHostPath(fileName);
    struct stat info {};
    if (stat(hostPath.c_str(), &info) != 0)
        return FailWithErrno(hostPath);
    DWORD flags = attributes & kStoredFileFlags;
    if (S_ISREG(info.st_mode)) {
        const bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
        if (readOnly != IsReadOnlyFile(info)) {
            const mode_t mode = readOnly ? (info.st_mode & ~kWriteBits) : (info.st_mode | S_IWUSR);
            if (chmod(hostPath.c_str(), mode & 07777) != 0)
                return FailWithErrno(hostPath);
        }
    } else {
        flags |= attributes & FILE_ATTRIBUTE_READONLY;
    }
    StoreFlags(hostPath, info, flags);
    return TRUE;
}

BOOL CreateDirectoryLongA(LPCSTR pathName, LPSECURITY_ATTRIBUTES)
{
    if (!pathName || !*pathName)
        return Fail(ERROR_PATH_NOT_FOUND);
    const std::string hostPath = platform::ToHostPath(pathName);
    if (mkdir(hostPath.c_str(), 0777) != 0)
        return Fail(errno == ENOENT ? ERROR_PATH_NOT_FOUND : WindowsErrorFor(errno, hostPath));
    return TRUE;
}

namespace {

// Whether another handle of the regular file keeps it from being renamed or
// deleted (it was opened without delete sharing).
bool RefusedDelete(const std::string& hostPath)
{
    const int descriptor = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0)
        return false;
    const bool refused = HeldByOthers(descriptor, Bit(kRefusesDelete));
    close(descriptor);
    return refused;
}

// A program that is running: Linux refuses to open it for writing.
bool IsRunningProgram(const std::string& hostPath)
{
    const int descriptor = open(hostPath.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor >= 0)
        close(descriptor);
    return descriptor < 0 && errno == ETXTBSY;
}

// Why Windows would refuse to replace the existing target; ERROR_SUCCESS
// when it may be replaced.
DWORD ReplaceRefusal(const std::string& hostTarget, const struct stat& target, const struct stat& source)
{
    if (S_ISDIR(target.st_mode) || S_ISDIR(source.st_mode) || IsReadOnlyFile(target))
        return ERROR_ACCESS_DENIED;
    if (S_ISREG(target.st_mode) && IsRunningProgram(hostTarget))
        return ERROR_ACCESS_DENIED;
    if (S_ISREG(target.st_mode) && RefusedDelete(hostTarget))
        return ERROR_SHARING_VIOLATION;
    return ERROR_SUCCESS;
}

// A rename that never replaces: where the file system cannot refuse an
// existing target itself, the target is looked for first.
int RenameWithoutReplacing(const std::string& from, const std::string& to)
{
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    struct stat info {};
    if (lstat(to.c_str(), &info) == 0) {
        errno = EEXIST;
        return -1;
    }
    return rename(from.c_str(), to.c_str());
}

void SyncFolder(const std::string& hostPath)
{
    const int descriptor = open(hostPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return;
    if (fsync(descriptor) == 0)
        RecordFlush("folder " + hostPath);
    close(descriptor);
}

// Copies the bytes of one open file to another; false on a read or write
// error.
bool CopyBytes(int from, int to)
{
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(from, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got == 0;
        for (ssize_t put = 0; put < got;) {
            const ssize_t wrote = write(to, buffer + put, static_cast<size_t>(got - put));
            if (wrote < 0 && errno == EINTR)
                continue;
            if (wrote <= 0)
                return false;
            put += wrote;
        }
    }
}

// Gives the copy what makes it the same file to Windows: permissions, the
// layer's attributes and creation time, and the times; and the owner, which
// needs rights the caller may not have: false when the copy stays the
// caller's.
bool CopyIdentity(int from, int to, const struct stat& source)
{
    fchmod(to, source.st_mode & 07777);
    const bool owned = fchown(to, source.st_uid, source.st_gid) == 0;
    for (const char* name : {kAttributesName, kCreationTimeName}) {
        unsigned char bytes[8];
        const ssize_t size = fgetxattr(from, name, bytes, sizeof bytes);
        if (size > 0)
            fsetxattr(to, name, bytes, static_cast<size_t>(size), 0);
    }
    const struct timespec times[2] = {source.st_atim, source.st_mtim};
    futimens(to, times);
    return owned;
}

// Moves a regular file to another file system: a copy is written beside
// the target under a name of its own and on the disk before it takes the
// target's name, so the target is never seen half written; the original
// goes last. A Windows error, ERROR_SUCCESS when moved.
DWORD CopyAcrossVolumes(const std::string& from, const std::string& to, bool replaces)
{
    const int source = open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (source < 0)
        return WindowsErrorFor(errno, from);
    std::string copyPath = ParentOf(to) + "/.qlmove-XXXXXX";
    const int copy = mkostemp(copyPath.data(), O_CLOEXEC);
    struct stat info {};
    DWORD error = ERROR_SUCCESS;
    if (copy < 0 || fstat(source, &info) != 0) {
        error = WindowsErrorFor(errno, to);
    } else if (!CopyBytes(source, copy) || fsync(copy) != 0) {
        error = WindowsErrorFor(errno, to);
    } else {
        CopyIdentity(source, copy, info);
        const int renamed = replaces ? rename(copyPath.c_str(), to.c_str()) : RenameWithoutReplacing(copyPath, to);
        if (renamed != 0)
            error = errno == EEXIST ? ERROR_ALREADY_EXISTS : WindowsErrorFor(errno, to);
    }
    close(source);
    if (copy >= 0)
        close(copy);
    if (error != ERROR_SUCCESS) {
        if (copy >= 0)
            unlink(copyPath.c_str());
        return error;
    }
    SyncFolder(ParentOf(to));
    if (unlink(from.c_str()) != 0)
        return WindowsErrorFor(errno, from);
    return ERROR_SUCCESS;
}

}  // namespace

// A directory, a read-only file and a file that another handle keeps from
// being deleted are refused, as on Windows.
BOOL DeleteFileLongA(LPCSTR fileName)
{
    if (!fileName || !*fileName)
        return Fail(ERROR_PATH_NOT_FOUND);
    const std::string hostPath = platform::ToHostPath(fileName);
    struct stat info {};
    if (lstat(hostPath.c_str(), &info) != 0)
        return FailWithErrno(hostPath);
    if (S_ISDIR(info.st_mode) || IsReadOnlyFile(info) || IsFolderLink(hostPath, info))
        return Fail(ERROR_ACCESS_DENIED);
    if (S_ISREG(info.st_mode) && RefusedDelete(hostPath))
        return Fail(ERROR_SHARING_VIOLATION);
    if (unlink(hostPath.c_str()) != 0)
        return FailWithErrno(hostPath);
    return TRUE;
}

BOOL RemoveDirectoryLongA(LPCSTR pathName)
{
    if (!pathName || !*pathName)
        return Fail(ERROR_PATH_NOT_FOUND);
    const std::string hostPath = platform::ToHostPath(pathName);
    struct stat info {};
    if (lstat(hostPath.c_str(), &info) != 0)
        return FailWithErrno(hostPath);
    if (IsFolderLink(hostPath, info))
        return unlink(hostPath.c_str()) == 0 ? TRUE : FailWithErrno(hostPath);
    if (!S_ISDIR(info.st_mode))
        return Fail(ERROR_DIRECTORY);
    if (rmdir(hostPath.c_str()) != 0)
        return FailWithErrno(hostPath);
    return TRUE;
}

BOOL MoveFileExLongA(LPCSTR existingFileName, LPCSTR newFileName, DWORD flags)
{
    if (!existingFileName || !*existingFileName || !newFileName || !*newFileName)
        return Fail(ERROR_PATH_NOT_FOUND);
    if (flags & ~DWORD(MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH))
        return Fail(ERROR_INVALID_PARAMETER);
    const std::string from = platform::ToHostPath(existingFileName);
    const std::string to = platform::ToHostPath(newFileName);
    struct stat source {};
    if (lstat(from.c_str(), &source) != 0)
        return FailWithErrno(from);
    if (S_ISREG(source.st_mode) && RefusedDelete(from))
        return Fail(ERROR_SHARING_VIOLATION);
    struct stat target {};
    const bool targetExists = lstat(to.c_str(), &target) == 0;
    const bool sameFile = targetExists && target.st_dev == source.st_dev && target.st_ino == source.st_ino;
    if (targetExists && !sameFile) {
        if (!(flags & MOVEFILE_REPLACE_EXISTING))
            return Fail(ERROR_ALREADY_EXISTS);
        const DWORD refusal = ReplaceRefusal(to, target, source);
        if (refusal != ERROR_SUCCESS)
            return Fail(refusal);
    }
    const bool replaces = (flags & MOVEFILE_REPLACE_EXISTING) != 0;
    const int renamed = replaces ? rename(from.c_str(), to.c_str()) : RenameWithoutReplacing(from, to);
    if (renamed != 0 && errno == EXDEV && (flags & MOVEFILE_COPY_ALLOWED) && S_ISREG(source.st_mode)) {
        const DWORD copied = CopyAcrossVolumes(from, to, replaces);
        return copied == ERROR_SUCCESS ? TRUE : Fail(copied);
    }
    if (renamed != 0)
        return Fail(errno == EEXIST ? ERROR_ALREADY_EXISTS : WindowsErrorFor(errno, to));
    if (flags & MOVEFILE_WRITE_THROUGH) {
        SyncFolder(ParentOf(to));
        SyncFolder(ParentOf(from));
    }
    return TRUE;
}

namespace {

// Gives the file at descriptor the identity of the file old describes:
// owner, permission bits (its own read-only state kept), creation time and
// old's hidden, system and archive attributes beside its own. False when
// the owner or the permissions could not be taken over.
bool TakeOverIdentity(int descriptor, int oldDescriptor, const struct stat& old)
{
    struct stat own {};
    if (fstat(descriptor, &own) != 0)
        return false;
    bool merged = fchown(descriptor, old.st_uid, old.st_gid) == 0;
    const mode_t mode = IsReadOnlyFile(own) ? (old.st_mode & ~kWriteBits) : old.st_mode;
    merged = fchmod(descriptor, mode & 07777) == 0 && merged;
    const DWORD flags = (StoredFlags(oldDescriptor, old) | StoredFlags(descriptor, own)) & kStoredFileFlags;
    unsigned char bytes[8];
    StoreLittleEndian(bytes, flags, 4);
    fsetxattr(descriptor, kAttributesName, bytes, 4, 0);
    StoreLittleEndian(bytes, TicksOf(CreationTimeOf(oldDescriptor, old)), 8);
    fsetxattr(descriptor, kCreationTimeName, bytes, 8, 0);
    return merged;
}

// The first of the replace's checks that fails, as its Windows error.
DWORD ReplaceFileRefusal(const std::string& replaced, const struct stat& old,
                         const std::string& replacement, const struct stat& fresh)
{
    if (!S_ISREG(old.st_mode) || !S_ISREG(fresh.st_mode))
        return ERROR_ACCESS_DENIED;
    const DWORD refusal = ReplaceRefusal(replaced, old, fresh);
    if (refusal != ERROR_SUCCESS)
        return refusal;
    return RefusedDelete(replacement) ? ERROR_SHARING_VIOLATION : ERROR_SUCCESS;
}

}  // namespace

BOOL ReplaceFileLongA(LPCSTR replacedFileName, LPCSTR replacementFileName, LPCSTR backupFileName,
                      DWORD replaceFlags, LPVOID exclude, LPVOID reserved)
{
    constexpr DWORD kKnownFlags =
        REPLACEFILE_WRITE_THROUGH | REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS;
    if (!replacedFileName || !*replacedFileName || !replacementFileName || !*replacementFileName)
        return Fail(ERROR_PATH_NOT_FOUND);
    if ((replaceFlags & ~kKnownFlags) || exclude || reserved)
        return Fail(ERROR_INVALID_PARAMETER);
    const std::string replaced = platform::ToHostPath(replacedFileName);
    const std::string replacement = platform::ToHostPath(replacementFileName);
    struct stat old {};
    struct stat fresh {};
    if (lstat(replaced.c_str(), &old) != 0)
        return FailWithErrno(replaced);
    if (lstat(replacement.c_str(), &fresh) != 0)
        return FailWithErrno(replacement);
    if (old.st_dev != fresh.st_dev)
        return Fail(ERROR_UNABLE_TO_MOVE_REPLACEMENT);
    const DWORD refusal = ReplaceFileRefusal(replaced, old, replacement, fresh);
    if (refusal != ERROR_SUCCESS)
        return Fail(refusal);
    const int oldDescriptor = open(replaced.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    const int descriptor = open(replacement.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    const bool merged = oldDescriptor >= 0 && descriptor >= 0 && TakeOverIdentity(descriptor, oldDescriptor, old);
    if (descriptor >= 0)
        close(descriptor);
    if (oldDescriptor >= 0)
        close(oldDescriptor);
    const DWORD ignoring = REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS;
    if (!merged && !(replaceFlags & ignoring))
        return Fail(ERROR_ACCESS_DENIED);
    const bool backs = backupFileName && *backupFileName;
    const std::string backup = backs ? platform::ToHostPath(backupFileName) : std::string();
    if (backs && rename(replaced.c_str(), backup.c_str()) != 0)
        return Fail(ERROR_UNABLE_TO_MOVE_REPLACEMENT);
    if (rename(replacement.c_str(), replaced.c_str()) != 0)
        return Fail(backs ? ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 : ERROR_UNABLE_TO_MOVE_REPLACEMENT);
    if (replaceFlags & REPLACEFILE_WRITE_THROUGH) {
        SyncFolder(ParentOf(replaced));
        SyncFolder(ParentOf(replacement));
        if (backs)
            SyncFolder(ParentOf(backup));
    }
    return TRUE;
}

// The "A" calls: the same, within Windows' limit on their paths.

HANDLE WINAPI CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                          LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                          DWORD flagsAndAttributes, HANDLE templateFile)
{
    if (!platform::WithinAnsiLimit(fileName))
        return INVALID_HANDLE_VALUE;
    return CreateFileLongA(fileName, desiredAccess, shareMode, securityAttributes, creationDisposition,
                           flagsAndAttributes, templateFile);
}

DWORD WINAPI GetFileAttributesA(LPCSTR fileName)
{
    return platform::WithinAnsiLimit(fileName) ? GetFileAttributesLongA(fileName) : INVALID_FILE_ATTRIBUTES;
}

BOOL WINAPI SetFileAttributesA(LPCSTR fileName, DWORD attributes)
{
    return platform::WithinAnsiLimit(fileName) && SetFileAttributesLongA(fileName, attributes);
}

BOOL WINAPI CreateDirectoryA(LPCSTR pathName, LPSECURITY_ATTRIBUTES securityAttributes)
{
    return platform::WithinAnsiLimit(pathName, platform::kAnsiFolderPathLimit) &&
           CreateDirectoryLongA(pathName, securityAttributes);
}

BOOL WINAPI DeleteFileA(LPCSTR fileName)
{
    return platform::WithinAnsiLimit(fileName) && DeleteFileLongA(fileName);
}

BOOL WINAPI RemoveDirectoryA(LPCSTR pathName)
{
    return platform::WithinAnsiLimit(pathName) && RemoveDirectoryLongA(pathName);
}

BOOL WINAPI MoveFileExA(LPCSTR existingFileName, LPCSTR newFileName, DWORD flags)
{
    return platform::WithinAnsiLimit(existingFileName) && platform::WithinAnsiLimit(newFileName) &&
           MoveFileExLongA(existingFileName, newFileName, flags);
}

BOOL WINAPI ReplaceFileA(LPCSTR replacedFileName, LPCSTR replacementFileName, LPCSTR backupFileName,
                         DWORD replaceFlags, LPVOID exclude, LPVOID reserved)
{
    return platform::WithinAnsiLimit(replacedFileName) && platform::WithinAnsiLimit(replacementFileName) &&
           platform::WithinAnsiLimit(backupFileName) &&
           ReplaceFileLongA(replacedFileName, replacementFileName, backupFileName, replaceFlags, exclude, reserved);
}

BOOL WINAPI FlushFileBuffers(HANDLE file)
{
    FileObject* object = FileFromHandle(file);
    if (!object)
        return Fail(ERROR_INVALID_HANDLE);
    if (!object->CanWrite())
        return Fail(ERROR_ACCESS_DENIED);
    if (fsync(object->Descriptor()) != 0)
        return FailWithErrno("");
    if (g_recordingFlushes.load())
        RecordFlush("file " + PathOfDescriptor(object->Descriptor()));
    return TRUE;
}

void platform::StartRecordingFlushes()
{
    const std::lock_guard<std::mutex> hold(g_flushRecordLock);
    g_flushRecord.clear();
    g_recordingFlushes = true;
}

std::vector<std::string> platform::RecordedFlushes()
{
    const std::lock_guard<std::mutex> hold(g_flushRecordLock);
    return g_flushRecord;
}

BOOL WINAPI SystemTimeToFileTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime)
{
    using namespace std::chrono;
    if (!systemTime || !fileTime)
        return Fail(ERROR_INVALID_PARAMETER);
    const SYSTEMTIME& t = *systemTime;
    const year_month_day date{year{t.wYear}, month{t.wMonth}, day{t.wDay}};
    if (t.wYear < 1601 || t.wYear > 30827 || !date.ok() || t.wHour > 23 || t.wMinute > 59 ||
        t.wSecond > 59 || t.wMilliseconds > 999)
        return Fail(ERROR_INVALID_PARAMETER);
    const int64_t days = sys_days(date).time_since_epoch().count();
    const int64_t seconds = days * 86400 + t.wHour * 3600 + t.wMinute * 60 + t.wSecond;
    const int64_t ticks = seconds * kTicksPerSecond + t.wMilliseconds * 10000 + kUnixEpochTicks;
    *fileTime = FileTimeOf(static_cast<uint64_t>(ticks));
    return TRUE;
}

// A DOS date and time (the form ZIP archives keep) as a file time in the same
// time zone: year since 1980, month and day in the date; hour, minute and
// seconds halved in the time.
BOOL WINAPI DosDateTimeToFileTime(WORD fatDate, WORD fatTime, LPFILETIME fileTime)
{
    SYSTEMTIME t{};
    t.wYear = static_cast<WORD>(1980 + (fatDate >> 9));
    t.wMonth = static_cast<WORD>((fatDate >> 5) & 0x0F);
    t.wDay = static_cast<WORD>(fatDate & 0x1F);
    t.wHour = static_cast<WORD>(fatTime >> 11);
    t.wMinute = static_cast<WORD>((fatTime >> 5) & 0x3F);
    t.wSecond = static_cast<WORD>((fatTime & 0x1F) * 2);
    return SystemTimeToFileTime(&t, fileTime);
}

// Converts with the time zone's current offset from UTC, as Windows does (not
// the offset that held at that time). The zone is the one the C library read
// at its first conversion (tzset reads it again).
BOOL WINAPI LocalFileTimeToFileTime(const FILETIME* localFileTime, LPFILETIME fileTime)
{
    if (!localFileTime || !fileTime)
        return Fail(ERROR_INVALID_PARAMETER);
    const time_t now = time(nullptr);
    struct tm local {};
    if (!localtime_r(&now, &local))
        return Fail(ERROR_INVALID_PARAMETER);
    const int64_t offset = static_cast<int64_t>(local.tm_gmtoff) * kTicksPerSecond;
    const uint64_t ticks = TicksOf(*localFileTime);
    if (ticks > uint64_t(INT64_MAX) ||
        (offset > 0 && static_cast<int64_t>(ticks) < offset) ||
        (offset < 0 && static_cast<int64_t>(ticks) > INT64_MAX + offset))
        return Fail(ERROR_INVALID_PARAMETER);
    *fileTime = FileTimeOf(static_cast<uint64_t>(static_cast<int64_t>(ticks) - offset));
    return TRUE;
}
