#include "loader/LoadLibThread.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netdb.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "loader/ErrorReporter.h"
#include "loader/Loader.h"
#include "loader/LoaderConfig.h"
#include "tests/loader/LoaderTestSupport.h"
#include "tests/loader/LoopbackServers.h"
#include "tests/support/TestPrefix.h"

// The test program's own getaddrinfo, which the platform layer's
// gethostbyname calls: a lookup of UnansweredHost waits, like one whose
// name server never answers, until the test lets it give up (the name is
// then unknown); every other name goes to the system's.
namespace {

constexpr const char* UnansweredHost = "unanswered-lookup.test";
std::mutex g_lookupMutex;
std::condition_variable g_lookupReleased;
bool g_lookupsReleased = false;
int g_lookupsWaiting = 0;

int LookupsWaiting()
{
    std::lock_guard<std::mutex> lock(g_lookupMutex);
    return g_lookupsWaiting;
}

// From now on (until HoldLookups), lookups give up at once.
void ReleaseLookups()
{
    std::lock_guard<std::mutex> lock(g_lookupMutex);
    g_lookupsReleased = true;
    g_lookupReleased.notify_all();
}

void HoldLookups()
{
    std::lock_guard<std::mutex> lock(g_lookupMutex);
    g_lookupsReleased = false;
}

}  // namespace

extern "C" int getaddrinfo(const char* name, const char* service, const addrinfo* hints,
                           addrinfo** result) noexcept
{
    if (name && std::strcmp(name, UnansweredHost) == 0) {
        std::unique_lock<std::mutex> lock(g_lookupMutex);
        ++g_lookupsWaiting;
        g_lookupReleased.wait_for(lock, std::chrono::seconds(60), [] { return g_lookupsReleased; });
        --g_lookupsWaiting;
        return EAI_NONAME;
    }
    using Lookup = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    static const auto system = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "getaddrinfo"));
    return system(name, service, hints, result);
}

namespace {

using namespace loadertest;

// The whole loader as the dialog drives it: the real loader thread, the
// result posted to a window of the test thread, and the shutdown order.
class LoadLibThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        HoldLookups();
        LoaderConfig* config = GetLoaderConfig();
        config->installFolder = installFolder;
        config->fileName = "QLGridDownloader.exe";
        config->loadTimeout = 0;
        config->serverAddress = "127.0.0.1";
        config->serverPort = static_cast<uint32_t>(reports.Port());
    }
    void TearDown() override
    {
        ReleaseLookups();
        Shutdown();
        g_bStartLoad = 0;
        ReleaseUpdateUrlList();
        ReleaseLoaderConfig();
    }

    static void Shutdown()
    {
        ShutdownErrorReporter();
        ReleaseLoadLibThread();
    }
    // Lets the shutdown wait for the reports as long as a slow or loaded
    // machine needs, so that what is judged is whether they go out.
    static void WaitLongForReports() { GetLoadLibThread()->reportDeliveryLimit = 60000; }
    void InstallDownloader()
    {
        const std::filesystem::path folder = prefix.Drive('c') + "/Quillmere/QuillmereDownLoaderNet";
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "QLGridDownloader.exe") << "installed";
    }
    // What the dialog does at start-up.
    void StartRun()
    {
        ASSERT_TRUE(StartLoader(window.Handle()));
        ASSERT_TRUE(IsLoaderReady());
        g_bStartLoad = 1;
    }
    bool WaitForResult() { return PumpUntil([&] { return !window.results.empty(); }); }

    testsupport::ScopedPrefix prefix{"loadlib"};
    const std::string installFolder = prefix.DrivePath('c', "Quillmere\\QuillmereDownLoaderNet");
    RecordingReportServer reports;
    ResultWindow window;
};

