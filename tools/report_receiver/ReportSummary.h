#pragma once
// The summary of one or more JSON-lines files of the receiver: how many
// reports came in, by code, by installed version and by manifest version,
// and how many connections were dropped for bad input, by reason; all within
// a time window, so that a vendor sees at a glance what is failing.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <iomanip>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "ReportTime.h"

namespace receiver {

// From `from` (inclusive) to `to` (exclusive); an open end is unbounded.
struct TimeWindow {
    std::optional<Milliseconds> from;
    std::optional<Milliseconds> to;
    bool Bounded() const { return from || to; }
};

// One report of the window, as the health report groups them into runs.
struct ReportEntry {
    std::optional<Milliseconds> time;
    std::string source;  // the peer's address; empty in lines written without it
    int64_t identifier = 0;
    uint64_t code = 0;
    std::string installed;
    std::string manifest;
};

struct SummaryCounts {
    uint64_t reports = 0;
    uint64_t dropped = 0;        // error lines: connections dropped for bad input
    uint64_t outsideWindow = 0;
    uint64_t withoutTime = 0;    // left out when the window is bounded
    uint64_t lines = 0;          // every line but blank ones
    uint64_t unreadable = 0;     // not a line the receiver writes
    std::optional<Milliseconds> first, last;  // of the reports counted
    std::map<uint64_t, uint64_t> byCode;
    std::map<std::string, uint64_t> byInstalled;
    std::map<std::string, uint64_t> byManifest;
    std::map<std::string, uint64_t> byDropReason;  // numbers in the reason read "N"
};

class ReportSummary {
public:
    explicit ReportSummary(TimeWindow window) : window_(window) {}

    void AddLine(std::string_view line);
    const SummaryCounts& Counts() const { return counts_; }
    const std::vector<ReportEntry>& Reports() const { return reports_; }
    // The tables, largest count first, at most MaxRows rows each; text from
    // the lines is escaped (TextEscape.h).
    void Print(std::ostream& out) const;

    static constexpr size_t MaxRows = 20;

private:
    bool InWindow(const std::optional<Milliseconds>& time);

    TimeWindow window_;
    SummaryCounts counts_;
    std::vector<ReportEntry> reports_;
};

// What a report code means (the codes the updater sends).
std::string CodeMeaning(uint64_t code);
// A version text as shown: escaped, "(none)" when empty.
std::string VersionLabel(const std::string& version);

// A titled table of counts, largest first, at most maxRows rows and a row
// that sums up the rest; nothing when there are no counts.
template <typename Key>
void PrintCountTable(std::ostream& out, const char* title, const std::map<Key, uint64_t>& counts,
                     const std::function<std::string(const Key&)>& label, size_t maxRows = 20)
{
    if (counts.empty())
        return;
    std::vector<std::pair<Key, uint64_t>> rows(counts.begin(), counts.end());
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    out << '\n' << title << ":\n";
    const size_t shown = std::min(rows.size(), maxRows);
    for (size_t i = 0; i < shown; ++i)
        out << std::setw(10) << rows[i].second << "  " << label(rows[i].first) << '\n';
    if (rows.size() > shown) {
        uint64_t rest = 0;
        for (size_t i = shown; i < rows.size(); ++i)
            rest += rows[i].second;
        out << std::setw(10) << rest << "  (" << rows.size() - shown << " more)\n";
    }
}

}  // namespace receiver
