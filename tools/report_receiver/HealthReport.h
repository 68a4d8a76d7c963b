#pragma once
// The release health report: the reports grouped into failing runs (an
// updater sends several packets a run: one a failed attempt, and a code 7
// twice), counted by the code that ended the run, by manifest version and by
// hour; and, from the update server's access log, the updater runs and the
// package downloads, so that a failure rate and an adoption estimate stand
// beside the failures. Successes are never reported: those figures are
// inferred from the access log.
#include <algorithm>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "AccessLog.h"
#include "ReportSummary.h"

namespace receiver {

// The reports (or manifest requests) of one address within this span of the
// first count as one run: a run's time limit, its last reports and the
// delivery of them.
constexpr Milliseconds RunSpan = 40000;
// Lines written without the peer: the identifier, which the updater draws
// from the second it sends in, stands in for the address within this span.
constexpr Milliseconds IdentifierSpan = 2000;
constexpr Milliseconds HourMilliseconds = 3600000;

struct HourFigures {
    uint64_t failingRuns = 0;
    std::map<uint64_t, uint64_t> failingByCode;
    uint64_t updaterRuns = 0;   // from the access log
    uint64_t downloadRuns = 0;  // runs that downloaded a package
    // A run that failed before it reached the server is not in the access
    // log: the runs are at least the failing ones.
    uint64_t Runs() const { return std::max(updaterRuns, failingRuns); }
    // Runs that downloaded nothing: machines on the announced version already.
    uint64_t UpToDate() const { return updaterRuns > downloadRuns ? updaterRuns - downloadRuns : 0; }
};

struct VersionFigures {
    uint64_t downloads = 0;           // package responses of status 200
    uint64_t downloadRuns = 0;        // the same, one a run
    uint64_t failedAfterDownload = 0; // failing runs with this manifest version and code 7 or 9
    std::optional<Milliseconds> firstDownload;  // in the whole log, inside the window or not
    std::map<int64_t, uint64_t> downloadsByHour;
};

struct HealthFigures {
    uint64_t reports = 0;
    uint64_t failingRuns = 0;
    std::map<uint64_t, uint64_t> runsByCode;  // the code of a run's last report
    std::map<std::string, uint64_t> runsByManifest;
    std::map<int64_t, HourFigures> hours;     // hours since 1970, UTC
    bool accessLog = false;
    uint64_t accessLines = 0, accessUnreadable = 0, updaterRequests = 0, updaterRuns = 0;
    std::map<std::string, VersionFigures> versions;
    // Download runs less the runs that then failed to validate or install.
    uint64_t InferredInstalls(const VersionFigures& version) const;
};

class HealthReport {
public:
    explicit HealthReport(TimeWindow window) : window_(window) {}

    // Every line of the access log; false when it is not one of the format.
    bool AddAccessLine(std::string_view line);
    // The figures of the summary's reports and the access lines added.
    HealthFigures Figures(const std::vector<ReportEntry>& reports) const;

private:
    TimeWindow window_;
    bool accessLog_ = false;
    uint64_t accessLines_ = 0, accessUnreadable_ = 0;
    std::vector<AccessEntry> manifestRequests_;
    std::vector<std::pair<AccessEntry, std::string>> downloads_;  // with the package's version
    std::map<std::string, Milliseconds> firstDownloads_;
};

int64_t HourOf(Milliseconds time);
std::string Percent(uint64_t part, uint64_t whole);  // "12.5 %", "-" of nothing
std::string HourText(int64_t hour);  // "2026-12-14T09:00Z"

// What the report says of successes, word for word in every form.
extern const char* const InferredNote;

void PrintHealth(std::ostream& out, const HealthFigures& figures);
// The figures for scripts; with the summary's packet counts.
nlohmann::json HealthJson(const HealthFigures& figures, const SummaryCounts& packets, const TimeWindow& window);

}  // namespace receiver
