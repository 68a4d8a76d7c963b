// The vendor's morning after two releases: a fleet of machines on addresses
// of their own takes a staged release whose package is damaged, one machine
// is refused by the server, the stage is halted and the next release goes to
// every machine, where one cannot replace its downloader. The release health report, read from the receiver's lines
// and nginx's access log, tells each of these apart, in JSON and on its page
// as a real browser draws it.
#include <gtest/gtest.h>

#include <regex>

#include "tests/e2e/Fleet.h"
#include "tests/support/Chromium.h"

namespace e2e {
namespace {

constexpr const char* kFixedVersion = "1.0.0.3";

class MorningAfterTest : public FleetTest {
protected:
    MorningAfterTest() : FleetTest("morning-after", 12), combinedLog(work / "combined.log") {}

    // nginx logs in its standard combined format too, as a vendor's does.
    void Serve(const Release& release, const std::string& serverLines = "")
    {
        Restart(release, "    access_log " + combinedLog.string() + " combined;\n", serverLines);
    }

    // The health report of the receiver's lines and the access log.
    nlohmann::json HealthReport(const fs::path& page) const
    {
        const fs::path output = work / "health.json";
        const std::optional<int> status =
            RunToEnd({Program("tools/report_receiver/report_receiver"), "--summary", (work / "reports.jsonl").string(),
                      "--access-log", combinedLog.string(), "--json", "--html", page.string()},
                     output, {}, 60s);
        EXPECT_EQ(status, 0) << ReadFile(output);
        return nlohmann::json::parse(ReadFile(output), nullptr, false);
    }

    fs::path combinedLog;
};

const nlohmann::json& Row(const nlohmann::json& rows, const char* key, const nlohmann::json& value)
{
    static const nlohmann::json none = nlohmann::json::object();
    for (const nlohmann::json& row : rows)
        if (row.value(key, nlohmann::json()) == value)
            return row;
    return none;
}

TEST_F(MorningAfterTest, TheHealthReportTellsEachReleasesFailuresAndInstallsApart)
{
    const Release current(work, machine.DemoDownloader(), ArchiveKind::SevenZip, kOldVersion);
    const Release staged(work, machine.DemoDownloader(), ArchiveKind::SevenZip, kNewVersion, {},
                         {"--stage", "50", "--split-config", split.string()});
    std::ofstream(staged.PackageFile(), std::ios::app) << "damaged after publishing";

    // The staged half, and one machine outside it that the server refuses.
    ASSERT_NO_FATAL_FAILURE(Serve(current));
    const std::set<std::string> half = StagedGroup();
    ASSERT_FALSE(half.empty());
    ASSERT_LT(half.size(), fleet.size());
    std::string refused;
    for (const auto& member : fleet)
        if (!half.count(member->address))
            refused = member->address;
    ASSERT_NO_FATAL_FAILURE(Serve(current, "            deny " + refused + ";\n"));
    ExpectVersions(RunFleet(), {}, kNewVersion, kOldVersion);

    // Halted, then the next release for every machine.
    Publisher({"halt", "--manifest", current.ManifestFile().string(), "--split-config", split.string()},
              work / "halt.log");
    const Release fixed(work, machine.DemoDownloader(), ArchiveKind::Zip, kFixedVersion);
    ASSERT_NO_FATAL_FAILURE(Serve(current));
    fleet.front()->MakeDownloaderReadOnly();
    const std::vector<std::string> versions = RunFleet();
    EXPECT_EQ(versions.front(), kOldVersion) << "the read-only downloader was replaced";
    for (size_t i = 1; i < versions.size(); ++i)
        EXPECT_EQ(versions[i], kFixedVersion) << fleet[i]->address;

    const fs::path page = work / "health.html";
    const nlohmann::json report = HealthReport(page);
    ASSERT_TRUE(report.is_object());
    const size_t damaged = half.size();
    const size_t failing = damaged + 2;
    EXPECT_EQ(report["failing_runs"], failing);
    EXPECT_EQ(Row(report["failing_runs_by_code"], "code", 7).value("runs", 0u), damaged);
    EXPECT_EQ(Row(report["failing_runs_by_code"], "code", 3).value("runs", 0u), 1u);
    EXPECT_EQ(Row(report["failing_runs_by_code"], "code", 9).value("runs", 0u), 1u);
    EXPECT_EQ(Row(report["failing_runs_by_manifest"], "version", kNewVersion).value("runs", 0u), damaged);
    const nlohmann::json& bad = Row(report["versions"], "version", kNewVersion);
    EXPECT_EQ(bad.value("downloads", 0u), 2 * damaged) << "each run tries the damaged package twice";
    EXPECT_EQ(bad.value("inferred_installs", 1u), 0u);
    const nlohmann::json& good = Row(report["versions"], "version", kFixedVersion);
    EXPECT_EQ(good.value("downloads", 0u), fleet.size());
    EXPECT_EQ(good.value("inferred_installs", 0u), fleet.size() - 1);
    // Each machine asked for the manifest: its two runs here are seconds apart,
    // which the report may take as one.
    EXPECT_GE(report["access_log"].value("updater_runs", 0u), fleet.size());
    EXPECT_NE(report.value("successes", std::string()).find("inferred"), std::string::npos);

    if (!testsupport::ChromiumInstalled())
        GTEST_SKIP() << "chromium is not installed (scripts/install-deps installs it): the page is not opened";
    std::vector<std::string> dump = testsupport::ChromiumCommand((work / "profile-dom").string());
    dump.insert(dump.end(), {"--dump-dom", "file://" + page.string()});
    ASSERT_EQ(RunToEnd(dump, work / "dom.html", {}, 120s), 0);
    const std::string dom = ReadFile(work / "dom.html");
    EXPECT_NE(dom.find("<span id=\"failing-runs\">" + std::to_string(failing) + "</span>"), std::string::npos);
    size_t drawn = 0;
    const std::regex bar("<rect class=\"bar\"[^>]* data-runs=\"(\\d+)\"");
    for (auto it = std::sregex_iterator(dom.begin(), dom.end(), bar); it != std::sregex_iterator(); ++it)
        drawn += std::stoul((*it)[1]);
    EXPECT_EQ(drawn, failing) << "every failing run in a bar";
    for (const char* version : {kNewVersion, kFixedVersion})
        EXPECT_NE(dom.find(std::string("<line class=\"release\" data-version=\"") + version), std::string::npos)
            << version;

    // The picture stays in the build folder, for a person to look at.
    const fs::path screenshot = fs::path(testsupport::BinaryDir()) / "morning-after-health.png";
    fs::remove(screenshot);
    std::vector<std::string> shoot = testsupport::ChromiumCommand((work / "profile-shot").string());
    shoot.insert(shoot.end(), {"--window-size=1200,1600", "--screenshot=" + screenshot.string(),
                               "file://" + page.string()});
    ASSERT_EQ(RunToEnd(shoot, work / "screenshot.log", {}, 120s), 0);
    ASSERT_TRUE(fs::exists(screenshot)) << ReadFile(work / "screenshot.log");
    EXPECT_GT(fs::file_size(screenshot), 0u);
    std::printf("the health page's screenshot: %s\n", screenshot.c_str());
}

}  // namespace
}  // namespace e2e
