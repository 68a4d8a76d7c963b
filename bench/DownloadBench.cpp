// Download: a CCommonSession fetching a 256 MiB file from nginx on loopback,
// driven by the socket manager's own one-second tick on this thread, against
// curl fetching the same file to /dev/null.
//
// Both are timed from the first byte of the response to the last byte of the
// body (the transfer). For ours the time from Start to the body's arrival is
// kept as well (counter session_s): it adds the wait for the socket's first
// tick, before which a new socket sends nothing.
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
#include "update/CommonSession.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kFileName = "/big.bin";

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
bool RunUntilOutcome(const TimedDownload& download, std::chrono::seconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (!download.done && !download.failure && Clock::now() < deadline) {
        MSG msg;
        if (GetMessageA(&msg, nullptr, 0, 0) <= 0)
            break;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return download.done.has_value();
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
    int64_t bytes = 0;
    for (auto _ : state) {
        auto download = std::make_unique<TimedDownload>();
        const auto start = Clock::now();
        download->Start(server->Url(kFileName));
        if (!RunUntilOutcome(*download, std::chrono::seconds(120))) {
            state.SkipWithError(("the download failed with reason " + std::to_string(download->failure)).c_str());
            break;
        }
        state.SetIterationTime(Seconds(*download->done - *download->firstByte));
        sessionSeconds += Seconds(*download->done - start);
        bytes += download->length;
    }
    state.SetBytesProcessed(bytes);
    state.counters["session_s"] = benchmark::Counter(sessionSeconds, benchmark::Counter::kAvgIterations);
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
        bytes += size;
    }
    state.SetBytesProcessed(bytes);
}

}  // namespace

BENCHMARK(BM_Download_Ours_CommonSession)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Download_Reference_curl)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
