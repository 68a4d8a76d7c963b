// The release health report: reports grouped into failing runs, set beside
// the runs and downloads of the update server's access log.
#include <gtest/gtest.h>

#include <sstream>

#include "HealthReport.h"

namespace {

using receiver::HealthFigures;
using receiver::ParseTimeText;

// Builds one report as a single line of JSON. With an empty peer the key is left out altogether
// instead of being written as an empty string, which gives the older lines of kReports.
std::string Report(const char* peer, const char* time, int code, int identifier, const char* manifest = "1.0.0.2")
{
    nlohmann::json line = {{"code", code},      {"identifier", identifier}, {"installed", "1.0.0.1"},
                           {"manifest", manifest}, {"time", time},         {"type", 186}};
    if (*peer)
        line["peer"] = std::string(peer) + ":50000";
    return line.dump();
}

// An access line of the updater at 2026-12-14T<time>Z.
std::string Access(const char* address, const char* time, const char* path, const char* agent = "GridLoad")
{
    // Only the clock part of the time varies. The date and the +0000 offset are fixed, so a report
    // and an access line with the same clock time mean the same moment.
    return std::string(address) + " - - [14/Dec/2026:" + time + " +0000] \"GET " + path + " HTTP/1.1\" 200 100 \"-\" \"" +
           agent + "\"";
}

// A request for this path without one for a package is a run that downloads nothing. The package
// paths carry the version in their file name, and figures.versions is keyed by that version.
constexpr const char* kManifest = "/qlgrid/QLDownloader/QLDownloader_Update.xml";
constexpr const char* kPackage2 = "/qlgrid/QLGridDownloader_1.0.0.2.7z";
constexpr const char* kPackage3 = "/qlgrid/QLGridDownloader_1.0.0.3.7z";

// A morning: machine A times out six times in one run (a new identifier
// each packet); B and C fail in the same second (the same identifier); D's
// package fails validation (two reports), and an hour later its install
// fails; E has no downloader; two older lines without the peer share an
// identifier, and one an hour later is a run of its own.
const std::vector<std::string> kReports = {
    Report("198.51.100.1", "2026-12-14T09:10:00.000Z", 1, 101),
    Report("198.51.100.1", "2026-12-14T09:10:03.000Z", 1, 102),
    Report("198.51.100.1", "2026-12-14T09:10:06.000Z", 1, 103),
    Report("198.51.100.1", "2026-12-14T09:10:09.000Z", 1, 104),
    Report("198.51.100.1", "2026-12-14T09:10:12.000Z", 1, 105),
    Report("198.51.100.1", "2026-12-14T09:10:15.000Z", 1, 106),
    Report("198.51.100.2", "2026-12-14T09:20:00.100Z", 2, 200),
    Report("198.51.100.3", "2026-12-14T09:20:00.200Z", 2, 200),
    Report("198.51.100.4", "2026-12-14T09:30:00.000Z", 7, 300),
    Report("198.51.100.4", "2026-12-14T09:30:00.300Z", 7, 300),
    Report("198.51.100.5", "2026-12-14T09:40:00.000Z", 4, 400),
    Report("198.51.100.5", "2026-12-14T09:40:01.000Z", 8, 401),
    Report("", "2026-12-14T09:50:00.000Z", 3, 77),
    Report("", "2026-12-14T09:50:00.900Z", 3, 77),
    Report("198.51.100.4", "2026-12-14T10:30:00.000Z", 9, 500),
    Report("", "2026-12-14T10:50:00.000Z", 3, 77),
};

const std::vector<std::string> kAccess = {
    Access("198.51.100.1", "09:09:59", kManifest), Access("198.51.100.1", "09:10:02", kManifest),
    Access("198.51.100.1", "09:10:14", kManifest), Access("198.51.100.2", "09:20:00", kManifest),
    Access("198.51.100.3", "09:20:00", kManifest), Access("198.51.100.4", "09:29:58", kManifest),
    Access("198.51.100.4", "09:29:59", kPackage2), Access("198.51.100.4", "09:30:00", kPackage2),
    Access("198.51.100.6", "09:00:00", kManifest), Access("198.51.100.7", "09:05:00", kManifest),
    Access("198.51.100.7", "09:55:00", kManifest), Access("198.51.100.8", "09:45:00", kManifest),
    Access("198.51.100.8", "09:45:01", kPackage2), Access("198.51.100.9", "09:46:00", kPackage2, "Mozilla/5.0"),
    Access("198.51.100.4", "10:29:58", kManifest), Access("198.51.100.4", "10:29:59", kPackage2),
    Access("198.51.100.10", "10:35:00", kManifest), Access("198.51.100.11", "10:40:00", kManifest),
    Access("198.51.100.11", "10:40:01", kPackage3), "a line of something else",
};

// Feeds the fixed morning through both stages: the summary collects the report lines, then the
// health report joins them with the access lines. An empty window sets no bounds.
HealthFigures Figures(receiver::TimeWindow window, bool withAccessLog = true)
{
    // Both objects need the same window; otherwise failures and updater runs would be counted over
    // different spans.
    receiver::ReportSummary summary(window);
    for (const std::string& line : kReports)
        summary.AddLine(line);
    receiver::HealthReport report(window);
    if (withAccessLog)
        for (const std::string& line : kAccess)
            report.AddAccessLine(line);
    return report.Figures(summary.Reports());
}

// Gives the key under which figures.hours and downloadsByHour file a time. The parse result is
// dereferenced unchecked, so the text must be a valid time.
int64_t Hour(const char* time)
{
    return receiver::HourOf(*ParseTimeText(time));
}

TEST(HealthReportTest, CountsEachFailingRunOnceByTheCodeThatEndedIt)
{
    const HealthFigures figures = Figures({});
    EXPECT_EQ(figures.reports, kReports.size());
    EXPECT_EQ(figures.failingRuns, 8u);
    EXPECT_EQ(figures.runsByCode, (std::map<uint64_t, uint64_t>{{1, 1}, {2, 2}, {3, 2}, {7, 1}, {8, 1}, {9, 1}}));
    EXPECT_EQ(figures.runsByManifest, (std::map<std::string, uint64_t>{{"1.0.0.2", 8}}));
    ASSERT_EQ(figures.hours.size(), 2u);
    const receiver::HourFigures& nine = figures.hours.at(Hour("2026-12-14T09:00"));
    EXPECT_EQ(nine.failingRuns, 6u);
    EXPECT_EQ(nine.failingByCode, (std::map<uint64_t, uint64_t>{{1, 1}, {2, 2}, {3, 1}, {7, 1}, {8, 1}}));
    EXPECT_EQ(figures.hours.at(Hour("2026-12-14T10:00")).failingByCode,
              (std::map<uint64_t, uint64_t>{{3, 1}, {9, 1}}));
}

TEST(HealthReportTest, SetsRunsDownloadsAndInferredInstallsBesideTheFailures)
{
    const HealthFigures figures = Figures({});
    EXPECT_TRUE(figures.accessLog);
    EXPECT_EQ(figures.accessLines, kAccess.size());
    EXPECT_EQ(figures.accessUnreadable, 1u);
    EXPECT_EQ(figures.updaterRuns, 11u) << "A's three requests are one run, 198.51.100.7's two are two";
    const receiver::HourFigures& nine = figures.hours.at(Hour("2026-12-14T09:00"));
    EXPECT_EQ(nine.updaterRuns, 8u);
    EXPECT_EQ(nine.downloadRuns, 2u);
    EXPECT_EQ(nine.UpToDate(), 6u);
    const receiver::HourFigures& ten = figures.hours.at(Hour("2026-12-14T10:00"));
    EXPECT_EQ(ten.updaterRuns, 3u);
    EXPECT_EQ(ten.downloadRuns, 2u);
    EXPECT_EQ(receiver::Percent(nine.failingRuns, nine.Runs()), "75.0 %");

    const receiver::VersionFigures& two = figures.versions.at("1.0.0.2");
    EXPECT_EQ(two.downloads, 4u) << "the browser's download is not an updater's";
    EXPECT_EQ(two.downloadRuns, 3u);
    EXPECT_EQ(two.failedAfterDownload, 2u);
    EXPECT_EQ(figures.InferredInstalls(two), 1u);
    EXPECT_EQ(two.firstDownload, ParseTimeText("2026-12-14T09:29:59"));
    const receiver::VersionFigures& three = figures.versions.at("1.0.0.3");
    EXPECT_EQ(figures.InferredInstalls(three), 1u);
    EXPECT_EQ(three.downloadsByHour, (std::map<int64_t, uint64_t>{{Hour("2026-12-14T10:00"), 1}}));
}

TEST(HealthReportTest, TheWindowLimitsEveryFigureButAReleasesFirstDownload)
{
    // The window starts at 10:00 and has no end, so what remains is the code 9 run and the last
    // report without a peer.
    const HealthFigures figures = Figures({ParseTimeText("2026-12-14T10:00"), std::nullopt});
    EXPECT_EQ(figures.failingRuns, 2u);
    EXPECT_EQ(figures.updaterRuns, 3u);
    // An hour outside the window has no entry at all, not one filled with zeros.
    EXPECT_EQ(figures.hours.size(), 1u);
    EXPECT_EQ(figures.versions.at("1.0.0.2").downloads, 1u);
    // This download lies before the window, so access lines outside it must still be read for the
    // first download and not dropped early.
    EXPECT_EQ(figures.versions.at("1.0.0.2").firstDownload, ParseTimeText("2026-12-14T09:29:59"));
}

TEST(HealthReportTest, TextAndJsonSayThatSuccessesAreInferred)
{
    for (const bool withAccessLog : {true, false}) {
        SCOPED_TRACE(withAccessLog);
        const HealthFigures figures = Figures({}, withAccessLog);
        std::ostringstream text;
        receiver::PrintHealth(text, figures);
        SCOPED_TRACE(text.str());
        EXPECT_NE(text.str().find(receiver::InferredNote), std::string::npos);
        EXPECT_NE(text.str().find("8 failing runs in 16 reports"), std::string::npos);
        // The column spacing is part of the expected text here and in the rows below, so a changed
        // column width has to be changed in these strings too.
        EXPECT_NE(text.str().find("         2  2  manifest: download failed\n"), std::string::npos);
        // Compares two truth values: the notice must be missing with an access log and present
        // without one.
        EXPECT_EQ(text.str().find("No access log given") == std::string::npos, withAccessLog);
        if (withAccessLog) {
            EXPECT_NE(text.str().find("  2026-12-14T09:00Z        6        8         75.0 %            2      75.0 %"),
                      std::string::npos);
            // Downloads, download runs, failures after a download and inferred installs: 4, 3, 2
            // and 3 - 2 = 1.
            EXPECT_NE(text.str().find("  1.0.0.2                      4         3             2                  1"),
                      std::string::npos);
        }

        const nlohmann::json json = receiver::HealthJson(figures, {}, {});
        EXPECT_EQ(json["failing_runs"], 8);
        EXPECT_EQ(json["successes"], receiver::InferredNote);
        // The codes are listed in ascending order, so the first entry is code 1 with the single
        // run of 198.51.100.1.
        EXPECT_EQ(json["failing_runs_by_code"][0],
                  (nlohmann::json{{"code", 1}, {"meaning", "manifest: connect time-out"}, {"runs", 1}}));
        EXPECT_EQ(json["hours"][0]["hour"], "2026-12-14T09:00Z");
        EXPECT_EQ(json["hours"][0].contains("updater_runs"), withAccessLog);
        // The key has to be there even without a log, with null as its value: reading a missing
        // key of a const json object through operator[] is undefined.
        EXPECT_EQ(json["access_log"].is_null(), !withAccessLog);
    }
}

}  // namespace
