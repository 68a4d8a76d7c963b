// ql_measure: runs one program and prints one JSON line with its wall time,
// CPU time and peak resident memory.
//
//   ql_measure [--stop-after SECONDS] [--launch-record FILE] -- PROGRAM ARGS...
//
// --stop-after kills the program (SIGKILL) after that many seconds if it has
// not ended. --launch-record names a file that a program started by the
// measured one writes when it starts; its modification time, relative to the
// start of the measured program, is given as launch_s (null if no file
// appears within 5 seconds of the measured program's end: the started
// program may still be writing it when the measured one ends).
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern char** environ;

namespace {

double Now(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double Seconds(const timeval& time) { return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) * 1e-6; }

// Waits for the process to exit, at most limitSeconds (negative: no limit);
// false when the limit passed first.
bool WaitForExit(pid_t pid, double limitSeconds)
{
    if (limitSeconds < 0)
        return true;
    const int handle = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (handle < 0)
        return true;
    const double deadline = Now(CLOCK_MONOTONIC) + limitSeconds;
    bool exited = false;
    for (;;) {
        const double left = deadline - Now(CLOCK_MONOTONIC);
        if (left <= 0)
            break;
        pollfd watched{handle, POLLIN, 0};
        const int ready = poll(&watched, 1, static_cast<int>(left * 1000) + 1);
        if (ready > 0) {
            exited = true;
            break;
        }
        if (ready < 0 && errno != EINTR)
            break;
    }
    close(handle);
    return exited;
}

// Waits (polling, bounded) until path exists and is not empty.
bool WaitForFile(const std::string& path, struct stat& status, double limitSeconds)
{
    const double deadline = Now(CLOCK_MONOTONIC) + limitSeconds;
    for (;;) {
        if (stat(path.c_str(), &status) == 0 && status.st_size > 0)
            return true;
        if (Now(CLOCK_MONOTONIC) >= deadline)
            return false;
        usleep(10000);
    }
}

int Usage()
{
    std::fprintf(stderr, "usage: ql_measure [--stop-after SECONDS] [--launch-record FILE] -- PROGRAM ARGS...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    double stopAfter = -1;
    std::string launchRecord;
    int first = 1;
    for (; first < argc; ++first) {
        const std::string arg = argv[first];
        if (arg == "--") {
            ++first;
            break;
        }
        if (arg == "--stop-after" && first + 1 < argc)
            stopAfter = std::atof(argv[++first]);
        else if (arg == "--launch-record" && first + 1 < argc)
            launchRecord = argv[++first];
        else
            return Usage();
    }
    if (first >= argc)
        return Usage();

    const double startReal = Now(CLOCK_REALTIME);
    const double start = Now(CLOCK_MONOTONIC);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[first], nullptr, nullptr, argv + first, environ) != 0) {
        std::fprintf(stderr, "ql_measure: cannot start %s\n", argv[first]);
        return 1;
    }
    const bool stopped = !WaitForExit(pid, stopAfter);
    if (stopped)
        kill(pid, SIGKILL);
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    const double wall = Now(CLOCK_MONOTONIC) - start;

    std::string launch = "null";
    struct stat record {};
    if (!launchRecord.empty() && WaitForFile(launchRecord, record, 5.0)) {
        const double written = static_cast<double>(record.st_mtim.tv_sec) + static_cast<double>(record.st_mtim.tv_nsec) * 1e-9;
        launch = std::to_string(written - startReal);
    }
    std::printf("{\"exit\": %d, \"stopped\": %s, \"wall_s\": %.6f, \"user_s\": %.6f, \"sys_s\": %.6f, "
                "\"maxrss_kib\": %ld, \"launch_s\": %s}\n",
                WIFEXITED(status) ? WEXITSTATUS(status) : -1, stopped ? "true" : "false", wall,
                Seconds(usage.ru_utime), Seconds(usage.ru_stime), usage.ru_maxrss, launch.c_str());
    return 0;
}
