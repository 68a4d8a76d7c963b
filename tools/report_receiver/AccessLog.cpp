/*
 * Turns lines of an nginx access log in the combined format into entries and sorts out what the
 * updaters fetched. ParseAccessLine walks a line from left to right with one position that Until
 * and Skip move forward, and gives nothing as soon as a piece does not fit. KindOf then classifies
 * an entry by method, user agent, path and status, and PackageVersion reads a version out of a
 * package's path. The functions share no state.
 */
#include "AccessLog.h"

#include <array>
#include <cctype>
#include <ctime>

namespace receiver {

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads exactly `digits` digits of text at position.
std::optional<int> Number(std::string_view text, size_t position, size_t digits)
{
    // Text that is too short gives no number instead of a read past its end. The callers ask for
    // at most 4 digits, so the value cannot overflow.
    if (position + digits > text.size())
        return std::nullopt;
    int value = 0;
    for (size_t i = position; i < position + digits; ++i) {
        if (!IsDigit(text[i]))
            return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// "14/Dec/2026:09:14:03 +0100" as UTC.
std::optional<Milliseconds> ParseLocalTime(std::string_view text)
{
    static constexpr std::array<std::string_view, 12> Months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The length is tested first, so the fixed indexes here and below all lie inside the text.
    if (text.size() != 26 || text[2] != '/' || text[6] != '/' || text[11] != ':' || text[14] != ':' ||
        text[17] != ':' || text[20] != ' ' || (text[21] != '+' && text[21] != '-'))
        return std::nullopt;
    int month = -1;
    for (size_t i = 0; i < Months.size(); ++i)
        if (text.substr(3, 3) == Months[i])
            month = static_cast<int>(i);
    const auto day = Number(text, 0, 2), year = Number(text, 7, 4), hour = Number(text, 12, 2),
               minute = Number(text, 15, 2), second = Number(text, 18, 2), zoneHours = Number(text, 22, 2),
               zoneMinutes = Number(text, 24, 2);
    // Second 60 is let through for a leap second; timegm carries it into the next minute.
    if (month < 0 || !day || !year || !hour || !minute || !second || !zoneHours || !zoneMinutes || *day < 1 ||
        *day > 31 || *hour > 23 || *minute > 59 || *second > 60 || *zoneHours > 23 || *zoneMinutes > 59)
        return std::nullopt;
    std::tm parts{};
    parts.tm_year = *year - 1900;
    parts.tm_mon = month;
    parts.tm_mday = *day;
    parts.tm_hour = *hour;
    parts.tm_min = *minute;
    parts.tm_sec = *second;
    // The zone's distance from UTC in seconds, positive to the east, is subtracted: 09:14:03 +0100
    // gives 3600 and so 08:14:03 UTC.
    const int64_t offset = (*zoneHours * 60 + *zoneMinutes) * 60 * (text[21] == '-' ? -1 : 1);
    // timegm reads the parts as UTC, whereas mktime would apply the zone of the machine this runs
    // on.
    return (static_cast<Milliseconds>(timegm(&parts)) - offset) * 1000;
}

// The text up to the next `end` from position, which moves past it.
std::optional<std::string_view> Until(std::string_view line, size_t& position, char end)
{
    // When end is not found, position stays where it was. The returned text points into line and
    // lives no longer than it.
    const size_t found = line.find(end, position);
    if (found == std::string_view::npos)
        return std::nullopt;
    const std::string_view text = line.substr(position, found - position);
    position = found + 1;
    return text;
}

// position must not be past the end of line, or substr throws; exactly at the end is fine and
// simply does not match.
bool Skip(std::string_view line, size_t& position, std::string_view expected)
{
    if (line.substr(position, expected.size()) != expected)
        return false;
    position += expected.size();
    return true;
}

bool EndsWithNoCase(std::string_view text, std::string_view suffix)
{
    // Only text is lowered, so suffix must be given in lower case: ".ZIP" matches ".zip" but not
    // the other way round.
    if (text.size() < suffix.size())
        return false;
    for (size_t i = 0; i < suffix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[text.size() - suffix.size() + i])) != suffix[i])
            return false;
    return true;
}

}  // namespace

