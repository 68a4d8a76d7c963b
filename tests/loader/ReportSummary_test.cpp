// The receiver's summary of its JSON lines: counts per code, installed and
// manifest version within a time window, and the reading of times.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "ReportSummary.h"
#include "ReportTime.h"

namespace {

using receiver::Milliseconds;
using receiver::ParseTimeText;
using receiver::ReportSummary;
using receiver::TimeWindow;

// Reports at 09:00, 09:30, 10:00 and 11:00, bad input at 09:10 and 10:10, a
// report from before the receiver wrote times, and two lines it never writes.
const std::vector<std::string> kLines = {
    R"({"code":3,"identifier":1,"installed":"1.0.0.1","manifest":"","time":"2026-12-14T09:00:00.000Z","type":186})",
    R"({"code":3,"identifier":2,"installed":"1.0.0.1","manifest":"","time":"2026-12-14T09:30:00.000Z","type":186})",
    R"({"error":"short packet of 40 bytes","peer":"127.0.0.1:5000","time":"2026-12-14T09:10:00.000Z"})",
    R"({"code":7,"identifier":3,"installed":"1.0.0.1","manifest":"1.0.0.2","time":"2026-12-14T10:00:00.000Z","type":186})",
    R"({"error":"short packet of 12 bytes","peer":"127.0.0.1:5001","time":"2026-12-14T10:10:00.000Z"})",
    R"({"code":8,"identifier":4,"installed":"","manifest":"","time":"2026-12-14T11:00:00.000Z","type":186})",
    R"({"code":2,"identifier":5,"installed":"0.9","manifest":"1.0","type":186})",
    "not a line of the receiver",
    R"({"code":"3","installed":"1.0.0.1","manifest":""})",
    "",
};

// The text must be one that ParseTimeText accepts, because the result is dereferenced without a
// check; the callers pass fixed, well-formed times.
Milliseconds At(const char* time)
{
    return *ParseTimeText(time);
}

// Feeds the lines one at a time, in order, and returns the filled summary, so that a test can ask
// for Counts() or Print() directly. A window of {} has neither start nor end.
ReportSummary Summarize(TimeWindow window, const std::vector<std::string>& lines = kLines)
{
    ReportSummary summary(window);
    for (const std::string& line : lines)
        summary.AddLine(line);
    return summary;
}

TEST(ReportSummaryTest, CountsTheReportsAndDropsOfTheWindow)
{
    struct Case {
        const char* name;
        TimeWindow window;
        uint64_t reports, dropped, outside, withoutTime;
        std::map<uint64_t, uint64_t> byCode;
    };
    // The start belongs to the window and the end does not: the 10:00 report is outside "09:00 up
    // to 10:00" but inside "from 10:00 on". The report without a time counts only when no window
    // is set. In each row the four counts and the two unreadable lines add up to nine, so no line
    // is counted twice.
    const std::vector<Case> cases = {
        {"every line", {}, 5, 2, 0, 0, {{2, 1}, {3, 2}, {7, 1}, {8, 1}}},
        {"09:00 up to 10:00", {At("2026-12-14T09:00"), At("2026-12-14T10:00")}, 2, 1, 3, 1, {{3, 2}}},
        {"from 10:00 on", {At("2026-12-14T10:00"), std::nullopt}, 2, 1, 3, 1, {{7, 1}, {8, 1}}},
        {"before 09:00", {std::nullopt, At("2026-12-14T09:00")}, 0, 0, 6, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const receiver::SummaryCounts counts = Summarize(c.window).Counts();
        EXPECT_EQ(counts.reports, c.reports);
        EXPECT_EQ(counts.dropped, c.dropped);
        EXPECT_EQ(counts.outsideWindow, c.outside);
        EXPECT_EQ(counts.withoutTime, c.withoutTime);
        // Unreadable lines have no usable time, so the number is the same for every window. One is
        // plain text, the other has its code as the string "3" instead of a number.
        EXPECT_EQ(counts.unreadable, 2u);
        EXPECT_EQ(counts.byCode, c.byCode);
    }

    const receiver::SummaryCounts all = Summarize({}).Counts();
    // Each of the two version tables adds up to the five reports; dropped connections enter
    // neither.
    EXPECT_EQ(all.byInstalled, (std::map<std::string, uint64_t>{{"", 1}, {"0.9", 1}, {"1.0.0.1", 3}}));
    EXPECT_EQ(all.byManifest, (std::map<std::string, uint64_t>{{"", 3}, {"1.0", 1}, {"1.0.0.2", 1}}));
    // Numbers in a reason are replaced by N, so that drops after 40 and after 12 bytes share one
    // row instead of each length getting its own.
    EXPECT_EQ(all.byDropReason, (std::map<std::string, uint64_t>{{"short packet of N bytes", 2}}));
    EXPECT_EQ(all.first, At("2026-12-14T09:00"));
    EXPECT_EQ(all.last, At("2026-12-14T11:00"));
}

TEST(ReportSummaryTest, PrintsTheLargestCountsFirstWithWhatEachCodeMeans)
{
    std::vector<std::string> lines = kLines;
    // 25 more installed versions, one report each: the table shows 20 rows and sums up the rest.
    for (int i = 0; i < 25; ++i)
        lines.push_back(R"({"code":3,"identifier":1,"installed":"v)" + std::to_string(i) +
                        R"(","manifest":"","time":"2026-12-14T09:45:00.000Z","type":186})");
    std::ostringstream out;
    Summarize({}, lines).Print(out);
    const std::string text = out.str();
    SCOPED_TRACE(text);

