#pragma once
// The summary of one or more JSON-lines files of the receiver: how many
// reports came in, by code, by installed version and by manifest version,
// and how many connections were dropped for bad input, by reason; all within
// a time window, so that a vendor sees at a glance what is failing.
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "ReportTime.h"

namespace receiver {

// From `from` (inclusive) to `to` (exclusive); an open end is unbounded.
struct TimeWindow {
    std::optional<Milliseconds> from;
    std::optional<Milliseconds> to;
    bool Bounded() const { return from || to; }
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
    // The tables, largest count first, at most MaxRows rows each; text from
    // the lines is escaped (TextEscape.h).
    void Print(std::ostream& out) const;

    static constexpr size_t MaxRows = 20;

private:
    bool InWindow(const std::optional<Milliseconds>& time);

    TimeWindow window_;
    SummaryCounts counts_;
};

// What a report code means (the codes the updater sends).
std::string CodeMeaning(uint64_t code);

}  // namespace receiver