// No downloader installed and a run that never ends: after the time-out the
// dialog is told to close, and the code-8 report reaches the server before
// the shutdown is over, even though the dialog closes at once.
TEST_F(LoadLibThreadTest, TimedOutRunWithoutDownloaderReportsBeforeShutdownEnds)
{
    StallingServer updateServer;
    AddUrl(updateServer.Url());
    const auto started = Clock::now();
    StartRun();
    ASSERT_TRUE(WaitForResult());
    EXPECT_GE(Clock::now() - started, 1900ms);
    EXPECT_EQ(window.results, (std::vector<WPARAM>{LOADER_RESULT_QUIT}));

    WaitLongForReports();
    Shutdown();
    ASSERT_TRUE(WaitFor([&] { return reports.AllClosed(); }));
    EXPECT_EQ(Codes(reports.Received()), (std::vector<uint16_t>{ErrorNoDownloader}));
    EXPECT_EQ(GetLoadLibThread(), nullptr);
}

// A run that fails at once (nothing listens for the update) has its reports
// queued on a connection that cannot send before its first tick; the
// shutdown that follows at once still delivers every one of them.
TEST_F(LoadLibThreadTest, QuickFailureLosesNoReportAtShutdown)
{
    AddUrl("http://127.0.0.1:" + std::to_string(RefusingPort()) + "/update.xml");
    StartRun();
    ASSERT_TRUE(WaitForResult());
    EXPECT_EQ(window.results, (std::vector<WPARAM>{LOADER_RESULT_QUIT}));

    WaitLongForReports();
    Shutdown();
    ASSERT_TRUE(WaitFor([&] { return reports.AllClosed(); }));
    const std::vector<uint16_t> codes = Codes(reports.Received());
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.back(), ErrorNoDownloader);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), ErrorNoDownloader), 1);
}

TEST_F(LoadLibThreadTest, FailureWithDownloaderInstalledLaunchesIt)
{
    InstallDownloader();
    AddUrl("http://127.0.0.1:" + std::to_string(RefusingPort()) + "/update.xml");
    StartRun();
    ASSERT_TRUE(WaitForResult());
    EXPECT_EQ(window.results, (std::vector<WPARAM>{LOADER_RESULT_LAUNCH}));
    ByteString target;
    ASSERT_TRUE(GetLoaderTarget(target));
    EXPECT_EQ(target, installFolder + "\\QLGridDownloader.exe");

    Shutdown();
    ASSERT_TRUE(WaitFor([&] { return reports.AllClosed(); }));
    EXPECT_FALSE(GetLoaderTarget(target));
    const std::vector<uint16_t> codes = Codes(reports.Received());
    EXPECT_EQ(std::count(codes.begin(), codes.end(), ErrorNoDownloader), 0);
}

// An unreachable report server costs the shutdown at most its bounded wait.
TEST_F(LoadLibThreadTest, UnansweredReportsDelayShutdownOnlyBoundedly)
{
    RecordingReportServer silent(ServerBehaviour::NeverAnswer);
    GetLoaderConfig()->serverPort = static_cast<uint32_t>(silent.Port());
    AddUrl("http://127.0.0.1:" + std::to_string(RefusingPort()) + "/update.xml");
    StartRun();
    ASSERT_TRUE(WaitForResult());

    const auto stopping = Clock::now();
    Shutdown();
    EXPECT_LT(Clock::now() - stopping,
              std::chrono::milliseconds(ReportDeliveryLimitMs + ReportReleaseMarginMs + LoaderStopWaitMs));
    EXPECT_EQ(GetLoadLibThread(), nullptr);
}

TEST_F(LoadLibThreadTest, DestroyingTheHolderDuringARunStopsEverything)
{
    StallingServer updateServer;
    AddUrl(updateServer.Url());
    GetLoaderConfig()->loadTimeout = 30000;
    StartRun();
    ASSERT_TRUE(PumpUntil([&] { return updateServer.HasWaitingConnection(); }));

    const auto stopping = Clock::now();
    Shutdown();
    EXPECT_LT(Clock::now() - stopping, std::chrono::milliseconds(LoaderStopWaitMs + WatchdogStopWaitMs));
    EXPECT_EQ(GetLoadLibThread(), nullptr);
    EXPECT_TRUE(window.results.empty());
}

