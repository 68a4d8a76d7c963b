// The health report's HTML page: self-contained and escaped, and, opened in
// a real headless browser, drawn with the figures the report holds.
#include <gtest/gtest.h>

#include <regex>

#include "HealthPage.h"
#include "TextEscape.h"
#include "tests/loader/ReceiverTestSupport.h"
#include "tests/support/Chromium.h"

namespace {

using namespace receivertest;

// A manifest version that is markup, as a forged packet could send it.
constexpr const char* kHostile = "<img src=x onerror=alert(1)>";

std::string ReportLine(const char* peer, const char* time, int code, const std::string& manifest)
{
    return nlohmann::json{{"code", code},         {"identifier", 1}, {"installed", "1.0.0.1"},
                          {"manifest", manifest}, {"peer", peer},    {"time", time},
                          {"type", 186}}
        .dump();
}

std::string AccessLine(const char* address, const char* time, const char* path)
{
    return std::string(address) + " - - [14/Dec/2026:" + time + " +0000] \"GET " + path +
           " HTTP/1.1\" 200 100 \"-\" \"GridLoad\"";
}

// Two releases: 1.0.0.2 first downloaded at 09:05, 1.0.0.3 at 11:10;
// failing runs in three hours, one of them with a hostile manifest version.
struct Fixture {
    std::string folder = testsupport::MakeTempDir("health_page");
    std::string reports = folder + "/reports.jsonl";
    std::string access = folder + "/access.log";
    std::string page = folder + "/health.html";

    Fixture()
    {
        std::ofstream(reports) << ReportLine("198.51.100.1:1", "2026-12-14T09:10:00Z", 7, "1.0.0.2") << '\n'
                               << ReportLine("198.51.100.2:1", "2026-12-14T09:20:00Z", 7, "1.0.0.2") << '\n'
                               << ReportLine("198.51.100.3:1", "2026-12-14T09:30:00Z", 4, "1.0.0.2") << '\n'
                               << ReportLine("198.51.100.1:1", "2026-12-14T10:10:00Z", 9, kHostile) << '\n'
                               << ReportLine("198.51.100.4:1", "2026-12-14T11:30:00Z", 2, "1.0.0.3") << '\n';
        std::ofstream log(access);
        const char* manifest = "/qlgrid/QLDownloader/QLDownloader_Update.xml";
        for (const auto& [address, time, path] : std::vector<std::tuple<const char*, const char*, const char*>>{
                 {"198.51.100.1", "09:04:00", manifest},
                 {"198.51.100.1", "09:05:00", "/r/QLGridDownloader_1.0.0.2.7z"},
                 {"198.51.100.2", "09:19:59", "/r/QLGridDownloader_1.0.0.2.7z"},
                 {"198.51.100.5", "10:00:00", manifest},
                 {"198.51.100.5", "10:00:01", "/r/QLGridDownloader_1.0.0.2.7z"},
                 {"198.51.100.6", "11:10:00", "/r/QLGridDownloader_1.0.0.3.7z"},
                 {"198.51.100.7", "11:20:00", "/r/QLGridDownloader_1.0.0.3.7z"},
             })
            log << AccessLine(address, time, path) << '\n';
    }
};

TEST(HealthPageTest, ThePageFetchesNothingAndShowsMarkupFromPacketsAsText)
{
    Fixture fixture;
    const ToolRun run = RunTool({ToolPath("report_receiver"), "--summary", fixture.reports, "--access-log",
                                 fixture.access, "--html", fixture.page});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    const std::string page = ReadFile(fixture.page);
    for (const char* reference : {"<img", "<script", "<link", "<iframe", "url(", "http:", "https:", "@import"})
        EXPECT_EQ(page.find(reference), std::string::npos) << reference;
    EXPECT_NE(page.find("default-src 'none'"), std::string::npos) << "nothing may load, should anything slip in";
    EXPECT_NE(page.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
    EXPECT_NE(page.find(receiver::HtmlText(receiver::InferredNote)), std::string::npos);
}

uint64_t SumOf(const std::string& dom, const std::string& pattern)
{
    uint64_t sum = 0;
    const std::regex expression(pattern);
    for (auto it = std::sregex_iterator(dom.begin(), dom.end(), expression); it != std::sregex_iterator(); ++it)
        sum += std::stoull((*it)[1]);
    return sum;
}

TEST(HealthPageTest, ABrowserDrawsThePageWithTheReportsFigures)
{
    if (!testsupport::ChromiumInstalled())
        GTEST_SKIP() << "chromium is not installed (scripts/install-deps installs it): the page is not opened";
    Fixture fixture;
    const ToolRun report = RunTool({ToolPath("report_receiver"), "--summary", fixture.reports, "--access-log",
                                    fixture.access, "--html", fixture.page, "--json"});
    ASSERT_EQ(report.exitCode, 0) << report.errors;
    const nlohmann::json figures = nlohmann::json::parse(report.output);
    const std::string url = "file://" + fixture.page;

    std::vector<std::string> dump = testsupport::ChromiumCommand(fixture.folder + "/profile-dom");
    dump.insert(dump.end(), {"--dump-dom", url});
    const ToolRun dom = RunTool(dump);
    ASSERT_EQ(dom.exitCode, 0) << dom.errors;
    SCOPED_TRACE(dom.output.substr(0, 4000));

    // What the browser built from the page: the figures are the report's.
    EXPECT_NE(dom.output.find("<span id=\"failing-runs\">" + figures["failing_runs"].dump() + "</span>"),
              std::string::npos);
    EXPECT_EQ(figures["failing_runs"], 5);
    EXPECT_EQ(SumOf(dom.output, "<rect class=\"bar\"[^>]* data-runs=\"(\\d+)\""), 5u) << "every run in a bar";
    EXPECT_EQ(SumOf(dom.output, "<rect class=\"bar\" data-hour=\"2026-12-14T09:00Z\" data-code=\"7\" "
                                "data-runs=\"(\\d+)\""),
              2u);
    EXPECT_EQ(SumOf(dom.output, "<circle class=\"point\" data-version=\"1.0.0.3\"[^>]* data-downloads=\"(\\d+)\""),
              2u);
    for (const char* release : {"1.0.0.2\" data-first=\"2026-12-14T09:05:00.000Z",
                                "1.0.0.3\" data-first=\"2026-12-14T11:10:00.000Z"})
        EXPECT_NE(dom.output.find(std::string("<line class=\"release\" data-version=\"") + release),
                  std::string::npos)
            << release;
    EXPECT_EQ(dom.output.find("<img"), std::string::npos) << "the hostile version made no element";
    EXPECT_NE(dom.output.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
    EXPECT_NE(dom.output.find("<td class=\"installs\">" +
                              std::to_string(figures["versions"][0]["inferred_installs"].get<int>())),
              std::string::npos);

    const std::string screenshot = fixture.folder + "/health.png";
    std::vector<std::string> shoot = testsupport::ChromiumCommand(fixture.folder + "/profile-shot");
    shoot.insert(shoot.end(), {"--window-size=1000,1600", "--screenshot=" + screenshot, url});
    const ToolRun shot = RunTool(shoot);
    ASSERT_EQ(shot.exitCode, 0) << shot.errors;
    const std::string png = ReadFile(screenshot);
    ASSERT_GE(png.size(), 8u);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_GT(png.size(), 20000u) << "charts and tables drawn, not a blank page";
    std::cout << "screenshot: " << screenshot << std::endl;
}

}  // namespace
