// The built updater's failed runs, each in a fresh prefix: every way the
// update can fail ends in the outcome and the reports that belong to it,
// within the run's time limit, with the install folder untouched.
#include "tests/e2e/Scenarios.h"

namespace {

using namespace e2e;
using testsupport::HttpResponse;
using testsupport::HttpStep;

class FailedRunTest : public UpdaterRunFixture<::testing::TestWithParam<FailureCase>> {
protected:
    FailedRunTest() : UpdaterRunFixture("e2e-failed") {}
};

TEST_P(FailedRunTest, EndsWithItsOutcomeAndReportsAndLeavesTheInstallFolderAlone)
{
    CheckFailure(machine, receiver, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Failures, FailedRunTest, ::testing::ValuesIn(FailureCases()),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// Only in a build with a release key.
class SignedFailedRunTest : public FailedRunTest {};

TEST_P(SignedFailedRunTest, EndsWithItsOutcomeAndReportsAndLeavesTheInstallFolderAlone)
{
    CheckFailure(machine, receiver, GetParam());
}

INSTANTIATE_TEST_SUITE_P(SignatureFailures, SignedFailedRunTest, ::testing::ValuesIn(SignatureFailureCases()),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SignedFailedRunTest);

class DowngradeTest : public UpdaterRunFixture<> {
protected:
    DowngradeTest() : UpdaterRunFixture("e2e-downgrade") {}
};

TEST_F(DowngradeTest, AReplayedOlderSignedReleaseIsRefused)
{
    if (!SignedReleases())
        GTEST_SKIP() << "releases of this build are unsigned";
    CheckDowngradeRefused(machine, receiver);
}

class InjectedUrlTest : public UpdaterRunFixture<> {
protected:
    InjectedUrlTest() : UpdaterRunFixture("e2e-injected") {}
};

TEST_F(InjectedUrlTest, PackageUrlCarryingARequestIsRefusedAndNothingReachesItsTarget)
{
    CheckInjectedUrlRefused(machine, receiver, false);
}

TEST_F(InjectedUrlTest, ValidationUrlCarryingARequestIsRefusedAndNothingReachesItsTarget)
{
    CheckInjectedUrlRefused(machine, receiver, true);
}

// A manifest connection closed in the middle of its body delivers no event:
// the run waits until the watchdog ends it, then starts the old downloader.
TEST(StalledRunTest, WatchdogEndsTheRunAndTheOldDownloaderStarts)
{
    if (!UpdateHostIsLoopback())
        GTEST_SKIP() << "the update host " << QL_UPDATE_HOST << " is not on this machine";
    Machine machine("e2e-stalled");
    ReportReceiver receiver(machine.Work());
    std::string error;
    ASSERT_TRUE(receiver.Start(error)) << error;
    machine.InstallDownloader(kOldVersion);
    const FolderContents before = ContentsOf(machine.InstallFolder());
    testsupport::ScriptedHttpServer server(
        [](testsupport::ServerConnection& connection) {
            if (connection.ReadRequest())
                connection.Run({HttpStep::Send(HttpResponse("200 OK", {"Content-Length: 400"}, "<update><ver>")),
                                HttpStep::Close()});
        },
        UpdateAddress(), UpdatePort());
    ASSERT_TRUE(server.IsListening()) << server.ListenError();

    const RunOutcome outcome = RunUpdater(machine, SampleArguments());

    ASSERT_TRUE(outcome.exitStatus) << "the updater did not end within " << RunDeadline().count() << " ms";
    EXPECT_GE(outcome.elapsed, WatchdogLimit() - 2s);
    EXPECT_LT(outcome.elapsed, WatchdogLimit() + 5s);
    EXPECT_EQ(server.ConnectionCount(), 1);
    ASSERT_TRUE(WaitUntil([&] { return !machine.Launches().empty(); }, 10s)) << "the old downloader was not started";
    EXPECT_EQ(machine.Launches().size(), 1u);
    EXPECT_EQ(machine.InstalledVersion(), kOldVersion);
    EXPECT_EQ(ContentsOf(machine.InstallFolder()), before);
    EXPECT_TRUE(receiver.Reports().empty());
}

}  // namespace
