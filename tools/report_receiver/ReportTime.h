#pragma once
// The receive time written into each JSON line, as UTC text with
// milliseconds ("2026-12-14T09:14:03.123Z"), and its reading back.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace receiver {

using Milliseconds = int64_t;  // since 1970-01-01T00:00:00Z

Milliseconds NowMilliseconds();
std::string TimeText(Milliseconds time);

// Reads "YYYY-MM-DD", "YYYY-MM-DDTHH:MM", "YYYY-MM-DDTHH:MM:SS" or
// "YYYY-MM-DDTHH:MM:SS.mmm", each with an optional trailing "Z"; always UTC.
std::optional<Milliseconds> ParseTimeText(std::string_view text);
// Reads a duration such as "90s", "30m", "2h" or "7d".
std::optional<Milliseconds> ParseDuration(std::string_view text);

}  // namespace receiver
