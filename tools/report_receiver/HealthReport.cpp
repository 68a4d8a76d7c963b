/*
 * Turns failure reports and access log lines into counts by code, hour and version, and writes
 * them as text or JSON. AddAccessLine sorts the lines into manifest requests and package downloads
 * as they come; Figures then groups these and the reports into runs and fills one HealthFigures,
 * which PrintHealth and HealthJson read. Access lines have to be added before Figures is called,
 * as it counts what is stored at that moment. The maps of hours and versions are filled from both
 * sources, so an entry may hold figures of just one of them.
 */
#include "HealthReport.h"

#include <algorithm>
#include <iomanip>
#include <sstream>

#include "TextEscape.h"

namespace receiver {

namespace {

// Groups timed events by key: an event joins the run of its key that began
// at most span before it, else begins one. Returns each event's run number.
class RunGrouper {
public:
    // Events must come in ascending time. The span is measured from the run's first event, not its
    // latest: with a span of 40000, events at 0, 30000 and 50000 make two runs, the third event
    // beginning its own. Numbers count up from 0 across the keys, so a caller knows a new run by
    // its number being equal to Runs() before the call.
    size_t Add(const std::string& key, Milliseconds time, Milliseconds span)
    {
        auto open = open_.find(key);
        if (open != open_.end() && time - open->second.first <= span)
            return open->second.second;
        open_[key] = {time, runs_};
        return runs_++;
    }
    size_t Runs() const { return runs_; }

private:
    std::map<std::string, std::pair<Milliseconds, size_t>> open_;
    size_t runs_ = 0;
};

// Sorts pointers, so the items must stay in place while the result is used. The sort is stable: of
// two reports with the same time, the one given later counts as the later, which can decide the
// code of a run.
template <typename T, typename Time>
std::vector<const T*> ByTime(const std::vector<T>& items, Time time)
{
    std::vector<const T*> sorted;
    for (const T& item : items)
        sorted.push_back(&item);
    std::stable_sort(sorted.begin(), sorted.end(), [&](const T* a, const T* b) { return time(*a) < time(*b); });
    return sorted;
}

// The start is included and the end is not, so an event on the border of two adjoining windows
// counts once. A missing bound leaves that side open.
bool InWindow(const TimeWindow& window, Milliseconds time)
{
    return (!window.from || time >= *window.from) && (!window.to || time < *window.to);
}

void AddFailingRuns(HealthFigures& figures, const std::vector<ReportEntry>& reports)
{
    struct Run {
        Milliseconds start;
        uint64_t code;
        std::string manifest;
    };
    std::vector<Run> runs;
    RunGrouper grouper;
    for (const ReportEntry* report : ByTime(reports, [](const ReportEntry& r) { return r.time.value_or(0); })) {
        const bool known = !report->source.empty();
        // The line breaks keep the parts apart: without them versions "1" and "11" would give the
        // same key as "11" and "1". The "#" keeps an identifier from being taken for an address.
        // Another installed or manifest version makes another run, even from the same address.
        const std::string key = (known ? report->source : "#" + std::to_string(report->identifier)) + '\n' +
                                report->installed + '\n' + report->manifest;
        const Milliseconds time = report->time.value_or(0);
        const size_t run = grouper.Add(key, time, known ? RunSpan : IdentifierSpan);
        // Run numbers are handed out in sequence, so a new run's number is the size of the vector,
        // and pushing one entry keeps numbers and indices equal.
        if (run == runs.size())
            runs.push_back({time, report->code, report->manifest});
        runs[run].code = report->code;  // the last report tells how the run ended
    }
    for (const Run& run : runs) {
        ++figures.failingRuns;
        ++figures.runsByCode[run.code];
        ++figures.runsByManifest[run.manifest];
        // A run counts in the hour it began: one from 09:59:50 to 10:00:10 goes under 09:00,
        // though its code comes from the report after ten.
        HourFigures& hour = figures.hours[HourOf(run.start)];
        ++hour.failingRuns;
        ++hour.failingByCode[run.code];
        // This creates the version's entry if there is none yet. The failures meet the downloads
        // of a release only when the manifest version and the version from the package's file name
        // are the same string.
        if (run.code == 7 || run.code == 9)
            ++figures.versions[run.manifest].failedAfterDownload;
    }
}

}  // namespace

const char* const InferredNote =
    "Successes are never reported: runs, downloads, installs and the share up to date are inferred from the "
    "update server's access log (requests with the updater's User-Agent), not reported by the machines.";

std::string Percent(uint64_t part, uint64_t whole)
{
    if (whole == 0)
        return "-";
    std::ostringstream text;
    text << std::fixed << std::setprecision(1) << 100.0 * static_cast<double>(part) / static_cast<double>(whole)
         << " %";
    return text.str();
}

// Rounds down, where plain division would round towards zero: -1 gives -(3600000 / 3600000) = -1
// rather than hour 0, and -3600000 gives -1 as well.
int64_t HourOf(Milliseconds time)
{
    return time >= 0 ? time / HourMilliseconds : -((-time + HourMilliseconds - 1) / HourMilliseconds);
}

std::string HourText(int64_t hour)
{
    return TimeText(hour * HourMilliseconds).substr(0, 16) + "Z";
}

// The two counts come from different sources, so the failures can outnumber the downloads. 2
// download runs and 3 failures give 0, where the unsigned difference would wrap to a huge number.
uint64_t HealthFigures::InferredInstalls(const VersionFigures& version) const
{
    return version.downloadRuns > version.failedAfterDownload ? version.downloadRuns - version.failedAfterDownload
                                                              : 0;
}

bool HealthReport::AddAccessLine(std::string_view line)
{
    // Set ahead of the test for blank lines, so even a blank line marks the log as given. Blank
    // lines are accepted but not counted in accessLines_.
    accessLog_ = true;
    if (line.find_first_not_of(" \t\r") == std::string_view::npos)
        return true;
    ++accessLines_;
    std::optional<AccessEntry> entry = ParseAccessLine(line);
    if (!entry) {
        ++accessUnreadable_;
        return false;
    }
    const AccessKind kind = KindOf(*entry);
    if (kind == AccessKind::Package) {
        std::string version = PackageVersion(entry->path);
        // Noted before the window is tested, as a release may have come out earlier than the
        // window. The minimum makes the order of the lines irrelevant, and try_emplace copies the
        // key here, so version can still be moved below.
        auto [first, inserted] = firstDownloads_.try_emplace(version, entry->time);
        if (!inserted)
            first->second = std::min(first->second, entry->time);
        if (InWindow(window_, entry->time))
            downloads_.emplace_back(std::move(*entry), std::move(version));
    } else if (kind == AccessKind::Manifest && InWindow(window_, entry->time)) {
        manifestRequests_.push_back(std::move(*entry));
    }
    return true;
}

// Takes the reports as given: here the window has been applied to access lines only, as they were
// added. Each call starts from empty figures, so it can be repeated.
HealthFigures HealthReport::Figures(const std::vector<ReportEntry>& reports) const
{
    HealthFigures figures;
    figures.reports = reports.size();
    AddFailingRuns(figures, reports);
    figures.accessLog = accessLog_;
    figures.accessLines = accessLines_;
    figures.accessUnreadable = accessUnreadable_;
    figures.updaterRequests = manifestRequests_.size() + downloads_.size();

    RunGrouper runs;
    for (const AccessEntry* request : ByTime(manifestRequests_, [](const AccessEntry& e) { return e.time; })) {
        const size_t before = runs.Runs();
        // Only the request that begins a run counts, in its own hour; repeats within the span add
        // nothing.
        if (runs.Add(request->address, request->time, RunSpan) == before)
            ++figures.hours[HourOf(request->time)].updaterRuns;
    }
    figures.updaterRuns = runs.Runs();

    RunGrouper downloadRuns;
    for (const auto* download : ByTime(downloads_, [](const auto& d) { return d.first.time; })) {
        VersionFigures& version = figures.versions[download->second];
        ++version.downloads;
        ++version.downloadsByHour[HourOf(download->first.time)];
        const size_t before = downloadRuns.Runs();
        // With the version in the key, an address that fetches two versions within the span counts
        // as a download run for each. A repeat of the same version raises downloads and
        // downloadsByHour but not the runs.
        if (downloadRuns.Add(download->first.address + '\n' + download->second, download->first.time, RunSpan) ==
            before) {
            ++version.downloadRuns;
            ++figures.hours[HourOf(download->first.time)].downloadRuns;
        }
    }
    // This also brings in versions downloaded only outside the window: they appear with zero
    // downloads and a first date.
    for (const auto& [version, first] : firstDownloads_)
        figures.versions[version].firstDownload = first;
    return figures;
}

void PrintHealth(std::ostream& out, const HealthFigures& figures)
{
    out << figures.failingRuns << " failing runs in " << figures.reports
        << " reports (the reports of one run, from one address within " << RunSpan / 1000 << " s, count once)\n";
    PrintCountTable<uint64_t>(out, "failing runs by code (the code of the run's last report)", figures.runsByCode,
                              [](const uint64_t& code) { return std::to_string(code) + "  " + CodeMeaning(code); });
    PrintCountTable<std::string>(out, "failing runs by manifest version", figures.runsByManifest, VersionLabel);

    out << '\n' << InferredNote << '\n';
    if (!figures.accessLog)
        out << "No access log given (--access-log FILE): runs, downloads and failure rates are not known.\n";
    else
        out << figures.updaterRuns << " updater runs in the access log (" << figures.updaterRequests
            << " requests of the updater; " << figures.accessUnreadable << " of " << figures.accessLines
            << " lines unreadable); a run that failed before it reached the server is not among them\n";

    if (!figures.hours.empty()) {
        // The column titles are spaced by hand to fit the setw widths of the rows below, so the
        // two have to change together.
        out << "\nby hour (UTC):\n  hour               failing";
        if (figures.accessLog)
            out << "     runs   failure rate  downloading  up to date";
        out << "  codes of the failing runs\n";
        for (const auto& [hour, h] : figures.hours) {
            out << "  " << HourText(hour) << std::setw(9) << h.failingRuns;
            if (figures.accessLog) {
                out << std::setw(9) << h.updaterRuns << std::setw(15) << Percent(h.failingRuns, h.Runs())
                    << std::setw(13) << h.downloadRuns << std::setw(12) << Percent(h.UpToDate(), h.updaterRuns);
            }
            out << " ";
            for (const auto& [code, count] : h.failingByCode)
                out << ' ' << code << ':' << count;
            out << '\n';
        }
    }
    if (!figures.versions.empty() && figures.accessLog) {
        out << "\npackage downloads by version (inferred installs: runs that downloaded it, less the failing runs "
               "of code 7 or 9 for it):\n  "
            << std::left << std::setw(20) << "version" << std::right
            << " downloads      runs  failed after  inferred installs  first download\n";
        for (const auto& [version, v] : figures.versions) {
            // Left and right alignment stay set on the stream, so it is switched back before the
            // numbers; a width applies to the next value only and is given each time.
            out << "  " << std::left << std::setw(20) << VersionLabel(version) << std::right << std::setw(10)
                << v.downloads << std::setw(10) << v.downloadRuns << std::setw(14) << v.failedAfterDownload
                << std::setw(19) << figures.InferredInstalls(v) << "  "
                << (v.firstDownload ? TimeText(*v.firstDownload) : "-") << '\n';
        }
    }
}

// What is not known is written as null or left out, not as zero: an open window bound and a
// missing first download are null, and so is access_log when no log was read.
nlohmann::json HealthJson(const HealthFigures& figures, const SummaryCounts& packets, const TimeWindow& window)
{
    using nlohmann::json;
    json byCode = json::array();
    for (const auto& [code, runs] : figures.runsByCode)
        byCode.push_back({{"code", code}, {"meaning", CodeMeaning(code)}, {"runs", runs}});
    json byManifest = json::array();
    for (const auto& [version, runs] : figures.runsByManifest)
        byManifest.push_back({{"version", version}, {"runs", runs}});
    json hours = json::array();
    for (const auto& [hour, h] : figures.hours) {
        // Made an object explicitly, since a default json value is null: an hour without failing
        // runs then gives {} and readers need no special case.
        json codes = json::object();
        for (const auto& [code, count] : h.failingByCode)
            codes[std::to_string(code)] = count;
        json row = {{"hour", HourText(hour)}, {"failing_runs", h.failingRuns}, {"failing_runs_by_code", codes}};
        if (figures.accessLog) {
            row["updater_runs"] = h.updaterRuns;
            row["download_runs"] = h.downloadRuns;
        }
        hours.push_back(row);
    }
    json versions = json::array();
    for (const auto& [version, v] : figures.versions) {
        json byHour = json::object();
        for (const auto& [hour, count] : v.downloadsByHour)
            byHour[HourText(hour)] = count;
        // Listed without an access log too, where the download figures are zero for want of data;
        // access_log being null tells the two apart.
        versions.push_back({{"version", version},
                            {"downloads", v.downloads},
                            {"download_runs", v.downloadRuns},
                            {"failed_after_download", v.failedAfterDownload},
                            {"inferred_installs", figures.InferredInstalls(v)},
                            {"first_download", v.firstDownload ? json(TimeText(*v.firstDownload)) : json()},
                            {"downloads_by_hour", byHour}});
    }
    json access = nullptr;
    if (figures.accessLog)
        access = {{"lines", figures.accessLines},
                  {"unreadable", figures.accessUnreadable},
                  {"updater_requests", figures.updaterRequests},
                  {"updater_runs", figures.updaterRuns}};
    // These count packets, while failing_runs_by_code counts runs, so a run that reported several
    // times weighs more here.
    json packetsByCode = json::object();
    for (const auto& [code, count] : packets.byCode)
        packetsByCode[std::to_string(code)] = count;
    return {{"window",
             {{"from", window.from ? json(TimeText(*window.from)) : json()},
              {"to", window.to ? json(TimeText(*window.to)) : json()}}},
            {"reports", figures.reports},
            {"dropped_connections", packets.dropped},
            {"reports_by_code", packetsByCode},
            {"failing_runs", figures.failingRuns},
            {"failing_runs_by_code", byCode},
            {"failing_runs_by_manifest", byManifest},
            {"hours", hours},
            {"access_log", access},
            {"versions", versions},
            {"successes", InferredNote}};
}

}  // namespace receiver
