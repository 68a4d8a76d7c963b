// The built updater's successful runs, each in a fresh prefix: the update
// itself with either archive kind, the first install, the up-to-date run, the
// tricky parameters, the validation file arriving before the package, and a
// second updater started during a run.
#include "tests/e2e/Scenarios.h"

namespace {

using namespace e2e;

class UpdateRunTest : public UpdaterRunFixture<> {
protected:
    UpdateRunTest() : UpdaterRunFixture("e2e-update") {}
};

class UpdateWithArchiveTest : public UpdateRunTest, public ::testing::WithParamInterface<ArchiveKind> {};

TEST_P(UpdateWithArchiveTest, InstallsTheNewDownloaderThenStartsItWithNineParameters)
{
    CheckUpdate(machine, receiver, GetParam());
}

TEST_P(UpdateWithArchiveTest, TheLongestEntriesThePublisherPassesInstallStaged)
{
    CheckLongestEntriesInstall(machine, receiver, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Archives, UpdateWithArchiveTest, ::testing::Values(ArchiveKind::SevenZip, ArchiveKind::Zip),
                         [](const ::testing::TestParamInfo<ArchiveKind>& info) {
                             return info.param == ArchiveKind::SevenZip ? "SevenZip" : "Zip";
                         });

// No downloader installed before: the update installs one, and that one is
// started.
TEST_F(UpdateRunTest, FirstInstallStartsTheDownloaderItInstalled)
{
    const Release release(machine.Work(), machine.DemoDownloader(), ArchiveKind::Zip);
    const std::unique_ptr<NginxServer> nginx = Serve(release, machine);

    ExpectOneLaunch(machine, RunUpdater(machine, SampleArguments()), ForwardedSampleArguments());

    EXPECT_EQ(machine.InstalledVersion(), kNewVersion);
    EXPECT_TRUE(receiver.Reports().empty());
}

TEST_F(UpdateRunTest, UpToDateDownloaderIsStartedAfterTheManifestAlone)
{
    CheckUpToDate(machine, receiver);
}

// The Linux downloader gets the parameters' bytes as the updater got them.
TEST_F(UpdateRunTest, TrickyParametersReachTheDownloaderUnchanged)
{
    CheckForwardedArguments(machine, ForwardedTrickyArguments());
}

// Serves the release's files from memory; the package is answered only once
// the validation file's connection has been closed by the updater, that is,
// once the validation body has been taken in.
class ValidationFirstServer {
public:
    explicit ValidationFirstServer(const Release& release)
        : manifest(ReadFile(release.ManifestFile())), package(ReadFile(release.PackageFile())),
          validation(ReadFile(release.ValidationFile())), signature(ReadFile(release.SignatureFile())),
          packagePath(release.PackagePath()), validationPath(release.ValidationPath()),
          signaturePath(release.SignaturePath()),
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
        } else if (target == signaturePath) {
            connection.Send(HttpOk(signature));
        } else {
            connection.Send(HttpOk(manifest));
        }
    }

    const std::string manifest;
    const std::string package;
    const std::string validation;
    const std::string signature;  // empty where releases are unsigned
    const std::string packagePath;
    const std::string validationPath;
    const std::string signaturePath;
    mutable std::mutex mutex;
    std::condition_variable changed;
    bool validationTaken = false;
    bool packageWaited = false;
    testsupport::ScriptedHttpServer server;
};

TEST_F(UpdateRunTest, ValidationFileArrivingBeforeThePackageChangesNothing)
{
    machine.InstallDownloader(kOldVersion);
    const Release release(machine.Work(), machine.DemoDownloader(), ArchiveKind::SevenZip);
    const ValidationFirstServer server(release);
    ASSERT_TRUE(server.IsListening());

    ExpectOneLaunch(machine, RunUpdater(machine, SampleArguments()), ForwardedSampleArguments());

    EXPECT_TRUE(server.PackageWaitedForValidation());
    EXPECT_EQ(machine.InstalledVersion(), kNewVersion);
    EXPECT_TRUE(receiver.Reports().empty());
}

TEST_F(UpdateRunTest, SecondUpdaterStartedDuringARunEndsAtOnceWithoutSideEffects)
{
    CheckSecondUpdaterEndsAtOnce(machine);
}

}  // namespace
