// The built updater's successful runs, each in a fresh prefix: the update
// itself with either archive kind, the first install, the up-to-date run, the validation file
// arriving before the package, and a second updater started during a run.
#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "tests/e2e/UpdaterHarness.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ScriptedHttpServer.h"

namespace {

using namespace e2e;
using testsupport::HttpOk;
using testsupport::NginxServer;
using testsupport::ServerConnection;

class UpdateRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!UpdateHostIsLoopback())
            GTEST_SKIP() << "the update host " << QL_UPDATE_HOST << " is not on this machine";
        std::string error;
        ASSERT_TRUE(receiver.Start(error)) << error;
    }

    // nginx serving the release on the update host's port.
    std::unique_ptr<NginxServer> Serve(const Release& release)
    {
        auto nginx = std::make_unique<NginxServer>(release.Root().string(), (machine.Work() / "nginx").string(),
                                                   UpdatePort(), UpdateAddress());
        std::string error;
        EXPECT_TRUE(nginx->Start(&error)) << error;
        return nginx;
    }

    // The run ended by itself, and the downloader was started exactly once,
    // with the nine forwarded parameters.
    void ExpectOneLaunchWithTheSampleArguments(const RunOutcome& outcome)
    {
        ASSERT_TRUE(outcome.exitStatus) << "the updater did not end within " << RunDeadline().count() << " ms";
        ASSERT_TRUE(WaitUntil([&] { return !machine.Launches().empty(); }, 10s)) << "the downloader was not started";
        const std::vector<nlohmann::json> launches = machine.Launches();
        ASSERT_EQ(launches.size(), 1u);
        EXPECT_EQ(launches[0]["argv"], ForwardedSampleArguments());
    }

    Machine machine{"e2e-update"};
    ReportReceiver receiver{machine.Work()};
};

class UpdateWithArchiveTest : public UpdateRunTest, public ::testing::WithParamInterface<ArchiveKind> {};

TEST_P(UpdateWithArchiveTest, InstallsTheNewDownloaderThenStartsItWithNineParameters)
{
    machine.InstallDownloader(kOldVersion);
    const Release release(machine.Work(), GetParam());
    const std::unique_ptr<NginxServer> nginx = Serve(release);

    ExpectOneLaunchWithTheSampleArguments(RunUpdater(machine, SampleArguments()));

    EXPECT_EQ(machine.InstalledVersion(), kNewVersion);
    EXPECT_EQ(ReadFile(machine.InstallFolder() / "ReleaseNotes.txt"), "QLGrid downloader 1.0.0.2\n");
    ASSERT_TRUE(nginx->WaitForAccessLogLines(3, 5s));
    std::vector<std::string> requested = nginx->RequestedPaths();
    ASSERT_EQ(requested.size(), 3u);
    EXPECT_EQ(requested[0], kManifestPath);
    std::sort(requested.begin() + 1, requested.end());
    EXPECT_EQ(requested[1], release.PackagePath());
    EXPECT_EQ(requested[2], release.ValidationPath());
    EXPECT_TRUE(receiver.Reports().empty());
}

INSTANTIATE_TEST_SUITE_P(Archives, UpdateWithArchiveTest, ::testing::Values(ArchiveKind::SevenZip, ArchiveKind::Zip),
                         [](const ::testing::TestParamInfo<ArchiveKind>& info) {
                             return info.param == ArchiveKind::SevenZip ? "SevenZip" : "Zip";
                         });

// No downloader installed before: the update installs one, and that one is
// started.
TEST_F(UpdateRunTest, FirstInstallStartsTheDownloaderItInstalled)
{
    const Release release(machine.Work(), ArchiveKind::Zip);
    const std::unique_ptr<NginxServer> nginx = Serve(release);

    ExpectOneLaunchWithTheSampleArguments(RunUpdater(machine, SampleArguments()));

    EXPECT_EQ(machine.InstalledVersion(), kNewVersion);
    EXPECT_TRUE(receiver.Reports().empty());
}

TEST_F(UpdateRunTest, UpToDateDownloaderIsStartedAfterTheManifestAlone)
{
    machine.InstallDownloader(kNewVersion);
    const FolderContents before = ContentsOf(machine.InstallFolder());
    const Release release(machine.Work(), ArchiveKind::SevenZip);
    const std::unique_ptr<NginxServer> nginx = Serve(release);

    ExpectOneLaunchWithTheSampleArguments(RunUpdater(machine, SampleArguments()));

    ASSERT_TRUE(nginx->WaitForAccessLogLines(1, 5s));
    EXPECT_EQ(nginx->RequestedPaths(), std::vector<std::string>{kManifestPath});
    EXPECT_EQ(ContentsOf(machine.InstallFolder()), before);
    EXPECT_TRUE(receiver.Reports().empty());
}

