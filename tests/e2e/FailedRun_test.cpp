// The built updater's failed runs, each in a fresh prefix: every way the
// update can fail ends in the outcome and the reports that belong to it,
// within the run's time limit, with the install folder untouched.
#include <functional>

#include "tests/e2e/UpdaterHarness.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ScriptedHttpServer.h"

namespace {

using namespace e2e;
using testsupport::HttpResponse;
using testsupport::HttpStep;
using testsupport::NginxServer;

struct FailureCase {
    const char* name;
    bool installed;  // an old downloader is installed
    // Spoils the published release; null: no update server at all.
    std::function<void(Release&)> spoil;
    std::vector<int> codes;       // the reports, in order
    std::string manifestVersion;  // the manifest version the download reports carry
};

void PrintTo(const FailureCase& failure, std::ostream* out) { *out << failure.name; }

std::string WithByteFlipped(std::string bytes)
{
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
    return bytes;
}

std::string ZipPackage(const fs::path& work)
{
    const Release zip(work / "zip", ArchiveKind::Zip);
    return ReadFile(zip.PackageFile());
}

std::vector<int> Repeated(int code, size_t times) { return std::vector<int>(times, code); }

std::vector<int> WithCodeEight(std::vector<int> codes)
{
    codes.push_back(8);
    return codes;
}

const FailureCase kFailures[] = {
    {"UnreachableServer", true, nullptr, Repeated(3, 6), ""},
    {"NoDownloaderAndNoServer", false, nullptr, WithCodeEight(Repeated(3, 6)), ""},
    {"ManifestMissing", true, [](Release& release) { fs::remove(release.ManifestFile()); }, Repeated(3, 6), ""},
    {"ManifestWithoutValidationUrl", true,
     [](Release& release) {
         WriteFile(release.ManifestFile(),
                   "<update><ver>1.0.0.2</ver><url>" + release.PackageUrl() + "</url></update>");
     },
     Repeated(2, 6), kNewVersion},
    {"PackageMissing", true, [](Release& release) { fs::remove(release.PackageFile()); }, Repeated(6, 6),
     kNewVersion},
    {"ValidationFileMissing", true, [](Release& release) { fs::remove(release.ValidationFile()); },
     Repeated(6, 6), kNewVersion},
    {"PackageNeverMatches", true,
     [](Release& release) { WriteFile(release.PackageFile(), WithByteFlipped(ReadFile(release.PackageFile()))); },
     {7, 7}, kNewVersion},
    {"PackageNeverMatchesAndNoDownloader", false,
     [](Release& release) { WriteFile(release.PackageFile(), WithByteFlipped(ReadFile(release.PackageFile()))); },
     {7, 7, 8}, kNewVersion},
    {"UnknownArchiveKind", true,
     [](Release& release) {
         release.ServePackageAs("QLGridDownloader_1.0.0.2.cab", ReadFile(release.PackageFile()));
     },
     {}, ""},
    {"ExtractionFails", true,
     [](Release& release) {
         release.ServePackageAs("QLGridDownloader_1.0.0.2.7z", ZipPackage(release.Root().parent_path()));
     },
     {}, ""},
};

class FailedRunTest : public ::testing::TestWithParam<FailureCase> {
protected:
    void SetUp() override
    {
        if (!UpdateHostIsLoopback())
            GTEST_SKIP() << "the update host " << QL_UPDATE_HOST << " is not on this machine";
        std::string error;
        ASSERT_TRUE(receiver.Start(error)) << error;
    }

    Machine machine{"e2e-failed"};
    ReportReceiver receiver{machine.Work()};
};

TEST_P(FailedRunTest, EndsWithItsOutcomeAndReportsAndLeavesTheInstallFolderAlone)
{
    const FailureCase& failure = GetParam();
    if (failure.installed)
        machine.InstallDownloader(kOldVersion);
    const FolderContents before = ContentsOf(machine.InstallFolder());
    std::unique_ptr<NginxServer> nginx;
    if (failure.spoil) {
        Release release(machine.Work(), ArchiveKind::SevenZip);
        failure.spoil(release);
        nginx = std::make_unique<NginxServer>(release.Root().string(), (machine.Work() / "nginx").string(),
                                              UpdatePort(), UpdateAddress());
        std::string error;
        ASSERT_TRUE(nginx->Start(&error)) << error;
    }

    const RunOutcome outcome = RunUpdater(machine, SampleArguments());

    ASSERT_TRUE(outcome.exitStatus) << "the updater did not end within " << RunDeadline().count() << " ms";
    EXPECT_LT(outcome.elapsed, WatchdogLimit() + 5s);
    if (failure.installed) {
        ASSERT_TRUE(WaitUntil([&] { return !machine.Launches().empty(); }, 10s)) << "the old downloader was not started";
        ASSERT_EQ(machine.Launches().size(), 1u);
        EXPECT_EQ(machine.Launches()[0]["argv"], ForwardedSampleArguments());
    } else {
        EXPECT_TRUE(machine.Launches().empty());
    }
    EXPECT_EQ(ContentsOf(machine.InstallFolder()), before);

    receiver.WaitForReports(failure.codes.size(), 5s);
    EXPECT_EQ(receiver.Codes(), failure.codes);
    const std::string installed = failure.installed ? kOldVersion : "";
    for (const nlohmann::json& report : receiver.Reports()) {
        const bool codeEight = report["code"] == 8;
        EXPECT_EQ(report["installed"], installed) << report.dump();
        EXPECT_EQ(report["manifest"], codeEight ? "" : failure.manifestVersion) << report.dump();
    }
}

INSTANTIATE_TEST_SUITE_P(Failures, FailedRunTest, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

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
