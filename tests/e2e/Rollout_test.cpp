// A staged rollout served by nginx to many machines, each connecting from an
// address of its own: a share of the addresses gets the staged release, a
// halt takes every machine back to the current one (also where releases are
// signed and no machine takes an older release), and a release promoted to
// all of them reaches every machine.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/e2e/Fleet.h"

namespace e2e {
namespace {

constexpr const char* kStagedVersion = "1.0.0.3";

class RolloutTest : public FleetTest {
protected:
    RolloutTest() : FleetTest("rollout", 20) {}
};

TEST_F(RolloutTest, StagedReleaseReachesItsShareAndAHaltTakesEveryMachineBack)
{
    const Release current(work, machine.DemoDownloader(), ArchiveKind::SevenZip, kOldVersion);
    const Release staged(work, machine.DemoDownloader(), ArchiveKind::SevenZip, kNewVersion, {},
                         {"--stage", "20", "--split-config", split.string(), "--reload", "touch reloaded"});
    const std::string manifest = current.ManifestFile().string();
    EXPECT_NE(ReadFile(manifest).find(std::string("<ver>") + kOldVersion + "</ver>"), std::string::npos)
        << "staging changed the current manifest";
    EXPECT_TRUE(fs::exists(work / "reloaded")) << "the reload command did not run";
    ASSERT_NO_FATAL_FAILURE(Restart(current));

    // About a fifth of the addresses take the staged release; a machine whose
    // address is in the share stays in it as the share grows.
    const std::set<std::string> fifth = StagedGroup();
    EXPECT_FALSE(fifth.empty());
    EXPECT_LT(fifth.size(), fleet.size() / 2);
    ExpectVersions(RunFleet(), fifth, kNewVersion, kOldVersion);

    Publisher({"promote", "50", "--manifest", manifest, "--split-config", split.string()}, work / "promote.log");
    ASSERT_NO_FATAL_FAILURE(Restart(current));
    const std::set<std::string> half = StagedGroup();
    EXPECT_TRUE(std::includes(half.begin(), half.end(), fifth.begin(), fifth.end()));
    EXPECT_GT(half.size(), fifth.size());
    ExpectVersions(RunFleet(), half, kNewVersion, kOldVersion);

    // Halted: every machine goes back to the current release at its next run
    // (where releases are signed, the halt signs it again under a higher
    // number, which the machines on the staged release need to take it).
    std::vector<std::string> halt = {"halt", "--manifest", manifest, "--split-config", split.string()};
    if (SignedReleases())
        halt.insert(halt.end(), {"--sign-key", SigningKey(), "--package", current.PackageFile().string()});
    Publisher(halt, work / "halt.log");
    ASSERT_NO_FATAL_FAILURE(Restart(current));
    EXPECT_TRUE(StagedGroup().empty());
    EXPECT_FALSE(fs::exists(current.ManifestFile().parent_path() / kStagedManifest));
    ExpectVersions(RunFleet(), {}, kNewVersion, kOldVersion);

    // A new release, staged and then promoted to every machine.
    const Release next(work, machine.DemoDownloader(), ArchiveKind::Zip, kStagedVersion, {},
                       {"--stage", "20", "--split-config", split.string()});
    Publisher({"promote", "100", "--manifest", manifest, "--split-config", split.string()}, work / "all.log");
    ASSERT_NO_FATAL_FAILURE(Restart(current));
    EXPECT_TRUE(StagedGroup().empty());
    EXPECT_NE(ReadFile(manifest).find("<url>" + next.PackageUrl() + "</url>"), std::string::npos);
    ExpectVersions(RunFleet(), {}, kNewVersion, kStagedVersion);
    EXPECT_TRUE(receiver.Reports().empty());
}

}  // namespace
}  // namespace e2e