// Serves the release's files from memory; the package is answered only once
// the validation file's connection has been closed by the updater, that is,
// once the validation body has been taken in.
class ValidationFirstServer {
public:
    explicit ValidationFirstServer(const Release& release)
        : manifest(ReadFile(release.ManifestFile())), package(ReadFile(release.PackageFile())),
          validation(ReadFile(release.ValidationFile())), packagePath(release.PackagePath()),
          validationPath(release.ValidationPath()),
          server([this](ServerConnection& connection) { Answer(connection); }, UpdateAddress(), UpdatePort())
    {
    }

    bool IsListening() const { return server.IsListening(); }
    bool PackageWaitedForValidation() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return packageWaited;
    }

private:
    static std::string Target(const std::string& request)
    {
        const size_t start = request.find(' ') + 1;
        return request.substr(start, request.find(' ', start) - start);
    }

    void Answer(ServerConnection& connection)
    {
        if (!connection.ReadRequest())
            return;
        const std::string target = Target(connection.Request());
        if (target == validationPath) {
            connection.Send(HttpOk(validation));
            connection.Stall();
            std::lock_guard<std::mutex> lock(mutex);
            validationTaken = true;
            changed.notify_all();
        } else if (target == packagePath) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                packageWaited = changed.wait_for(lock, 20s, [this] { return validationTaken; });
            }
            connection.Send(HttpOk(package));
        } else {
            connection.Send(HttpOk(manifest));
        }
    }

    const std::string manifest;
    const std::string package;
    const std::string validation;
    const std::string packagePath;
    const std::string validationPath;
    mutable std::mutex mutex;
    std::condition_variable changed;
    bool validationTaken = false;
    bool packageWaited = false;
    testsupport::ScriptedHttpServer server;
};

TEST_F(UpdateRunTest, ValidationFileArrivingBeforeThePackageChangesNothing)
{
    machine.InstallDownloader(kOldVersion);
    const Release release(machine.Work(), ArchiveKind::SevenZip);
    const ValidationFirstServer server(release);
    ASSERT_TRUE(server.IsListening());

    ExpectOneLaunchWithTheSampleArguments(RunUpdater(machine, SampleArguments()));

    EXPECT_TRUE(server.PackageWaitedForValidation());
    EXPECT_EQ(machine.InstalledVersion(), kNewVersion);
    EXPECT_TRUE(receiver.Reports().empty());
}

// Holds the manifest back until released, so that a run stays under way.
class HeldManifestServer {
public:
    explicit HeldManifestServer(const Release& release)
        : manifest(ReadFile(release.ManifestFile())),
          server([this](ServerConnection& connection) { Answer(connection); }, UpdateAddress(), UpdatePort())
    {
    }
    ~HeldManifestServer() { Release(); }

    bool IsListening() const { return server.IsListening(); }
    bool WaitForRequests(int count) const { return server.WaitForConnections(count, 10s); }
    int Requests() const { return server.ConnectionCount(); }
    void Release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }

private:
    void Answer(ServerConnection& connection)
    {
        if (!connection.ReadRequest())
            return;
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait_for(lock, 30s, [this] { return released; });
        }
        connection.Send(HttpOk(manifest));
    }

    const std::string manifest;
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    testsupport::ScriptedHttpServer server;
};

TEST_F(UpdateRunTest, SecondUpdaterStartedDuringARunEndsAtOnceWithoutSideEffects)
{
    machine.InstallDownloader(kNewVersion);
    const Release release(machine.Work(), ArchiveKind::SevenZip);
    HeldManifestServer server(release);
    ASSERT_TRUE(server.IsListening());

    std::unique_ptr<ChildProcess> first = machine.StartUpdater(SampleArguments());
    ASSERT_TRUE(server.WaitForRequests(1)) << "the first updater did not ask for the manifest";

    const std::unique_ptr<ChildProcess> second = machine.StartUpdater({"second"}, "second.log");
    const std::optional<int> secondStatus = second->WaitForExit(10s);
    EXPECT_TRUE(secondStatus) << "the second updater did not end at once";
    ExpectCleanEnd(secondStatus, machine.Work() / "second.log");
    EXPECT_TRUE(machine.Launches().empty());
    EXPECT_EQ(server.Requests(), 1);

    server.Release();
    RunOutcome outcome;
    outcome.exitStatus = first->WaitForExit(RunDeadline());
    ExpectCleanEnd(outcome.exitStatus, machine.Work() / "updater.log");
    ExpectOneLaunchWithTheSampleArguments(outcome);
    EXPECT_EQ(server.Requests(), 1);
}

}  // namespace
