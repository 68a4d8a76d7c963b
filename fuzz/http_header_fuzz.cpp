// Searches arbitrary bytes for the end of a response header and parses what
// it finds the way the HTTP session does: the header up to its end, then
// the status and Content-Length. The whole input is parsed as well, since
// the parser must cope with any length it is given.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "http/HTTPHeader.h"

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

void ParseAndAsk(const char* data, int32_t length)
{
    CHTTPHeader header;
    Check(header.Parse(data, length) == 1);
    // The start line is the first pair, so it may answer for a field too.
    if (const ByteString* contentLength = header.GetField("Content-Length"))
        Check(contentLength->size() < static_cast<size_t>(length));
    for (const CHTTPHeader::Field& field : header.fields)
        Check(field.first.find(':') == ByteString::npos);
    if (header.statusCode != 0)
        Check(!header.fields.empty() && header.version == header.fields.front().first);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size > INT32_MAX)
        return 0;
    const char* data = reinterpret_cast<const char*>(bytes);
    const auto length = static_cast<int32_t>(size);

    // The end is just after the first CR LF CR LF, or 0 when there is none.
    const int32_t end = CHTTPHeader::FindHeaderEnd(data, length);
    const size_t first = std::string_view(data, size).find("\r\n\r\n");
    Check(end == (first == std::string_view::npos ? 0 : static_cast<int32_t>(first + 4)));

    if (end > 0)
        ParseAndAsk(data, end);
    ParseAndAsk(data, length);
    CHTTPHeader header;
    Check(header.Parse(nullptr, length) == 0);
    return 0;
}
