#include "http/URL.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/ApplicationStack.h"

namespace {

constexpr std::string_view HttpPrefix = "http://";

// Decimal conversion as atoi does it (leading blanks and a sign accepted,
// stops at the first non-digit, 0 without digits), with values beyond the
// 32-bit range held at its ends instead of wrapping.
int32_t DecimalValue(const ByteString& text)
{
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

}  // namespace

int ParseURL(CApplicationStack* target, ByteString url)
{
    if (url.empty())
        return 0;
    ByteString rest = url.starts_with(HttpPrefix) ? url.substr(HttpPrefix.size()) : url;

    ByteString host = rest;
    ByteString path;
    if (const size_t slash = rest.find('/'); slash != ByteString::npos) {
        host = rest.substr(0, slash);
        path = rest.substr(slash);
    }

    ByteString portText;
    if (const size_t colon = host.find(':'); colon != ByteString::npos) {
        portText = host.substr(colon + 1);
        host.resize(colon);
    }

    target->host = host;
    target->path = path;
    if (!portText.empty())
        target->port = DecimalValue(portText);
    return 1;
}