// nginx writes '"' and bytes outside printable ASCII inside the quoted
// fields as \xNN, so a quote always ends a field.
std::optional<AccessEntry> ParseAccessLine(std::string_view line)
{
    AccessEntry entry;
    size_t position = 0;
    const auto address = Until(line, position, ' ');
    if (!address || address->empty() || !Until(line, position, ' ') || !Until(line, position, ' ') ||
        !Skip(line, position, "["))
        return std::nullopt;
    const auto time = Until(line, position, ']');
    const auto parsedTime = time ? ParseLocalTime(*time) : std::nullopt;
    if (!parsedTime || !Skip(line, position, " \""))
        return std::nullopt;
    const auto request = Until(line, position, '"');
    if (!request || !Skip(line, position, " "))
        return std::nullopt;
    const auto status = Number(line, position, 3);
    // Moved even if no number was read. The status test below comes first and ends the parse, so
    // Skip does not get a position past the end.
    position += 3;
    if (!status || !Skip(line, position, " ") || !Until(line, position, ' ') || !Skip(line, position, "\"") ||
        !Until(line, position, '"') || !Skip(line, position, " \""))
        return std::nullopt;
    // Whatever follows the user agent is ignored, so a log format that appends fields still
    // parses.
    const auto userAgent = Until(line, position, '"');
    if (!userAgent)
        return std::nullopt;
    const size_t methodEnd = request->find(' ');
    // In "GET /a.7z?x=1 HTTP/1.1" the spaces are at 3 and 13, so the target is "/a.7z?x=1" and the
    // path "/a.7z". A request without two spaces is rejected.
    const size_t pathEnd = request->find(' ', methodEnd == std::string_view::npos ? 0 : methodEnd + 1);
    if (methodEnd == std::string_view::npos || pathEnd == std::string_view::npos)
        return std::nullopt;
    const std::string_view target = request->substr(methodEnd + 1, pathEnd - methodEnd - 1);
    entry.address = std::string(*address);
    entry.time = *parsedTime;
    entry.method = std::string(request->substr(0, methodEnd));
    entry.path = std::string(target.substr(0, target.find('?')));
    entry.status = *status;
    entry.userAgent = std::string(*userAgent);
    return entry;
}

AccessKind KindOf(const AccessEntry& entry)
{
    if (entry.method != "GET" || entry.userAgent != UpdaterUserAgent)
        return AccessKind::Other;
    // A manifest request counts whatever its status, while a package counts only with 200, so a
    // partial (206) or failed download is Other.
    if (entry.path == ManifestPath)
        return AccessKind::Manifest;
    if (entry.status == 200 && (EndsWithNoCase(entry.path, ".zip") || EndsWithNoCase(entry.path, ".7z")))
        return AccessKind::Package;
    return AccessKind::Other;
}

std::string PackageVersion(std::string_view path)
{
    // Without a slash rfind gives npos, and npos + 1 is 0, so the whole path is the file name.
    const std::string_view file = path.substr(path.rfind('/') + 1);
    const std::string_view name = file.substr(0, file.rfind('.'));  // without ".7z", ".zip"
    std::string_view version;
    for (size_t i = 0; i < name.size();) {
        if (!IsDigit(name[i])) {
            ++i;
            continue;
        }
        size_t end = i;
        bool dotted = false;
        // A dot belongs to the run only between two digits, so "2.0.-x" ends after "2.0". The run
        // starts with a digit, so end - 1 is inside it when a dot is met.
        while (end < name.size() && (IsDigit(name[end]) || (name[end] == '.' && end + 1 < name.size() &&
                                                             IsDigit(name[end + 1]) && IsDigit(name[end - 1])))) {
            dotted = dotted || name[end] == '.';
            ++end;
        }
        // Later runs replace earlier ones and runs without a dot are passed over:
        // "App64_1.5_2.0.zip" gives "2.0".
        if (dotted)
            version = name.substr(i, end - i);
        i = end;
    }
    // With no dotted number the file name, extension included, stands in for the version.
    return std::string(version.empty() ? file : version);
}

}  // namespace receiver
