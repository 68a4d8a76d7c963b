// Starting processes. The command line is split by the Windows rules and the
// mapped executable is started directly (no shell, no search). posix_spawn
// returns only after the child has replaced itself with the program, and
// reports a failed start as its result, so a process that CreateProcessA
// hands back has already started its program.
#include <cerrno>
#include <chrono>
#include <climits>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/posix/Paths.h"
#include "platform/internal/CommandLine.h"
#include "platform/posix/internal/KernelObject.h"
#include "platform/win_kernel.h"

extern char** environ;

namespace {

class ProcessObject : public platform::KernelObject {
public:
    ProcessObject(pid_t pid, int pidFd) : pid_(pid), pidFd_(pidFd) {}
    ~ProcessObject() override
    {
        if (pidFd_ >= 0)
            close(pidFd_);
    }

    // Sleeps on the pidfd, which becomes readable when the child ends. The exit is checked before
    // the time, so an ended child gives WAIT_OBJECT_0 even with a wait of 0.
    DWORD Wait(DWORD milliseconds) override
    {
        if (pidFd_ < 0)
            return WAIT_FAILED;
        using Clock = std::chrono::steady_clock;
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
        while (!HasEnded()) {
            int timeout = -1;
            if (milliseconds != INFINITE) {
                // The time left is worked out anew on each pass, so signals do not prolong the
                // wait: interrupted after 2000 of 5000 ms, the next poll gets 3000.
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
                if (left.count() <= 0)
                    return WAIT_TIMEOUT;
                timeout = left.count() > INT_MAX ? INT_MAX : static_cast<int>(left.count());
            }
            pollfd ready{pidFd_, POLLIN, 0};
            // A signal, a timeout or a readable pidfd all lead back to the loop condition, which
            // decides.
            if (poll(&ready, 1, timeout) < 0 && errno != EINTR)
                return WAIT_FAILED;
        }
        return WAIT_OBJECT_0;
    }

    DWORD ExitCode()
    {
        // Once HasEnded has returned true, exitCode_ no longer changes and can be read without the
        // lock.
        return HasEnded() ? exitCode_ : STILL_ACTIVE;
    }

    DWORD Id() const { return static_cast<DWORD>(pid_); }

private:
    // Collects the exit status once the child has ended.
    bool HasEnded()
    {
        // waitpid hands out a child's status only once. The lock and ended_ keep a second thread
        // or a later call from asking again, which would fail and make the child look alive.
        std::lock_guard<std::mutex> lock(lock_);
        if (ended_)
            return true;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_)
            return false;
        ended_ = true;
        // A program that exits with 3 gives 3; one killed by signal 9 gives 128 + 9 = 137, as
        // shells report it.
        exitCode_ = WIFEXITED(status) ? static_cast<DWORD>(WEXITSTATUS(status))
                                      : static_cast<DWORD>(128 + WTERMSIG(status));
        return true;
    }

    pid_t pid_;
    int pidFd_;
    std::mutex lock_;
    bool ended_ = false;
    DWORD exitCode_ = STILL_ACTIVE;
};

// Turns the errno value that posix_spawn returns into a Windows error code.
DWORD ErrorFromSpawn(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
        return ERROR_ACCESS_DENIED;
    case ENOEXEC:
        return ERROR_BAD_FORMAT;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return ERROR_INVALID_PARAMETER;
    }
}

// A Windows environment block ("A=1\0B=2\0\0") as a list of texts.
std::vector<std::string> EnvironmentTexts(const char* block)
{
    std::vector<std::string> texts;
    // Each step skips a text and its terminator: for the block above, entries start at 0 and 4,
    // and the empty text at 8 ends the list.
    for (const char* entry = block; *entry; entry += texts.back().size() + 1)
        texts.emplace_back(entry);
    return texts;
}

// The pointers lead into the strings themselves, so texts must stay alive and unchanged while the
// list is in use. The closing null ends the list for posix_spawn.
std::vector<char*> PointerList(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    // A copy would destroy the same file actions twice.
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* Get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

}  // namespace

BOOL WINAPI CreateProcessA(LPCSTR applicationName, LPSTR commandLine,
                           LPSECURITY_ATTRIBUTES /*processAttributes*/,
                           LPSECURITY_ATTRIBUTES /*threadAttributes*/, BOOL inheritHandles,
                           DWORD /*creationFlags*/, LPVOID environment, LPCSTR currentDirectory,
                           LPSTARTUPINFOA /*startupInfo*/, LPPROCESS_INFORMATION processInformation)
{
    if ((!applicationName && !commandLine) || !processInformation) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<std::string> arguments = platform::SplitCommandLine(commandLine ? commandLine : "");
    // Without a command line the program still gets its name as argument 0. This relies on the
    // split giving at least one element for an empty text.
    if (!commandLine)
        arguments[0] = applicationName;
    // The application name, if given, decides which file is started; argument 0 is then only what
    // the program sees as its name.
    const std::string executable = platform::ToHostPath(applicationName ? applicationName : arguments[0]);
    std::vector<char*> argv = PointerList(arguments);

    // Declared outside the branch because envp points into these texts until posix_spawn has
    // returned.
    std::vector<std::string> environmentTexts;
    std::vector<char*> envp;
    if (environment) {
        environmentTexts = EnvironmentTexts(static_cast<const char*>(environment));
        envp = PointerList(environmentTexts);
    }

    SpawnActions actions;
    if (currentDirectory)
        posix_spawn_file_actions_addchdir_np(actions.Get(), platform::ToHostPath(currentDirectory).c_str());
    // Standard input, output and error (0 to 2) stay open even when handles are not inherited.
    if (!inheritHandles)
        posix_spawn_file_actions_addclosefrom_np(actions.Get(), 3);

    pid_t pid = 0;
    const int error = posix_spawn(&pid, executable.c_str(), actions.Get(), nullptr, argv.data(),
                                  environment ? envp.data() : environ);
    if (error != 0) {
        SetLastError(ErrorFromSpawn(error));
        return FALSE;
    }
    // The child has not been waited for yet, so its pid cannot have passed to another process,
    // even if it has already ended. If this fails, pidFd is -1: Wait then fails, but the exit code
    // can still be read.
    const int pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    ProcessObject* process = new ProcessObject(pid, pidFd);
    process->AddRef();  // one reference for each of the two handles
    // Both handles lead to the same object, and each must be closed by itself. Waiting on the
    // thread handle therefore waits for the whole process.
    processInformation->hProcess = platform::ToHandle(process);
    processInformation->hThread = platform::ToHandle(process);
    processInformation->dwProcessId = process->Id();
    processInformation->dwThreadId = process->Id();
    return TRUE;
}

// Checks only that the handle is a process and returns at once, even if the program has already
// ended.
DWORD WINAPI WaitForInputIdle(HANDLE process, DWORD /*milliseconds*/)
{
    // The program has started by the time CreateProcessA returns: it is as
    // ready for input as this platform can tell.
    if (!dynamic_cast<ProcessObject*>(platform::FromHandle(process))) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return 0;
}

BOOL WINAPI GetExitCodeProcess(HANDLE process, LPDWORD exitCode)
{
    // The cast gives null for a null object as well as for another kind, such as a mutex, so one
    // test covers both.
    ProcessObject* object = dynamic_cast<ProcessObject*>(platform::FromHandle(process));
    if (!object || !exitCode) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *exitCode = object->ExitCode();
    // A running program is a success too, with STILL_ACTIVE as its code. Asking here also collects
    // the status of an ended child, so no earlier wait is needed.
    return TRUE;
}
