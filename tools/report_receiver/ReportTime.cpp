/*
 * Converts between UTC text and milliseconds since 1970, and turns short durations into
 * milliseconds. Both parsers are strict: they check each character against a fixed layout and give
 * nullopt for the whole text when one does not fit. For four-digit years, ParseTimeText reads back
 * what TimeText writes, which is the longest of the forms it accepts.
 */
#include "ReportTime.h"

#include <cstdio>
#include <ctime>

namespace receiver {

namespace {

constexpr Milliseconds MillisecondsPerSecond = 1000;

// Reads exactly `digits` decimal digits at text[position].
bool ReadNumber(std::string_view text, size_t position, size_t digits, int& value)
{
    if (position + digits > text.size())
        return false;
    // From here on, a false return can leave a partly read number in value, so callers use it only
    // after true.
    value = 0;
    for (size_t i = position; i < position + digits; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

bool Expect(std::string_view text, size_t position, char c)
{
    return position < text.size() && text[position] == c;
}

}  // namespace

Milliseconds NowMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string TimeText(Milliseconds time)
{
    // The calendar fields come from whole seconds and the remainder is printed on its own: 1500
    // gives "1970-01-01T00:00:01.500Z".
    const time_t seconds = static_cast<time_t>(time / MillisecondsPerSecond);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  static_cast<int>(time % MillisecondsPerSecond));
    return text;
}

std::optional<Milliseconds> ParseTimeText(std::string_view text)
{
    if (!text.empty() && text.back() == 'Z')
        text.remove_suffix(1);
    std::tm parts{};
    int year = 0, month = 0, day = 0, millis = 0;
    if (!ReadNumber(text, 0, 4, year) || !Expect(text, 4, '-') || !ReadNumber(text, 5, 2, month) ||
        !Expect(text, 7, '-') || !ReadNumber(text, 8, 2, day))
        return std::nullopt;
    size_t end = 10;
    // Once anything follows the date, hour and minute must both be there: "2026-12-14T09" fails at
    // the missing colon. Seconds and milliseconds work the same way.
    if (text.size() > end) {
        if (!Expect(text, 10, 'T') || !ReadNumber(text, 11, 2, parts.tm_hour) || !Expect(text, 13, ':') ||
            !ReadNumber(text, 14, 2, parts.tm_min))
            return std::nullopt;
        end = 16;
    }
    if (text.size() > end) {
        if (!Expect(text, 16, ':') || !ReadNumber(text, 17, 2, parts.tm_sec))
            return std::nullopt;
        end = 19;
    }
    if (text.size() > end) {
        if (!Expect(text, 19, '.') || !ReadNumber(text, 20, 3, millis))
            return std::nullopt;
        end = 23;
    }
    // Text left over after the last part read makes the size differ from end. Second 60 admits a
    // leap second, which timegm carries into the next minute.
    if (text.size() != end || month < 1 || month > 12 || day < 1 || day > 31 || parts.tm_hour > 23 ||
        parts.tm_min > 59 || parts.tm_sec > 60)
        return std::nullopt;
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    return static_cast<Milliseconds>(timegm(&parts)) * MillisecondsPerSecond + millis;
}

std::optional<Milliseconds> ParseDuration(std::string_view text)
{
    // One digit and a unit at least, nine digits at most, so that even "999999999d" stays far
    // below the 64-bit limit.
    if (text.size() < 2 || text.size() > 10)
        return std::nullopt;
    Milliseconds unit = 0;
    switch (text.back()) {
    case 's': unit = MillisecondsPerSecond; break;
    case 'm': unit = 60 * MillisecondsPerSecond; break;
    case 'h': unit = 3600 * MillisecondsPerSecond; break;
    case 'd': unit = 86400 * MillisecondsPerSecond; break;
    default: return std::nullopt;
    }
    Milliseconds count = 0;
    // Stops before the unit letter: "90s" counts 9, then 90, and returns 90000.
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        count = count * 10 + (text[i] - '0');
    }
    return count * unit;
}

}  // namespace receiver
