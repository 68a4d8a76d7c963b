#include "loader/Loader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "loader/ErrorReporter.h"
#include "loader/LoaderConfig.h"
#include "tests/loader/LoaderTestSupport.h"
#include "tests/loader/LoopbackServers.h"
#include "tests/support/TestPrefix.h"
#include "update/LoaderSession.h"

namespace {

using namespace loadertest;

constexpr const char* DownloaderName = "QLGridDownloader.exe";

// The test thread plays the loader thread: it owns the socket manager (with
// its real one-second tick) and the loader. The update server never answers
// and loadTimeout is below one second, so a run times out within two steps.
class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LoaderConfig* config = GetLoaderConfig();
        config->installFolder = installFolder;
        config->fileName = DownloaderName;
        config->loadTimeout = 500;
        config->serverAddress = "127.0.0.1";
        config->serverPort = static_cast<uint32_t>(reports.Port());
        AddUrl(updateServer.Url());
        CSocketManager::Instance();
        loader = std::make_unique<CLoader>();
        loader->Setup(window.Handle());
    }
    void TearDown() override
    {
        loader.reset();
        ReleaseErrorReporter();
        CSocketManager::ReleaseInstance();
        ReleaseUpdateUrlList();
        ReleaseLoaderConfig();
    }

    void InstallDownloader()
    {
        const std::filesystem::path folder = prefix.Drive('c') + "/Quillmere/QuillmereDownLoaderNet";
        std::filesystem::create_directories(folder);
        std::ofstream(folder / DownloaderName) << "installed";
    }
    bool Run(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s)
    {
        return PumpUntil(done, limit, 0ms, [this](const MSG& msg) {
            return loader->OnMessageTaken(msg);
        });
    }
    static bool Delivering()
    {
        const CErrorReporter* reporter = FindErrorReporter();
        return reporter && reporter->IsDelivering();
    }

    testsupport::ScopedPrefix prefix{"loader"};
    const std::string installFolder = prefix.DrivePath('c', "Quillmere\\QuillmereDownLoaderNet");
    RecordingReportServer reports;
    StallingServer updateServer;
    ResultWindow window;
    std::unique_ptr<CLoader> loader;
};

TEST_F(LoaderTest, SetupTakesThePathsFromTheConfiguration)
{
    EXPECT_EQ(loader->targetFile, installFolder + "\\QLGridDownloader.exe");
    EXPECT_EQ(loader->targetFolder, installFolder + "\\");
    EXPECT_EQ(loader->notifyWindow, window.Handle());
}

// A run that nothing completes ends within the watchdog's two steps: the
// installed downloader is started anyway; with none installed the dialog
// only closes and one code-8 report goes out.
class LoaderTimeOutTest : public LoaderTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LoaderTimeOutTest, RunThatNeverEndsTimesOutWithOneResult)
{
    const bool installed = GetParam();
    if (installed)
        InstallDownloader();
    const auto started = Clock::now();
    loader->StartLoad();
    ASSERT_NE(loader->session, nullptr);
    ASSERT_TRUE(Run([&] { return !window.results.empty(); }));
    const auto elapsed = Clock::now() - started;
    EXPECT_GE(elapsed, std::chrono::milliseconds(WatchdogDeadlinesFor(500).raiseMs) - 100ms);
    EXPECT_LT(elapsed, 8000ms) << "the default time limit, not the short one";
    EXPECT_EQ(loader->session, nullptr);
    EXPECT_TRUE(updateServer.HasWaitingConnection());

    if (installed) {
        EXPECT_EQ(window.results, (std::vector<WPARAM>{LOADER_RESULT_LAUNCH}));
        EXPECT_EQ(FindErrorReporter(), nullptr);
    } else {
        EXPECT_EQ(window.results, (std::vector<WPARAM>{LOADER_RESULT_QUIT}));
        ASSERT_TRUE(Run([&] { return reports.PacketCount() == 1 && !Delivering(); }));
        EXPECT_EQ(Codes(reports.Received()), (std::vector<uint16_t>{ErrorNoDownloader}));
    }
}

