// Download: a CCommonSession fetching a 256 MiB file from nginx on loopback,
// driven by the socket manager's own one-second tick on this thread, against
// curl fetching the same file to /dev/null.
//
// Both are timed from the first byte of the response to the last byte of the
// body (the transfer). For ours the time from Start to the body's arrival is
// kept as well (counter session_s): it adds the wait for the socket's first
// tick, before which a new socket sends nothing. Counter cpu_s: CPU time
// (user and system) of one whole download.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "bench/BenchSupport.h"
#include "net/SocketManager.h"
#include "platform/win_user.h"
#include "tests/support/NginxServer.h"
#include "update/BinSession.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kFileName = "/big.bin";
constexpr int kAttempts = 4;

// nginx serving the data folder's www/, started on first use and stopped at
// exit, from this (the main) thread, which outlives it.
testsupport::NginxServer* Server(std::string& error)
{
    static std::unique_ptr<testsupport::NginxServer> server;
    static std::string startError;
    if (!server && startError.empty()) {
        server = std::make_unique<testsupport::NginxServer>(bench::DataDir() + "/www", bench::DataDir() + "/nginx");
        if (!server->Start(&startError)) {
            server.reset();
            if (startError.empty())
                startError = "nginx did not start";
        }
    }
    error = startError;
    return server.get();
}

// A download that accepts any body and notes when its bytes came.
class TimedDownload : public CCommonSession {
public:
    TimedDownload() : CCommonSession(CBinSession::MaxPackageLength) {}

    int32_t OnHTTPData(void* context, const char* data, int32_t length) override
    {
        if (!firstByte)
            firstByte = Clock::now();
        return CCommonSession::OnHTTPData(context, data, length);
    }

    std::optional<Clock::time_point> firstByte;
    std::optional<Clock::time_point> done;
    int failure = 0;
    int32_t length = 0;

protected:
    bool CheckBody(const char*, int32_t) override { return true; }
    void NotifyFailed(int reason) override { failure = reason; }
    void NotifyDone() override
    {
        done = Clock::now();
        length = expectedLength;
    }
};

// Dispatches this thread's messages until the download has an outcome; the
// manager's tick wakes the loop at least once a second.
void RunUntilOutcome(const TimedDownload& download, std::chrono::seconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (!download.done && !download.failure && Clock::now() < deadline) {
        MSG msg;
        if (GetMessageA(&msg, nullptr, 0, 0) <= 0)
            break;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

void BM_Download_Ours_CommonSession(benchmark::State& state)
{
    std::string error;
    testsupport::NginxServer* server = Server(error);
    if (!server) {
        state.SkipWithError(error.c_str());
        return;
    }
    CSocketManager::Instance();  // its timers belong to this thread
    double sessionSeconds = 0;
    double cpuSeconds = 0;
    int64_t bytes = 0;
    int failures = 0;
    int lastFailure = 0;  // the reason of the last failed download
    for (auto _ : state) {
        // A download that fails is counted and made again (a few times at
        // most); only a complete one is timed.
        std::unique_ptr<TimedDownload> download;
        double cpuStart = 0;
        Clock::time_point start;
        for (int attempt = 0; attempt < kAttempts && !(download && download->done); ++attempt) {
            if (download) {
                ++failures;
                lastFailure = download->failure;
            }
            download = std::make_unique<TimedDownload>();
            cpuStart = bench::ThreadCpuSeconds();
            start = Clock::now();
            download->Start(server->Url(kFileName));
            RunUntilOutcome(*download, std::chrono::seconds(120));
        }
        if (!download->done) {
            state.SkipWithError(("every download failed, the last with reason " + std::to_string(download->failure)).c_str());
            break;
        }
        state.SetIterationTime(Seconds(*download->done - *download->firstByte));
        sessionSeconds += Seconds(*download->done - start);
        cpuSeconds += bench::ThreadCpuSeconds() - cpuStart;
        bytes += download->length;
    }
    state.SetBytesProcessed(bytes);
    state.counters["session_s"] = benchmark::Counter(sessionSeconds, benchmark::Counter::kAvgIterations);
    state.counters["cpu_s"] = benchmark::Counter(cpuSeconds, benchmark::Counter::kAvgIterations);
    state.counters["failed"] = failures;
    state.counters["last_failure"] = lastFailure;
}

void BM_Download_Reference_curl(benchmark::State& state)
{
    std::string error;
    testsupport::NginxServer* server = Server(error);
    if (!server) {
        state.SkipWithError(error.c_str());
        return;
    }
    int64_t bytes = 0;
    double cpuSeconds = 0;
    for (auto _ : state) {
        const bench::ProgramRun run = bench::RunProgram(
            {"curl", "-s", "-o", "/dev/null", "-w", "%{time_starttransfer} %{time_total} %{size_download}",
             server->Url(kFileName)},
            true);
        std::istringstream figures(run.output);
        double firstByte = 0, total = 0;
        int64_t size = 0;
        if (run.exitCode != 0 || !(figures >> firstByte >> total >> size)) {
            state.SkipWithError("curl failed");
            break;
        }
        state.SetIterationTime(total - firstByte);
        cpuSeconds += run.cpuSeconds;
        bytes += size;
    }
    state.SetBytesProcessed(bytes);
    state.counters["cpu_s"] = benchmark::Counter(cpuSeconds, benchmark::Counter::kAvgIterations);
}

}  // namespace

BENCHMARK(BM_Download_Ours_CommonSession)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Download_Reference_curl)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
