#pragma once
// Shared pieces of the benchmarks: the folder that bench/run prepares with
// the inputs, deterministic filler bytes, and starting a reference program
// with its wall time measured.
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// The folder of prepared inputs ($QL_BENCH_DATA); empty when unset.
std::string DataDir();

// The whole content of a file; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);

// size bytes of a fixed pseudo-random sequence (the same on every run).
std::vector<char> PseudoRandomBytes(size_t size, uint64_t seed);

// The host path as the updater's code names it: "Z:" and backslashes, with a
// trailing backslash (Z:\ is the host's root).
std::string WindowsFolder(const std::string& hostFolder);

// Removes folder and everything below it, then creates it empty.
void RecreateFolder(const std::string& folder);

// User and system time the calling thread has used so far.
double ThreadCpuSeconds();

struct ProgramRun {
    bool started = false;
    int exitCode = -1;       // -1 when the program did not exit by itself
    double wallSeconds = 0;  // from start to exit
    double cpuSeconds = 0;   // user and system time of the program
    std::string output;      // standard output, when asked for
};

// Runs argv[0] (searched in PATH) with its standard input and error on
// /dev/null and waits for it. Standard output is kept when keepOutput is set,
// else dropped.
ProgramRun RunProgram(const std::vector<std::string>& argv, bool keepOutput = false);

}  // namespace bench