INSTANTIATE_TEST_SUITE_P(Downloader, LoaderTimeOutTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Installed" : "Missing"; });

// The watchdog is stopped with the success, at once; nothing that comes
// after the success posts a second result or reports anything.
TEST_F(LoaderTest, SuccessStopsTheWatchdogAndIsTheOnlyResult)
{
    loader->StartLoad();
    ASSERT_TRUE(Run([&] { return updateServer.HasWaitingConnection(); }));
    const auto succeeded = Clock::now();
    loader->OnLoaderSucceeded();
    EXPECT_LT(Clock::now() - succeeded, 1000ms);
    EXPECT_EQ(loader->watchdogThread, nullptr);
    EXPECT_NE(loader->session, nullptr);

    loader->OnLoaderFailed();
    loader->OnLoaderSucceeded();
    Run([&] { return window.results.size() > 1; }, 300ms);
    EXPECT_EQ(window.results, (std::vector<WPARAM>{LOADER_RESULT_LAUNCH}));
    EXPECT_EQ(FindErrorReporter(), nullptr);
    EXPECT_FALSE(loader->BeginSwap());
}

// The loader thread busy replacing the installed files past the time limit
// and the watchdog's grace: the watchdog tells the dialog only once the
// swap has ended, so the downloader never starts from half-replaced files;
// after it has told the dialog, no swap begins.
TEST_F(LoaderTest, HandedOverTimeOutWaitsForTheSwapInProgress)
{
    InstallDownloader();
    loader->StartLoad();
    ASSERT_TRUE(loader->BeginSwap());
    ASSERT_TRUE(WaitFor([&] { return loader->watch->timeout == LoadTimeout::Raised; }));
    Sleep(TimeoutGraceMs + 1000);  // the swap goes on past the grace
    MSG msg;
    EXPECT_FALSE(PeekMessageA(&msg, window.Handle(), WM_LOADER_RESULT, WM_LOADER_RESULT, PM_NOREMOVE));
    loader->EndSwap();
    ASSERT_TRUE(PumpUntil([&] { return !window.results.empty(); }));  // the watchdog's result, nothing taken here
    EXPECT_EQ(window.results, (std::vector<WPARAM>{LOADER_RESULT_LAUNCH}));
    EXPECT_FALSE(loader->BeginSwap());
}

// A failure is told once: the watchdog's later time-out ends the run's
// remains but neither posts again nor reports a second time.
TEST_F(LoaderTest, TimeOutAfterAFailureAddsNothing)
{
    loader->StartLoad();
    loader->OnLoaderFailed();
    ASSERT_TRUE(Run([&] { return loader->session == nullptr; }));
    ASSERT_TRUE(Run([&] { return reports.PacketCount() >= 1 && !Delivering(); }));
    EXPECT_EQ(window.results, (std::vector<WPARAM>{LOADER_RESULT_QUIT}));
    EXPECT_EQ(Codes(reports.Received()), (std::vector<uint16_t>{ErrorNoDownloader}));
}

// The watchdog's wake-up meets a queue at its limit, as a fast download's
// notifications could make it: the time-out is taken all the same, at the
// loader thread's next message.
TEST_F(LoaderTest, TimeOutIsTakenWhenTheQueueRefusesItsWakeUp)
{
    InstallDownloader();
    loader->StartLoad();
    constexpr int MostPosts = 20000;  // twice the Windows limit
    int posted = 0;
    while (posted < MostPosts && PostThreadMessageA(GetCurrentThreadId(), WM_USER + 77, 0, 0))
        ++posted;
    if (posted == MostPosts)
        GTEST_SKIP() << "this system's thread queues took " << MostPosts << " posts without refusing one";
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_QUOTA));
    ASSERT_TRUE(WaitFor([&] { return loader->watch->timeout == LoadTimeout::Raised; }));

    ASSERT_TRUE(Run([&] { return !window.results.empty(); }));
    EXPECT_EQ(window.results, (std::vector<WPARAM>{LOADER_RESULT_LAUNCH}));
    EXPECT_EQ(loader->session, nullptr);
}

// A watchdog that does not end within the stop's wait (held up here on the
// result lock, just before it would tell the dialog) outlives its loader
// and touches nothing freed; it ends by itself once it can go on.
TEST_F(LoaderTest, WatchdogThatOutlivesItsLoaderTouchesNothingFreed)
{
    loader->StartLoad();
    ASSERT_TRUE(WaitFor([&] { return loader->watch->timeout == LoadTimeout::Raised; }));
    const std::weak_ptr<CRunWatch> watched = loader->watch;
    std::mutex& resultMutex = loader->watch->resultMutex;
    resultMutex.lock();
    loader.reset();
    resultMutex.unlock();
    EXPECT_TRUE(WaitFor([&] { return watched.expired(); }));
    EXPECT_TRUE(window.results.empty());
}

TEST_F(LoaderTest, DestroyedDuringARunStopsTheWatchdogAtOnce)
{
    loader->StartLoad();
    ASSERT_TRUE(Run([&] { return updateServer.HasWaitingConnection(); }));
    const auto destroying = Clock::now();
    loader.reset();
    EXPECT_LT(Clock::now() - destroying, 1000ms);
    EXPECT_TRUE(window.results.empty());
}

}  // namespace
