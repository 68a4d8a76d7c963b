// Extraction from memory against the usual command-line tools reading the
// same archive from disk, each into a fresh folder. The archives are made by
// bench/run: mixed.7z and mixed.zip hold the same tree of mixed files;
// package.7z is the package of the whole update run. Each benchmark's label
// names the decoding library and version it used (bench/report.py prints
// them): ours from the libarchive linked in, a tool's from its own banner.
#include <archive.h>
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "extract/GZipExtractAction.h"
#include "extract/SevenZipExtractAction.h"
#include "update/PackageInstall.h"
#include "update/StagedInstall.h"

namespace {

struct Archive {
    std::string path;
    std::string bytes;
};

const Archive& LoadArchive(const std::string& name)
{
    static std::vector<std::unique_ptr<Archive>> loaded;
    const std::string path = bench::DataDir() + "/" + name;
    for (const auto& archive : loaded)
        if (archive->path == path)
            return *archive;
    loaded.push_back(std::make_unique<Archive>(Archive{path, bench::ReadWholeFile(path)}));
    return *loaded.back();
}

std::string OutputFolder() { return bench::DataDir() + "/out"; }

// What one extraction cost in CPU time (user and system), or nothing when it
// failed.
using Extraction = std::function<std::optional<double>(const std::string& folder)>;

// Runs one extraction per iteration into a fresh folder; only the
// extraction itself is timed. Counter cpu_s: CPU time per extraction.
void TimeExtractions(benchmark::State& state, const Archive& archive, const Extraction& extract)
{
    if (archive.bytes.empty()) {
        state.SkipWithError(("no input " + archive.path + " (bench/run prepares it)").c_str());
        return;
    }
    const std::string folder = OutputFolder();
    double cpuSeconds = 0;
    for (auto _ : state) {
        bench::RecreateFolder(folder);
        const auto start = std::chrono::steady_clock::now();
        const std::optional<double> cpu = extract(folder);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!cpu) {
            state.SkipWithError("the extraction failed");
            break;
        }
        cpuSeconds += *cpu;
    }
    bench::RecreateFolder(folder);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * archive.bytes.size()));
    state.counters["cpu_s"] = benchmark::Counter(cpuSeconds, benchmark::Counter::kAvgIterations);
}

template <class Action>
void ExtractOurs(benchmark::State& state, const char* name)
{
    const Archive& archive = LoadArchive(name);
    TimeExtractions(state, archive, [&](const std::string& folder) -> std::optional<double> {
        const std::string destination = bench::WindowsFolder(folder);
        const double start = bench::ThreadCpuSeconds();
        Action action;
        if (action.Extract(archive.bytes.data(), static_cast<int64_t>(archive.bytes.size()), destination.c_str()) != 0)
            return std::nullopt;
        return bench::ThreadCpuSeconds() - start;
    });
}

// The first non-empty line a program prints when run with argv.
std::string FirstLineOf(const std::vector<std::string>& argv)
{
    const std::string output = bench::RunProgram(argv, true).output;
    size_t begin = output.find_first_not_of("\r\n");
    if (begin == std::string::npos)
        return "";
    const size_t end = output.find_first_of("\r\n", begin);
    return output.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// argv with "{archive}" and "{folder}" replaced; the label is the first line
// of the program's version (versionArgv).
void ExtractWith(benchmark::State& state, const char* name, std::vector<std::string> argv,
                 const std::vector<std::string>& versionArgv)
{
    state.SetLabel(FirstLineOf(versionArgv));
    const Archive& archive = LoadArchive(name);
    TimeExtractions(state, archive, [&](const std::string& folder) -> std::optional<double> {
        std::vector<std::string> args = argv;
        for (std::string& arg : args) {
            if (const size_t at = arg.find("{archive}"); at != std::string::npos)
                arg.replace(at, 9, archive.path);
            if (const size_t at = arg.find("{folder}"); at != std::string::npos)
                arg.replace(at, 8, folder);
        }
        const bench::ProgramRun run = bench::RunProgram(args);
        if (run.exitCode != 0)
            return std::nullopt;
        return run.cpuSeconds;
    });
}

void BM_Extract7z_Ours(benchmark::State& state)
{
    // "libarchive 3.7.4 zlib/1.2.13 liblzma/5.8.1": the liblzma is the one
    // linked in, asked at run time.
    state.SetLabel(archive_version_details());
    ExtractOurs<C7ZipExtractAction>(state, "mixed.7z");
}
void BM_Extract7z_Reference_7zz(benchmark::State& state)
{
    ExtractWith(state, "mixed.7z", {"7zz", "x", "-mmt=1", "-y", "-bd", "-o{folder}", "{archive}"}, {"7zz"});
}
void BM_Extract7z_Reference_bsdtar(benchmark::State& state)
{
    ExtractWith(state, "mixed.7z", {"bsdtar", "-xf", "{archive}", "-C", "{folder}"}, {"bsdtar", "--version"});
}
void BM_ExtractZip_Ours(benchmark::State& state) { ExtractOurs<CGZipExtractAction>(state, "mixed.zip"); }
void BM_ExtractZip_Reference_unzip(benchmark::State& state)
{
    ExtractWith(state, "mixed.zip", {"unzip", "-q", "{archive}", "-d", "{folder}"}, {"unzip", "-v"});
}
// The whole update run's package, for the floor of that run.
void BM_ExtractUpdatePackage_Ours(benchmark::State& state)
{
    ExtractOurs<C7ZipExtractAction>(state, "www/qlgrid/QLDownloader/package.7z");
}

}  // namespace

