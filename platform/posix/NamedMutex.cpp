// Named mutexes. A named object lives in the prefix as a lock file below
// $QLUPDATER_PREFIX/objects; every process that holds a handle to it keeps
// a shared flock on that file, so the object exists exactly as long as some
// process has it open and vanishes with the last one, however it ends.
//
// Whether the object existed before is decided under a second, exclusive
// lock (the guard), so two processes that start at the same moment cannot
// both see themselves as the first.
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/file.h>
#include <unistd.h>

#include "platform/posix/Paths.h"
#include "platform/posix/internal/KernelObject.h"
#include "platform/win_kernel.h"

namespace {

class MutexObject : public platform::KernelObject {
public:
    explicit MutexObject(int lockFd) : lockFd_(lockFd) {}
    ~MutexObject() override
    {
        if (lockFd_ >= 0)
            close(lockFd_);
    }

private:
    int lockFd_;  // holds the shared lock while the handle is open; -1 if unnamed
};

std::string ObjectFileName(const std::string& name)
{
    static const char hex[] = "0123456789abcdef";
    std::string result;
    for (unsigned char c : name) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '_') {
            result += static_cast<char>(c);
        } else {
            result += '%';
            result += hex[c >> 4];
            result += hex[c & 0x0F];
        }
    }
    return result;
}

int OpenLockFile(const std::string& path)
{
    return open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
}

int LockRetryingSignals(int fd, int operation)
{
    int result;
    do {
        result = flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    return result;
}

bool MakeObjectsFolder(const std::string& folder)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    return !error;
}

// Opens the object file with a shared lock; tells whether another handle
// was open already. Returns -1 when the object cannot be made.
int OpenNamedObject(const std::string& name, bool& existed)
{
    const std::string folder = platform::Prefix() + "/objects";
    if (!MakeObjectsFolder(folder))
        return -1;
    const std::string path = folder + "/" + ObjectFileName(name);
    const int guard = OpenLockFile(path + ".guard");
    if (guard < 0)
        return -1;
    int fd = -1;
    if (LockRetryingSignals(guard, LOCK_EX) == 0) {
        fd = OpenLockFile(path);
        if (fd >= 0) {
            // Under the guard only shared locks are held by others, so an
            // exclusive try fails exactly when another handle is open.
            existed = LockRetryingSignals(fd, LOCK_EX | LOCK_NB) != 0;
            if (LockRetryingSignals(fd, LOCK_SH) != 0) {
                close(fd);
                fd = -1;
            }
        }
    }
    close(guard);
    return fd;
}

}  // namespace

HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES /*attributes*/, BOOL /*initialOwner*/, LPCSTR name)
{
    if (!name || !*name) {
        SetLastError(ERROR_SUCCESS);
        return platform::ToHandle(new MutexObject(-1));
    }
    bool existed = false;
    const int fd = OpenNamedObject(name, existed);
    if (fd < 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return platform::ToHandle(new MutexObject(fd));
}
