/*
 * Checks that a named mutex is seen by later creators under the same prefix and is gone once its
 * last handle is, whether that handle was closed or its process was killed. Some tests create the
 * mutex in this process alone; the others use Contender, a forked child steered through pipes. A
 * byte on the start pipe releases a child, its own report pipe brings back the last error, and end
 * of file on the hold pipe ends it. Results must be read before the hold pipe is closed.
 */
#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/win32.h"
#include "tests/support/TestPrefix.h"

namespace {

const char kName[] = "QuillmereDownloaderUpdater:8030";

DWORD CreateAndReport(HANDLE& handle)
{
    handle = CreateMutexA(nullptr, FALSE, kName);
    // An existing mutex also yields a handle, so the last error is what tells new from existing.
    // 0xFFFFFFFF marks a failed creation and equals neither code the tests expect.
    return handle ? GetLastError() : 0xFFFFFFFF;
}

// A child process that waits for the start signal, creates the mutex,
// reports the last error and holds the handle until it is told to end (or
// is killed).
class Contender {
public:
    // The child keeps only the read ends of the start and hold pipes, so
    // that closing the hold pipe's write end here ends it.
    Contender(const int (&start)[2], const int (&hold)[2])
    {
        const int startFd = start[0];
        const int holdFd = hold[0];
        int report[2];
        EXPECT_EQ(0, pipe(report));
        pid_ = fork();
        EXPECT_NE(pid_, -1) << "fork failed";
        if (pid_ == 0) {
            // A reader sees end of file once no process holds a write end. A child that kept its
            // copy of hold[1] would keep itself waiting, and Reap with it.
            close(start[1]);
            close(hold[1]);
            close(report[0]);
            char go;
            if (read(startFd, &go, 1) != 1)
                _exit(1);
            HANDLE handle = nullptr;
            const DWORD error = CreateAndReport(handle);
            if (write(report[1], &error, sizeof error) != sizeof error)
                _exit(1);
            // Nothing is written to the hold pipe, so this read blocks until the parent closes its
            // write end and read returns 0.
            while (read(holdFd, &go, 1) > 0) {
            }
            // _exit skips destructors and exit handlers, so the child does not run the cleanup of
            // the test it was forked from.
            _exit(0);
        }
        // With the parent's copy closed, a child that dies before reporting gives Result end of
        // file instead of an endless wait.
        close(report[1]);
        reportFd_ = report[0];
    }

    DWORD Result()
    {
        // Keeps this value if nothing can be read, so a missing report matches neither expected
        // error.
        DWORD error = 0xDEADBEEF;
        EXPECT_EQ(static_cast<ssize_t>(sizeof error), read(reportFd_, &error, sizeof error));
        return error;
    }

    // A failed fork leaves pid -1, which kill would take for every process.
    void Kill()
    {
        if (pid_ > 0)
            kill(pid_, SIGKILL);
    }

    // Blocks until the child has ended, so the hold pipe must be closed or Kill called first.
    void Reap()
    {
        int status = 0;
        waitpid(pid_, &status, 0);
        close(reportFd_);
    }

private:
    pid_t pid_ = -1;
    int reportFd_ = -1;
};

struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(0, pipe(fds)); }
    ~Pipe() { CloseWrite(), close(fds[0]); }
    void CloseWrite()
    {
        if (fds[1] >= 0)
            close(fds[1]);
        // The mark keeps the destructor from closing the same number again after an explicit
        // CloseWrite.
        fds[1] = -1;
    }
};

TEST(NamedMutexTest, ASecondHandleInTheSamePrefixSeesItExists)
{
    testsupport::ScopedPrefix prefix("mutex-same");
    HANDLE first = nullptr;
    HANDLE second = nullptr;
    EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), CreateAndReport(first));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), CreateAndReport(second));
    {
        testsupport::ScopedPrefix other("mutex-other");
        HANDLE elsewhere = nullptr;
        EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), CreateAndReport(elsewhere)) << "another prefix, another session";
        CloseHandle(elsewhere);
    }
    CloseHandle(first);
    CloseHandle(second);
    HANDLE again = nullptr;
    EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), CreateAndReport(again)) << "gone with its last handle";
    CloseHandle(again);
}

TEST(NamedMutexTest, OfTwoProcessesStartingTogetherExactlyOneIsFirst)
{
    testsupport::ScopedPrefix prefix("mutex-race");
    for (int round = 0; round < 40; ++round) {
        Pipe start;
        Pipe hold;
        Contender a(start.fds, hold.fds);
        Contender b(start.fds, hold.fds);
        // One byte for each child, as each reads exactly one.
        ASSERT_EQ(2, write(start.fds[1], "gg", 2));
        const DWORD results[] = {a.Result(), b.Result()};
        const int first = (results[0] == ERROR_SUCCESS) + (results[1] == ERROR_SUCCESS);
        const int second = (results[0] == ERROR_ALREADY_EXISTS) + (results[1] == ERROR_ALREADY_EXISTS);
        EXPECT_EQ(1, first) << "round " << round;
        EXPECT_EQ(1, second) << "round " << round;
        // Both results are in by now. Had the first child ended sooner, its mutex could have gone
        // and the second would have reported ERROR_SUCCESS too.
        hold.CloseWrite();
        a.Reap();
        b.Reap();
    }
}

TEST(NamedMutexTest, AKilledHolderLeavesNoStaleLock)
{
    testsupport::ScopedPrefix prefix("mutex-killed");
    Pipe start;
    Pipe hold;
    Contender holder(start.fds, hold.fds);
    ASSERT_EQ(1, write(start.fds[1], "g", 1));
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), holder.Result());
    HANDLE during = nullptr;
    EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), CreateAndReport(during));
    // The test's own handle must go before the kill, or it would keep the mutex alive and the last
    // check would find it.
    CloseHandle(during);

    holder.Kill();
    holder.Reap();
    HANDLE after = nullptr;
    EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), CreateAndReport(after));
    CloseHandle(after);
}

TEST(NamedMutexTest, AStartedProgramDoesNotInheritTheMutex)
{
    testsupport::ScopedPrefix prefix("mutex-child");
    HANDLE mutex = nullptr;
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), CreateAndReport(mutex));
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    char commandLine[] = "sleep 60";
    ASSERT_TRUE(CreateProcessA("Z:\\bin\\sleep", commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &child));
    // The child is still sleeping here, so a copy of the lock passed on to it would make the next
    // creation report ERROR_ALREADY_EXISTS.
    CloseHandle(mutex);

    HANDLE again = nullptr;
    EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), CreateAndReport(again)) << "the child still holds the lock";
    CloseHandle(again);
    kill(static_cast<pid_t>(child.dwProcessId), SIGKILL);
    WaitForSingleObject(child.hProcess, 30000);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
}

}  // namespace
