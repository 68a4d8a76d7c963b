// Feeds arbitrary bytes to the report receiver's --summary reader: the lines
// before the first NUL byte as the receiver's JSON lines, those after it as
// an access log. Every form of the report must come out: the text with only
// printable ASCII, the JSON, and the page with no markup from the input.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "HealthPage.h"
#include "HealthReport.h"
#include "ReportSummary.h"

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

template <typename Add>
void EachLine(std::string_view text, Add add)
{
    while (!text.empty()) {
        const size_t end = text.find('\n');
        add(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    const receiver::TimeWindow window;
    receiver::ReportSummary summary(window);
    receiver::HealthReport health(window);
    EachLine(input.substr(0, split), [&](std::string_view line) { summary.AddLine(line); });
    if (split != std::string_view::npos)
        EachLine(input.substr(split + 1), [&](std::string_view line) { health.AddAccessLine(line); });
    const receiver::HealthFigures figures = health.Figures(summary.Reports());
    Check(figures.reports == summary.Counts().reports && figures.failingRuns <= figures.reports);

    std::ostringstream text;
    summary.Print(text);
    receiver::PrintHealth(text, figures);
    for (const char c : text.str())
        Check(c == '\n' || (c >= 0x20 && c < 0x7f));

    const std::string json = receiver::HealthJson(figures, summary.Counts(), window)
                                 .dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    Check(!nlohmann::json::parse(json, nullptr, false).is_discarded());

    const std::string page = receiver::HealthPage(figures, window);
    for (const char* markup : {"<script", "<img", "<iframe", "<object", "<a ", "onerror"})
        Check(page.find(markup) == std::string::npos);
    return 0;
}
