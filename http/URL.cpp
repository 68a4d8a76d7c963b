#include "http/URL.h"

#include <cstdint>
#include <string_view>

#include "net/ApplicationStack.h"

namespace {

constexpr std::string_view HttpPrefix = "http://";
constexpr int32_t HighestPort = 65535;

// The three pieces of a URL as written: host up to the first "/" and its
// first ":", the port text after that ":", the path from the "/".
struct URLParts {
    ByteString host;
    ByteString portText;
    ByteString path;
};

URLParts SplitURL(const ByteString& url)
{
    const ByteString rest = url.starts_with(HttpPrefix) ? url.substr(HttpPrefix.size()) : url;
    URLParts parts;
    parts.host = rest;
    if (const size_t slash = rest.find('/'); slash != ByteString::npos) {
        parts.host = rest.substr(0, slash);
        parts.path = rest.substr(slash);
    }
    if (const size_t colon = parts.host.find(':'); colon != ByteString::npos) {
        parts.portText = parts.host.substr(colon + 1);
        parts.host.resize(colon);
    }
    return parts;
}

bool IsPrintableAscii(const ByteString& text)
{
    for (const char c : text)
        if (c < '!' || c > '~')
            return false;
    return true;
}

// The port's value, or 0 when the text is not a port: digits only, 1 to
// 65535 (leading zeros allowed).
int32_t PortValue(const ByteString& text)
{
    int32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + (c - '0');
        if (value > HighestPort)
            return 0;
    }
    return value;
}

}  // namespace

bool IsAcceptableURL(const ByteString& url)
{
    if (url.empty() || !IsPrintableAscii(url))
        return false;
    const URLParts parts = SplitURL(url);
    if (parts.host.find('@') != ByteString::npos)
        return false;
    return parts.portText.empty() || PortValue(parts.portText) != 0;
}

int ParseURL(CApplicationStack* target, ByteString url)
{
    if (!IsAcceptableURL(url))
        return 0;
    const URLParts parts = SplitURL(url);
    target->host = parts.host;
    target->path = parts.path;
    if (!parts.portText.empty())
        target->port = PortValue(parts.portText);
    return 1;
}
