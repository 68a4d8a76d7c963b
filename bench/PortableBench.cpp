// The in-memory figures of the Windows program against the Linux build: the
// same source built by both toolchains, measuring the same code the same way
// on the same inputs (no Google Benchmark on Windows), so that the ratio of
// the two runs is the cost of the platform alone.
//
//   ql_portable_bench DATA_FOLDER REPETITIONS
//
// DATA_FOLDER is bench/run's input folder as the program names it (on
// Windows under Wine: Z:\...). Prints one JSON line per measurement:
//   {"case": "md4", "cpu_s": ..., "wall_s": ..., "bytes": ...}
#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "extract/GZipExtractAction.h"
#include "extract/SevenZipExtractAction.h"
#include "update/PackageValidation.h"

namespace {

double ThreadCpuSeconds()
{
#ifdef _WIN32
    FILETIME created, exited, kernel, user;
    GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
    auto seconds = [](const FILETIME& time) {
        return static_cast<double>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime) * 1e-7;
    };
    return seconds(kernel) + seconds(user);
#else
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
#endif
}

double WallSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void PrintCase(const char* name, double cpu, double wall, size_t bytes)
{
    std::printf("{\"case\": \"%s\", \"cpu_s\": %.6f, \"wall_s\": %.6f, \"bytes\": %zu}\n", name, cpu, wall, bytes);
    std::fflush(stdout);
}

// The chunk digest list of package, as the publisher writes it.
std::string DigestList(const std::string& package)
{
    std::string list(static_cast<size_t>(ChunkDigestListLength(static_cast<int64_t>(package.size()))), '\0');
    auto* table = reinterpret_cast<unsigned char*>(list.data());
    size_t chunk = 0;
    for (size_t offset = 0; offset < package.size(); offset += kValidationChunkSize, ++chunk) {
        CMD4 md4;
        md4.Update(package.data() + offset,
                   static_cast<int>(std::min<size_t>(kValidationChunkSize, package.size() - offset)));
        md4.Final(table + CMD4::DigestSize * chunk);
    }
    CMD4 md4;
    md4.Update(table, static_cast<int>(CMD4::DigestSize * chunk));
    md4.Final(table + CMD4::DigestSize * chunk);
    return list;
}

bool MeasureValidation(const std::string& dataFolder, int repetitions)
{
    const std::string package = ReadWholeFile(dataFolder + "/www/big.bin");
    if (package.empty())
        return false;
    const std::string expected = DigestList(package);
    for (int i = 0; i < repetitions; ++i) {
        const double cpu = ThreadCpuSeconds();
        const double wall = WallSeconds();
        if (!ValidatePackage(expected.data(), static_cast<int32_t>(expected.size()), package.data(),
                             static_cast<int64_t>(package.size())))
            return false;
        PrintCase("md4", ThreadCpuSeconds() - cpu, WallSeconds() - wall, package.size());
    }
    return true;
}

// The folder as the updater's code names it, with a trailing separator.
std::string DestinationOf(const std::string& folder)
{
#ifdef _WIN32
    std::string path = folder + "/";
#else
    std::string path = "Z:" + folder + "/";
#endif
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}

template <class Action>
bool MeasureExtraction(const char* name, const std::string& archivePath, const std::string& folder,
                       int repetitions)
{
    const std::string archive = ReadWholeFile(archivePath);
    if (archive.empty())
        return false;
    const std::string destination = DestinationOf(folder);
    for (int i = 0; i < repetitions; ++i) {
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        const double cpu = ThreadCpuSeconds();
        const double wall = WallSeconds();
        Action action;
        if (action.Extract(archive.data(), static_cast<int64_t>(archive.size()), destination.c_str()) != 0)
            return false;
        PrintCase(name, ThreadCpuSeconds() - cpu, WallSeconds() - wall, archive.size());
    }
    std::filesystem::remove_all(folder);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: ql_portable_bench DATA_FOLDER REPETITIONS\n");
        return 2;
    }
    const std::string data = argv[1];
    const int repetitions = std::max(1, std::atoi(argv[2]));
    struct Step {
        const char* name;
        bool (*run)(const std::string&, int);
    };
    const Step steps[] = {
        {"md4", MeasureValidation},
        {"zip",
         [](const std::string& dir, int n) {
             return MeasureExtraction<CGZipExtractAction>("zip", dir + "/mixed.zip", dir + "/out-portable", n);
         }},
        {"7z",
         [](const std::string& dir, int n) {
             return MeasureExtraction<C7ZipExtractAction>("7z", dir + "/mixed.7z", dir + "/out-portable", n);
         }},
    };
    for (const Step& step : steps)
        if (!step.run(data, repetitions)) {
            std::fprintf(stderr, "ql_portable_bench: the %s case failed (inputs in %s?)\n", step.name, data.c_str());
            return 1;
        }
    return 0;
}
