#include "ReportSummary.h"

#include <algorithm>
#include <functional>
#include <iomanip>
#include <nlohmann/json.hpp>
#include <vector>

#include "TextEscape.h"

namespace receiver {

namespace {

// A missing time and one that is not a string both give no value instead of an exception.
std::optional<Milliseconds> LineTime(const nlohmann::json& line)
{
    const auto time = line.find("time");
    if (time == line.end() || !time->is_string())
        return std::nullopt;
    return ParseTimeText(time->get_ref<const std::string&>());
}

// "short packet of 40 bytes" and "short packet of 12 bytes" are one reason.
std::string ReasonWithoutNumbers(const std::string& reason)
{
    std::string general;
    for (size_t i = 0; i < reason.size(); ++i) {
        if (reason[i] >= '0' && reason[i] <= '9') {
            // Only the first digit of a run adds an N: "within 10 seconds" becomes "within N
            // seconds", not "NN".
            if (i == 0 || reason[i - 1] < '0' || reason[i - 1] > '9')
                general += 'N';
        } else {
            general += reason[i];
        }
    }
    return general;
}

}  // namespace

std::string VersionLabel(const std::string& version)
{
    return version.empty() ? "(none)" : TerminalText(version);
}

std::string CodeMeaning(uint64_t code)
{
    switch (code) {
    case 1: return "manifest: connect time-out";
    case 2: return "manifest: download failed";
    case 3: return "manifest: connection closed before a response, or an unacceptable HTTP status";
    case 4: return "package or validation file: download failed";
    case 5: return "package or validation file: connect time-out";
    case 6: return "package or validation file: connection closed before a response, or an unacceptable HTTP status";
    case 7: return "the package failed validation";
    case 8: return "the update failed and no downloader is installed";
    case 9: return "the package could not be installed";
    default: return "unknown code";
    }
}

// Counts the lines it turns away, so it must be called once for each line. The start belongs to
// the window and the end does not: a line timed exactly at the border of two adjoining windows
// falls into the later one alone. Without bounds, lines with no time are accepted too.
bool ReportSummary::InWindow(const std::optional<Milliseconds>& time)
{
    if (!window_.Bounded())
        return true;
    if (!time) {
        ++counts_.withoutTime;
        return false;
    }
    if ((window_.from && *time < *window_.from) || (window_.to && *time >= *window_.to)) {
        ++counts_.outsideWindow;
        return false;
    }
    return true;
}

void ReportSummary::AddLine(std::string_view text)
{
    if (text.find_first_not_of(" \t\r") == std::string_view::npos)
        return;
    ++counts_.lines;
    const nlohmann::json line = nlohmann::json::parse(text, nullptr, false);
    const bool isError = line.is_object() && line.contains("error") && line["error"].is_string();
    const bool isReport = line.is_object() && line.contains("code") && line["code"].is_number_unsigned() &&
                          line.value("installed", nlohmann::json()).is_string() &&
                          line.value("manifest", nlohmann::json()).is_string();
    if (!isError && !isReport) {
        ++counts_.unreadable;
        return;
    }
    const std::optional<Milliseconds> time = LineTime(line);
    if (!InWindow(time))
        return;
    if (isError) {
        ++counts_.dropped;
        ++counts_.byDropReason[ReasonWithoutNumbers(line["error"].get<std::string>())];
        return;
    }
    ReportEntry& report = reports_.emplace_back();
    report.time = time;
    const std::string peer = line.value("peer", nlohmann::json()).is_string() ? line["peer"].get<std::string>() : "";
    report.source = peer.substr(0, peer.rfind(':'));
    const nlohmann::json identifier = line.value("identifier", nlohmann::json());
    report.identifier = identifier.is_number_integer() ? identifier.get<int64_t>() : 0;
    report.code = line["code"].get<uint64_t>();
    report.installed = line["installed"].get<std::string>();
    report.manifest = line["manifest"].get<std::string>();
    ++counts_.reports;
    ++counts_.byCode[report.code];
    ++counts_.byInstalled[report.installed];
    ++counts_.byManifest[report.manifest];
    if (time) {
        counts_.first = std::min(counts_.first.value_or(*time), *time);
        counts_.last = std::max(counts_.last.value_or(*time), *time);
    }
}

void ReportSummary::Print(std::ostream& out) const
{
    out << "window: " << (window_.from ? TimeText(*window_.from) : "the beginning") << " to "
        << (window_.to ? TimeText(*window_.to) : "the end") << '\n';
    out << counts_.reports << " reports";
    if (counts_.first)
        out << ", the first at " << TimeText(*counts_.first) << ", the last at " << TimeText(*counts_.last);
    out << "; " << counts_.dropped << " connections dropped for bad input\n";
    PrintCountTable<uint64_t>(out, "reports by code", counts_.byCode, [](const uint64_t& code) {
        return std::to_string(code) + "  " + CodeMeaning(code);
    });
    PrintCountTable<std::string>(out, "reports by installed version", counts_.byInstalled, VersionLabel);
    PrintCountTable<std::string>(out, "reports by manifest version", counts_.byManifest, VersionLabel);
    PrintCountTable<std::string>(out, "connections dropped, by reason", counts_.byDropReason,
                            [](const std::string& reason) { return TerminalText(reason); });
    if (counts_.outsideWindow || counts_.withoutTime || counts_.unreadable)
        out << "\nleft out: " << counts_.outsideWindow << " lines outside the window, " << counts_.withoutTime
            << " without a time, " << counts_.unreadable << " unreadable\n";
}

}  // namespace receiver
