/*
 * Renders health figures as one HTML page by streaming text, with both charts drawn as SVG by
 * plain arithmetic. HealthPage first fixes what the charts share: the list of codes, whose order
 * gives the colours, and the range of hours, which sets the horizontal scale. FailureChart and
 * DownloadChart draw on that scale and end with Axes; Tables then writes the figures as rows. An
 * empty range has to be caught before the charts, since the scale divides by its length. The
 * figures are only read here.
 */
#include "HealthPage.h"

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "TextEscape.h"

namespace receiver {

namespace {

// The plot is what the margins leave: 900 - 50 - 20 = 830 wide and 260 - 20 - 40 = 200 high. The
// value labels stand in the left margin, the hours in the bottom one.
constexpr int ChartWidth = 900, ChartHeight = 260, Left = 50, Right = 20, Top = 20, Bottom = 40;
constexpr int PlotWidth = ChartWidth - Left - Right, PlotHeight = ChartHeight - Top - Bottom;

const char* const Palette[] = {"#4e79a7", "#f28e2b", "#e15759", "#76b7b2", "#59a14f",
                               "#edc948", "#b07aa1", "#ff9da7", "#9c755f", "#bab0ac"};

// The colours repeat after the ten of the palette: index 10 gets the first one again.
const char* Colour(size_t index)
{
    return Palette[index % (sizeof Palette / sizeof Palette[0])];
}

const char* const Style = R"(
body { font: 14px/1.4 sans-serif; margin: 24px; color: #222; }
h1 { font-size: 20px; } h2 { font-size: 16px; margin-top: 28px; }
table { border-collapse: collapse; margin: 8px 0; }
td, th { border: 1px solid #ccc; padding: 3px 8px; text-align: right; }
td.text, th.text { text-align: left; }
.note { background: #fff6d5; border: 1px solid #e6cf7a; padding: 8px; max-width: 900px; }
svg text { font: 11px sans-serif; fill: #333; }
.legend span { display: inline-block; margin-right: 14px; }
.legend i { display: inline-block; width: 10px; height: 10px; margin-right: 4px; }
)";

// The hours the charts span: every hour with a figure, and the releases'
// first downloads that fall between.
struct HourRange {
    int64_t first = 0, count = 0;
    // Maps a time to its horizontal position; count must not be zero. In a range of 10 hours the
    // start of the third is at 50 + 830 * 2 / 10 = 216.
    double X(Milliseconds time) const
    {
        return Left + PlotWidth * static_cast<double>(time - first * HourMilliseconds) /
                          static_cast<double>(count * HourMilliseconds);
    }
};

HourRange RangeOf(const HealthFigures& figures)
{
    // Both maps are read because a repeated download within one run can fall in the next hour,
    // which then has a count in downloadsByHour but need not have an entry in hours.
    std::set<int64_t> hours;
    for (const auto& [hour, h] : figures.hours)
        hours.insert(hour);
    for (const auto& [version, v] : figures.versions)
        for (const auto& [hour, count] : v.downloadsByHour)
            hours.insert(hour);
    if (hours.empty())
        return {};
    // Both ends are included: hours 5 and 9 give first 5 and count 5, and the hours between belong
    // to the range even without a figure.
    return {*hours.begin(), *hours.rbegin() - *hours.begin() + 1};
}

void Axes(std::ostream& out, const HourRange& range, uint64_t top)
{
    out << "<line x1='" << Left << "' y1='" << Top + PlotHeight << "' x2='" << Left + PlotWidth << "' y2='"
        << Top + PlotHeight << "' stroke='#333'/>\n";
    out << "<line x1='" << Left << "' y1='" << Top << "' x2='" << Left << "' y2='" << Top + PlotHeight
        << "' stroke='#333'/>\n";
    for (const uint64_t value : {uint64_t{0}, top / 2, top}) {
        // SVG's y grows downwards, so heights are taken off the base line at 220. With a top of 7
        // the labels are 0, 3 and 7, and the 3 stands at about 220 - 200 * 3 / 7 = 134. A top of
        // zero would divide by zero.
        const double y = Top + PlotHeight - PlotHeight * static_cast<double>(value) / static_cast<double>(top);
        out << "<text x='" << Left - 6 << "' y='" << y + 4 << "' text-anchor='end'>" << value << "</text>\n";
    }
    // Up to 15 hours are labelled one by one; 100 hours give a step of 12 and so 9 labels. The
    // label drops the year and the Z, leaving "12-14T09:00".
    const int64_t step = std::max<int64_t>(1, range.count / 8);
    for (int64_t i = 0; i < range.count; i += step)
        out << "<text x='" << range.X((range.first + i) * HourMilliseconds) << "' y='" << Top + PlotHeight + 16
            << "'>" << HourText(range.first + i).substr(5, 11) << "</text>\n";
}

void FailureChart(std::ostream& out, const HealthFigures& figures, const HourRange& range,
                  const std::vector<uint64_t>& codes)
{
    // Starts at 1 because the hours may hold updater runs and no failing one, and the scale
    // divides by top.
    uint64_t top = 1;
    for (const auto& [hour, h] : figures.hours)
        top = std::max(top, h.failingRuns);
    out << "<svg id='failures-chart' width='" << ChartWidth << "' height='" << ChartHeight
        << "' role='img'>\n";
    // The width of one hour. Bars are drawn 2 narrower to leave a gap, but at least 1 wide: over
    // 830 hours an hour is 1 wide, and the difference would be negative.
    const double barWidth = static_cast<double>(PlotWidth) / static_cast<double>(range.count);
    for (const auto& [hour, h] : figures.hours) {
        // Each code's bar stands on the one before. With a top of 4, counts of 1 and 3 are 50 and
        // 150 high, and base goes from 220 to 170 to 20. The codes of an hour add up to its
        // failingRuns, so the stack stays within the plot.
        double base = Top + PlotHeight;
        for (const auto& [code, count] : h.failingByCode) {
            const double height = PlotHeight * static_cast<double>(count) / static_cast<double>(top);
            base -= height;
            // The code is found because AddFailingRuns raises runsByCode, the source of codes,
            // together with failingByCode. Its place is the index the legend uses too.
            const size_t colour = static_cast<size_t>(std::find(codes.begin(), codes.end(), code) - codes.begin());
            out << "<rect class='bar' data-hour='" << HourText(hour) << "' data-code='" << code << "' data-runs='"
                << count << "' x='" << range.X(hour * HourMilliseconds) + 1 << "' y='" << base << "' width='"
                << std::max(1.0, barWidth - 2) << "' height='" << height << "' fill='" << Colour(colour)
                << "'><title>" << HourText(hour) << ": " << count << " failing runs of code " << code
                << "</title></rect>\n";
        }
    }
    for (const auto& [version, v] : figures.versions) {
        // The first download is taken from the whole log, so it may lie outside the hours drawn,
        // where its mark would fall outside the plot.
        if (!v.firstDownload || HourOf(*v.firstDownload) < range.first ||
            HourOf(*v.firstDownload) >= range.first + range.count)
            continue;
        const double x = range.X(*v.firstDownload);
        out << "<line class='release' data-version='" << HtmlText(version) << "' data-first='"
            << TimeText(*v.firstDownload) << "' x1='" << x << "' y1='" << Top << "' x2='" << x << "' y2='"
            << Top + PlotHeight << "' stroke='#000' stroke-dasharray='4 3'/>\n";
        out << "<text class='release-label' x='" << x + 3 << "' y='" << Top + 10 << "'>" << HtmlText(version)
            << "</text>\n";
    }
    Axes(out, range, top);
    out << "</svg>\n<div class='legend'>";
    for (size_t i = 0; i < codes.size(); ++i)
        out << "<span><i style='background:" << Colour(i) << "'></i>" << codes[i] << " "
            << HtmlText(CodeMeaning(codes[i])) << "</span>";
    out << "<span>- - - first download of a release</span></div>\n";
}

void DownloadChart(std::ostream& out, const HealthFigures& figures, const HourRange& range)
{
    uint64_t top = 1;
    for (const auto& [version, v] : figures.versions)
        for (const auto& [hour, count] : v.downloadsByHour)
            top = std::max(top, count);
    out << "<svg id='downloads-chart' width='" << ChartWidth << "' height='" << ChartHeight
        << "' role='img'>\n";
    size_t index = 0;
    // Gathered while drawing, because the legend comes after the SVG and must name just the
    // versions drawn, in the same colours.
    std::ostringstream legend;
    for (const auto& [version, v] : figures.versions) {
        // A version known only from a failing run, or from a download outside the window, has no
        // hours to draw. Skipping it before index moves on leaves no gap in the colours.
        if (v.downloadsByHour.empty())
            continue;
        const char* colour = Colour(index++);
        // The hours with downloads, and a zero beside each where the hour
        // before or after has none: as many points as figures, however
        // long the time the charts span.
        std::map<int64_t, uint64_t> counts = v.downloadsByHour;
        // Downloads in hours 10 and 12 add zeros at 9, 11 and 13, so the line drops between them
        // instead of joining them. try_emplace leaves a real count alone, and the loop reads the
        // original map, not the copy it adds to.
        for (const auto& [hour, count] : v.downloadsByHour)
            for (const int64_t beside : {hour - 1, hour + 1})
                if (beside >= range.first && beside < range.first + range.count)
                    counts.try_emplace(beside, 0);
        std::ostringstream points;
        for (const auto& [hour, count] : counts) {
            // A count belongs to the whole hour, so its point stands in the middle of it.
            const double x = range.X(hour * HourMilliseconds + HourMilliseconds / 2);
            const double y = Top + PlotHeight - PlotHeight * static_cast<double>(count) / static_cast<double>(top);
            points << x << ',' << y << ' ';
            // The added zeros only shape the line; they get no circle and no data attributes.
            if (count > 0)
                out << "<circle class='point' data-version='" << HtmlText(version) << "' data-hour='"
                    << HourText(hour) << "' data-downloads='" << count << "' cx='" << x << "' cy='" << y
                    << "' r='3' fill='" << colour << "'><title>" << HtmlText(version) << ", " << HourText(hour)
                    << ": " << count << " downloads</title></circle>\n";
        }
        out << "<polyline fill='none' stroke='" << colour << "' stroke-width='2' points='" << points.str()
            << "'/>\n";
        legend << "<span><i style='background:" << colour << "'></i>" << HtmlText(version) << "</span>";
    }
    Axes(out, range, top);
    out << "</svg>\n<div class='legend'>" << legend.str() << "</div>\n";
}

void Tables(std::ostream& out, const HealthFigures& figures)
{
    out << "<h2>Failing runs by code</h2>\n<table id='by-code'><tr><th>code</th><th class='text'>meaning</th>"
           "<th>failing runs</th></tr>\n";
    for (const auto& [code, runs] : figures.runsByCode)
        out << "<tr data-code='" << code << "'><td>" << code << "</td><td class='text'>"
            << HtmlText(CodeMeaning(code)) << "</td><td class='runs'>" << runs << "</td></tr>\n";
    out << "</table>\n<h2>Failing runs by manifest version</h2>\n<table id='by-manifest'><tr><th "
           "class='text'>manifest version</th><th>failing runs</th></tr>\n";
    for (const auto& [version, runs] : figures.runsByManifest)
        out << "<tr data-version='" << HtmlText(version) << "'><td class='text'>" << HtmlText(VersionLabel(version))
            << "</td><td class='runs'>" << runs << "</td></tr>\n";
    out << "</table>\n<h2>By hour (UTC)</h2>\n<table id='by-hour'><tr><th class='text'>hour</th><th>failing "
           "runs</th>";
    // The rows below test the same condition: a column added or removed here must change there
    // too.
    if (figures.accessLog)
        out << "<th>updater runs</th><th>failure rate</th><th>runs downloading</th><th>up to date</th>";
    out << "</tr>\n";
    for (const auto& [hour, h] : figures.hours) {
        out << "<tr data-hour='" << HourText(hour) << "'><td class='text'>" << HourText(hour)
            << "</td><td class='failing'>" << h.failingRuns << "</td>";
        if (figures.accessLog)
            out << "<td class='runs'>" << h.updaterRuns << "</td><td>" << Percent(h.failingRuns, h.Runs())
                << "</td><td>" << h.downloadRuns << "</td><td>" << Percent(h.UpToDate(), h.updaterRuns) << "</td>";
        out << "</tr>\n";
    }
    out << "</table>\n";
    // Even without an access log versions can have entries, made by failing runs of code 7 or 9,
    // but their download columns would then show zeros for what is not known.
    if (!figures.accessLog)
        return;
    out << "<h2>Package downloads by version</h2>\n<table id='by-version'><tr><th class='text'>version</th>"
           "<th>downloads</th><th>runs downloading</th><th>failing runs after download (7, 9)</th><th>inferred "
           "installs</th><th class='text'>first download</th></tr>\n";
    for (const auto& [version, v] : figures.versions)
        out << "<tr data-version='" << HtmlText(version) << "'><td class='text'>" << HtmlText(VersionLabel(version))
            << "</td><td class='downloads'>" << v.downloads << "</td><td>" << v.downloadRuns << "</td><td>"
            << v.failedAfterDownload << "</td><td class='installs'>" << figures.InferredInstalls(v)
            << "</td><td class='text'>" << (v.firstDownload ? TimeText(*v.firstDownload) : "-") << "</td></tr>\n";
    out << "</table>\n";
}

}  // namespace

std::string HealthPage(const HealthFigures& figures, const TimeWindow& window)
{
    // Taken from a map's keys, so ascending and without duplicates. A code's place in this list is
    // its colour in bars and legend alike.
    std::vector<uint64_t> codes;
    for (const auto& [code, runs] : figures.runsByCode)
        codes.push_back(code);
    const HourRange range = RangeOf(figures);
    std::ostringstream out;
    // The policy allows inline styles and nothing else, so a browser blocks a script, font or
    // image added to the page unless the policy is widened as well.
    out << "<!DOCTYPE html>\n<html lang='en'><head><meta charset='utf-8'>\n"
           "<meta http-equiv='Content-Security-Policy' content=\"default-src 'none'; style-src 'unsafe-inline'\">\n"
           "<title>Release health</title>\n<style>"
        << Style << "</style></head><body>\n<h1>Release health</h1>\n<p>Window: "
        << (window.from ? TimeText(*window.from) : "the beginning") << " to "
        << (window.to ? TimeText(*window.to) : "the end") << ". <span id='failing-runs'>" << figures.failingRuns
        << "</span> failing runs in <span id='reports'>" << figures.reports
        << "</span> reports (the reports of one run, from one address within " << RunSpan / 1000
        << " s, count once).";
    if (figures.accessLog)
        out << " <span id='updater-runs'>" << figures.updaterRuns << "</span> updater runs in the access log.";
    out << "</p>\n<p class='note' id='inferred'>" << HtmlText(InferredNote);
    if (!figures.accessLog)
        out << " No access log was given: runs, downloads and failure rates are not known.";
    out << "</p>\n";
    if (range.count > 0) {
        out << "<h2>Failing runs per hour, by code</h2>\n";
        FailureChart(out, figures, range, codes);
        if (figures.accessLog) {
            out << "<h2>Package downloads per hour, by version</h2>\n";
            DownloadChart(out, figures, range);
        }
    }
    Tables(out, figures);
    out << "</body></html>\n";
    return out.str();
}

}  // namespace receiver