    // The five reports of kLines and the 25 added ones make 30. Code 3 occurs twice in kLines and
    // in each added line, which gives the 27 below.
    EXPECT_NE(text.find("30 reports, the first at 2026-12-14T09:00:00.000Z, the last at 2026-12-14T11:00:00.000Z; "
                        "2 connections dropped for bad input"),
              std::string::npos);
    EXPECT_NE(text.find("        27  3  manifest: connection closed before a response"), std::string::npos);
    EXPECT_LT(text.find("  3  manifest"), text.find("  7  the package failed validation"));
    EXPECT_NE(text.find("         3  1.0.0.1\n"), std::string::npos);
    EXPECT_NE(text.find("         1  (none)\n"), std::string::npos);
    // The 25 added versions join the three in kLines, and 28 less the 20 rows shown leaves 8.
    EXPECT_NE(text.find("  (8 more)\n"), std::string::npos) << "28 installed versions, 20 shown";
    EXPECT_NE(text.find("         2  short packet of N bytes\n"), std::string::npos);
    // Without a window the report that has no time is counted like the others, so nothing is left
    // out on account of time.
    EXPECT_NE(text.find("left out: 0 lines outside the window, 0 without a time, 2 unreadable"), std::string::npos);
}

TEST(ReportSummaryTest, TextFromPacketsCannotForgeRowsOrReachTheTerminal)
{
    // A version field may hold any byte but NUL: here a line break followed
    // by a row of its own, terminal escape sequences and a backslash.
    const nlohmann::json forged = {{"code", 9},
                                   {"identifier", 1},
                                   {"installed", "1.0\n     99999  9  forged\x1b[2J\x07"},
                                   {"manifest", "2.0\\x41\r\u009b31m"},
                                   {"time", "2026-12-14T09:00:00.000Z"},
                                   {"type", 186}};
    std::ostringstream out;
    // dump() escapes the control characters, so the forged report is still one valid line. Parsing
    // it restores the raw characters, and it is then up to Print to make them harmless.
    Summarize({}, {forged.dump(), R"({"error":"bad\u001b]0;title\u0007","peer":"x","time":"2026-12-14T09:00:00Z"})"})
        .Print(out);
    const std::string text = out.str();
    SCOPED_TRACE(text);
    for (const char c : text)
        EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << "byte " << int(static_cast<unsigned char>(c));
    EXPECT_EQ(text.find("\n     99999"), std::string::npos) << "no forged row";
    // The line break comes out as the four characters \x0a, so the made-up row stays inside the
    // version text of the real one.
    EXPECT_NE(text.find("         1  1.0\\x0a     99999  9  forged\\x1b[2J\\x07\n"), std::string::npos);
    // A backslash in the text is doubled, so a literal \x41 sent in a packet cannot be taken for
    // an escaped byte. U+009B appears as its two UTF-8 bytes, c2 and 9b.
    EXPECT_NE(text.find("         1  2.0\\\\x41\\x0d\\xc2\\x9b31m\n"), std::string::npos);
    // Only the 0 after the bracket became N, while the digits of \x1b and \x07 are intact: numbers
    // are folded before the control characters are escaped.
    EXPECT_NE(text.find("         1  bad\\x1b]N;title\\x07\n"), std::string::npos);
    EXPECT_NE(text.find("         1  9  the package could not be installed\n"), std::string::npos);
}

TEST(ReportSummaryTest, ReadsTimesAndStretchesOfTime)
{
    const Milliseconds day = At("2026-12-14");
    // A date may stand alone or be followed by minutes, seconds or exactly three digits of
    // milliseconds, with or without the Z. Month 13, hour 24, a space in place of the T and a
    // one-digit fraction are refused, not adjusted.
    const std::vector<std::pair<const char*, std::optional<Milliseconds>>> times = {
        {"2026-12-14T00:00:00.000Z", day},
        {"2026-12-14T09:14", day + (9 * 60 + 14) * 60000},
        {"2026-12-14T09:14:03Z", day + ((9 * 60 + 14) * 60 + 3) * 1000},
        {"2026-12-14T09:14:03.123", day + ((9 * 60 + 14) * 60 + 3) * 1000 + 123},
        {"2026-13-01", std::nullopt},
        {"2026-12-14 09:14", std::nullopt},
        {"2026-12-14T09:14:03.1", std::nullopt},
        {"2026-12-14T24:00", std::nullopt},
        {"yesterday", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : times)
        EXPECT_EQ(ParseTimeText(text), expected) << text;
    // The rows above are relative to day, so a wrong day would cancel out in them; this fixes the
    // absolute value, 20801 times 86400000 ms.
    EXPECT_EQ(day, 1797206400000) << "2026-12-14 is day 20801 since 1970";
    // The offset is 12 h (43200000) plus 34 min (2040000) plus 56 s (56000) plus 789 ms.
    EXPECT_EQ(receiver::TimeText(day + 45296789), "2026-12-14T12:34:56.789Z");

    // A stretch needs both a number and a unit, so "h" and "10" fail, as do the unknown unit w and
    // a minus sign. Results are in milliseconds: 7d is 7 times 86400000.
    const std::vector<std::pair<const char*, std::optional<Milliseconds>>> stretches = {
        {"90s", 90000}, {"30m", 1800000}, {"2h", 7200000}, {"7d", 604800000},
        {"h", std::nullopt}, {"10", std::nullopt}, {"5w", std::nullopt}, {"-5m", std::nullopt},
    };
    for (const auto& [text, expected] : stretches)
        EXPECT_EQ(receiver::ParseDuration(text), expected) << text;
}

}  // namespace
