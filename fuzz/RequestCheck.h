#pragma once
// What every request the updater builds must be, whatever the URL it came
// from: the request line, the five fixed field lines, the Host line and the
// empty line, each ending in CR LF and holding no other CR or LF; the
// request target and the host one printable ASCII word each, the port
// digits only.
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/HTTPSession.h"

namespace requestcheck {

inline void Check(bool condition)
{
    if (!condition)
        std::abort();
}

inline bool IsWord(std::string_view text)
{
    for (const char c : text)
        if (c < '!' || c > '~')
            return false;
    return true;
}

inline bool IsDigits(std::string_view text)
{
    if (text.empty())
        return false;
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Checks session's request (host, port and path as ParseURL left them)
// whole, line by line.
inline void CheckRequest(const CHTTPSession& session)
{
    const std::string request = session.BuildRequest();
    static constexpr std::string_view Fixed[] = {
        "Connection: Keep-Alive", "Accept: */*", "Accept-Language: ko", "Accept-Encoding: gzip, deflate",
        "User-Agent: GridLoad"};

    size_t at = 0;
    // The next line, without its CR LF; aborts when none ends here.
    const auto nextLine = [&]() {
        const size_t end = request.find("\r\n", at);
        Check(end != std::string::npos);
        const std::string_view line(request.data() + at, end - at);
        Check(line.find_first_of("\r\n") == std::string_view::npos);
        at = end + 2;
        return line;
    };

    const std::string_view requestLine = nextLine();
    Check(requestLine.starts_with("GET /") && requestLine.ends_with(" HTTP/1.1"));
    const std::string_view target = requestLine.substr(4, requestLine.size() - 4 - 9);
    Check(IsWord(target));
    Check(target == (session.path.empty() ? std::string_view("/") : std::string_view(session.path)));

    for (const std::string_view fixed : Fixed)
        Check(nextLine() == fixed);

    const std::string_view hostLine = nextLine();
    Check(hostLine.starts_with("Host: "));
    std::string_view host = hostLine.substr(6);
    if (session.port != CApplicationStack::DefaultPort) {
        const size_t colon = host.rfind(':');
        Check(colon != std::string_view::npos && IsDigits(host.substr(colon + 1)));
        Check(session.port >= 1 && session.port <= 65535);
        host = host.substr(0, colon);
    }
    Check(IsWord(host) && host.find(':') == std::string_view::npos && host == session.host);

    Check(nextLine().empty());
    Check(at == request.size());
}

}  // namespace requestcheck