// The update package installed over the old release (the old downloader
// and a data file as large as the new one): staged in full, then swapped
// in, against written in place. Counter peak_disk_mib: the most the install
// folder held on disk at once.

// Disk space of the files below folder.
uint64_t DiskUse(const std::string& folder)
{
    uint64_t bytes = 0;
    for (const auto& item : std::filesystem::recursive_directory_iterator(folder)) {
        struct stat info {};
        if (lstat(item.path().c_str(), &info) == 0)
            bytes += static_cast<uint64_t>(info.st_blocks) * 512;
    }
    return bytes;
}

void InstallOldRelease(const std::string& folder)
{
    bench::RecreateFolder(folder);
    for (const char* file : {"old/QLGridDownloader.exe", "package/QLGridData.bin"})
        std::filesystem::copy_file(bench::DataDir() + "/" + file,
                                   folder + "/" + std::filesystem::path(file).filename().string());
}

// Measures the folder when the staged package is complete, just before the
// swap: the moment the install folder holds the most.
class PeakAtSwap : public IInstallSwapGate {
public:
    explicit PeakAtSwap(std::string folder) : folder_(std::move(folder)) {}
    bool BeginSwap() override
    {
        peak = std::max(peak, DiskUse(folder_));
        return true;
    }
    void EndSwap() override {}
    uint64_t peak = 0;

private:
    std::string folder_;
};

void TimeInstalls(benchmark::State& state, bool staged)
{
    const Archive& archive = LoadArchive("www/qlgrid/QLDownloader/package.7z");
    if (archive.bytes.empty()) {
        state.SkipWithError(("no input " + archive.path + " (bench/run prepares it)").c_str());
        return;
    }
    const std::string folder = OutputFolder();
    const std::string destination = bench::WindowsFolder(folder);
    PeakAtSwap gauge(folder);
    for (auto _ : state) {
        InstallOldRelease(folder);
        gauge.peak = std::max(gauge.peak, DiskUse(folder));
        const auto start = std::chrono::steady_clock::now();
        const int result =
            staged ? ExtractPackage(kArchive7z, archive.bytes.data(), static_cast<int64_t>(archive.bytes.size()),
                                    destination.c_str(), &gauge)
                   : C7ZipExtractAction().Extract(archive.bytes.data(), static_cast<int64_t>(archive.bytes.size()),
                                                  destination.c_str());
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (result != 0) {
            state.SkipWithError("the install failed");
            break;
        }
        gauge.peak = std::max(gauge.peak, DiskUse(folder));
    }
    bench::RecreateFolder(folder);
    state.counters["peak_disk_mib"] = static_cast<double>(gauge.peak) / (1 << 20);
}

void BM_InstallUpdatePackage_Staged(benchmark::State& state) { TimeInstalls(state, true); }
void BM_InstallUpdatePackage_InPlace(benchmark::State& state) { TimeInstalls(state, false); }

#define QL_EXTRACT_BENCHMARK(name) \
    BENCHMARK(name)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0)

QL_EXTRACT_BENCHMARK(BM_Extract7z_Ours);
QL_EXTRACT_BENCHMARK(BM_Extract7z_Reference_7zz);
QL_EXTRACT_BENCHMARK(BM_Extract7z_Reference_bsdtar);
QL_EXTRACT_BENCHMARK(BM_ExtractZip_Ours);
QL_EXTRACT_BENCHMARK(BM_ExtractZip_Reference_unzip);
QL_EXTRACT_BENCHMARK(BM_ExtractUpdatePackage_Ours);
QL_EXTRACT_BENCHMARK(BM_InstallUpdatePackage_Staged);
QL_EXTRACT_BENCHMARK(BM_InstallUpdatePackage_InPlace);
