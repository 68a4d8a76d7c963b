#include "http/HTTPHeader.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>

namespace {

constexpr std::string_view kHeaderEnd = "\r\n\r\n";

bool IsAsciiSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Decimal conversion by the atoi rules (leading white space, an optional
// sign, then digits up to the first other byte), held at the limits of the
// 32-bit range instead of overflowing.
int32_t DecimalToInt32(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && IsAsciiSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    int64_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + (text[i] - '0');
        if (magnitude > kLimit)
            magnitude = kLimit;
    }
    if (negative)
        return static_cast<int32_t>(-magnitude);
    return static_cast<int32_t>(std::min<int64_t>(magnitude, kLimit - 1));
}

}  // namespace

int32_t CHTTPHeader::FindHeaderEnd(const char* data, int32_t length)
{
    if (!data || length < static_cast<int32_t>(kHeaderEnd.size()))
        return 0;
    std::string_view text(data, static_cast<size_t>(length));
    size_t end = text.find(kHeaderEnd);
    if (end == std::string_view::npos)
        return 0;
    return static_cast<int32_t>(end + kHeaderEnd.size());
}

int CHTTPHeader::Parse(const char* data, int32_t length)
{
    fields.clear();
    requestTarget.clear();
    version.clear();
    statusText.clear();
    statusCode = 0;
    if (!data)
        return 0;

    // The header text ends at its first zero byte.
    std::string_view text(data, length > 0 ? static_cast<size_t>(length) : 0);
    text = text.substr(0, text.find('\0'));

    // CR bytes are dropped wherever they stand and LF ends a line; bytes
    // after the last LF form no line.
    ByteString line;
    for (char c : text) {
        if (c == '\r')
            continue;
        if (c == '\n') {
            AddLine(line);
            line.clear();
            continue;
        }
        line += c;
    }
    ReadStartLine();
    return 1;
}

void CHTTPHeader::AddLine(const ByteString& line)
{
    size_t space = line.find(' ');
    if (space == ByteString::npos)
        return;
    ByteString name;
    for (char c : std::string_view(line).substr(0, space)) {
        if (c != ':')
            name += c;
    }
    fields.emplace_back(std::move(name), line.substr(space + 1));
}

// The first pair is the start line: a request line when its first word
// holds "GET" or "POST", otherwise a status line whose code is the value up
// to its first space.
void CHTTPHeader::ReadStartLine()
{
    if (fields.empty())
        return;
    const auto& [name, value] = fields.front();
    if (name.find("GET") != ByteString::npos) {
        size_t space = value.find(' ');
        if (space != ByteString::npos) {
            requestTarget = value.substr(0, space);
            version = value.substr(space + 1);
        }
        return;
    }
    if (name.find("POST") != ByteString::npos)
        return;

    version = name;
    statusText = value;
    size_t space = value.find(' ');
    if (space != ByteString::npos)
        statusCode = DecimalToInt32(std::string_view(value).substr(0, space));
}

const ByteString* CHTTPHeader::GetField(const char* name) const
{
    if (!name)
        return nullptr;
    for (const Field& field : fields) {
        if (field.first == name)
            return &field.second;
    }
    return nullptr;
}
