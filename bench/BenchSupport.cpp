/*
 * Supplies the benchmarks with input data, Windows-style paths, CPU times and timed runs of other
 * programs. A run spawns the program with its streams redirected, drains its output if wanted, and
 * then reaps it to get the exit code and CPU time. The helpers share no state of their own, so
 * they can be called in any order.
 */
#include "bench/BenchSupport.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

extern char** environ;

namespace bench {

std::string DataDir()
{
    const char* dir = std::getenv("QL_BENCH_DATA");
    return dir ? dir : "";
}

std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<char> PseudoRandomBytes(size_t size, uint64_t seed)
{
    // xorshift64*: fast, and good enough that no compressor finds structure.
    std::vector<char> bytes(size);
    // A zero state would stay zero forever, so the lowest bit is forced on; seeds 2 and 3
    // therefore give the same bytes.
    uint64_t state = seed | 1;
    for (size_t i = 0; i < size; i += sizeof(uint64_t)) {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        const uint64_t word = state * 0x2545F4914F6CDD1DULL;
        // The last word is cut to what is left: for size 20 the third round copies 4 bytes.
        std::memcpy(bytes.data() + i, &word, std::min(sizeof word, size - i));
    }
    return bytes;
}

std::string WindowsFolder(const std::string& hostFolder)
{
    // The path is made absolute and its dot parts are resolved first, so "/tmp/a/../www" becomes
    // "Z:\tmp\www\".
    std::string path = "Z:" + std::filesystem::absolute(hostFolder).lexically_normal().string();
    for (char& c : path)
        if (c == '/')
            c = '\\';
    if (path.back() != '\\')
        path += '\\';
    return path;
}

void RecreateFolder(const std::string& folder)
{
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
}

namespace {

double Seconds(const timeval& time)
{
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) * 1e-6;
}

std::string ReadAll(int fd)
{
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is repeated; end of file or any other error ends the text
        // with what has arrived.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return text;
        text.append(buffer, static_cast<size_t>(n));
    }
}

}  // namespace

double ThreadCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

ProgramRun RunProgram(const std::vector<std::string>& argv, bool keepOutput)
{
    ProgramRun run;
    // The spawn call wants mutable char pointers, so they point into copies that live until the
    // function returns.
    std::vector<std::string> copies = argv;
    std::vector<char*> pointers;
    for (std::string& arg : copies)
        pointers.push_back(arg.data());
    pointers.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
    // Close-on-exec keeps the pipe's own descriptors out of the child; the duplicate made on
    // descriptor 1 stays open there.
    if (keepOutput && pipe2(pipeFds, O_CLOEXEC) != 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (keepOutput)
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    run.started = posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (keepOutput) {
        // The parent's write end must go before reading, or the end of the output would never be
        // seen.
        close(pipeFds[1]);
        if (run.started)
            run.output = ReadAll(pipeFds[0]);
        close(pipeFds[0]);
    }
    if (!run.started)
        return run;
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this one child, not the sum over earlier ones.
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpuSeconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace bench