// A name lookup that never answers blocks the loader thread (under the
// manager lock), in the run's first request or in a later attempt's: the
// watchdog tells the dialog the failed run's outcome by the time limit all
// the same. Once the lookup gives up, the loader thread ends
// the run and sends the report of a run without downloader.
class BlockingLookupTest : public LoadLibThreadTest,
                           public ::testing::WithParamInterface<bool> {};

TEST_P(BlockingLookupTest, ResultStillComesInTime)
{
    const bool inLaterAttempt = GetParam();
    if (inLaterAttempt)
        AddUrl("http://127.0.0.1:" + std::to_string(RefusingPort()) + "/update.xml");
    AddUrl(std::string("http://") + UnansweredHost + "/update.xml");
    const auto started = Clock::now();
    StartRun();
    const bool told = WaitForResult();
    const auto elapsed = Clock::now() - started;
    const bool looking = LookupsWaiting() > 0;
    ReleaseLookups();
    ASSERT_TRUE(told);
    EXPECT_TRUE(looking);
    // The run starts at the loader thread's first tick and its limit is two
    // steps (loadTimeout 0); one step of room.
    EXPECT_LT(elapsed, std::chrono::milliseconds(4 * WatchdogStepMs));
    EXPECT_EQ(window.results, (std::vector<WPARAM>{LOADER_RESULT_QUIT}));

    WaitLongForReports();
    Shutdown();
    ASSERT_TRUE(WaitFor([&] { return reports.AllClosed(); }));
    const std::vector<uint16_t> codes = Codes(reports.Received());
    EXPECT_EQ(std::count(codes.begin(), codes.end(), ErrorNoDownloader), 1);
    EXPECT_EQ(window.results.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Lookup, BlockingLookupTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "InALaterAttempt" : "InTheFirstRequest"; });

// Shutdown while the loader thread is still in the lookup takes no longer
// than its bounded waits, and leaves the thread what it uses: once the
// lookup gives up, the thread ends by itself. The test then frees what the
// process's end would.
TEST_F(LoadLibThreadTest, ShutdownLeavesALoaderThreadStuckInALookupWithinItsBound)
{
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "ThreadSanitizer loses track of a thread unwound by cancellation";
#endif
    AddUrl(std::string("http://") + UnansweredHost + "/update.xml");
    GetLoaderConfig()->loadTimeout = 30000;
    StartRun();
    ASSERT_TRUE(PumpUntil([&] { return LookupsWaiting() > 0; }));
    CLoadLibThread* holder = GetLoadLibThread();
    holder->reportDeliveryLimit = 0;

    const auto stopping = Clock::now();
    Shutdown();
    EXPECT_LT(Clock::now() - stopping,
              std::chrono::milliseconds(ReportReleaseMarginMs + LoaderStopWaitMs + WatchdogStepMs));
    EXPECT_EQ(GetLoadLibThread(), nullptr);
    ReleaseLookups();
    ASSERT_EQ(WaitForSingleObject(holder->thread, 10000), WAIT_OBJECT_0);
    delete holder;
    EXPECT_TRUE(window.results.empty());
}

// A loader thread that cannot make its loader in time: the start reports
// failure, so that the dialog ends as a failed run ends.
TEST_F(LoadLibThreadTest, LoaderThatDoesNotAppearInTimeFailsTheStart)
{
    AddUrl("http://127.0.0.1/");
    CSocketManager::Instance()->mutex.Lock();
    EXPECT_FALSE(StartLoader(window.Handle()));
    CSocketManager::Instance()->mutex.Unlock();
    EXPECT_NE(GetLoadLibThread(), nullptr);
}

}  // namespace
