// Splits arbitrary text as a download address and builds the request a
// session would send for it.
#include <cstdint>
#include <cstdlib>

#include "http/HTTPSession.h"
#include "http/URL.h"

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const ByteString url(reinterpret_cast<const char*>(data), size);
    CHTTPSession session;
    session.host = "untouched";
    const int parsed = ParseURL(&session, url);
    if (url.empty()) {
        Check(parsed == 0 && session.host == "untouched" && session.port == CApplicationStack::DefaultPort);
        return 0;
    }
    Check(parsed == 1);
    // The host runs to the first "/" or ":", the path from the first "/" on.
    Check(session.host.find_first_of("/:") == ByteString::npos);
    Check(session.path.empty() || session.path.front() == '/');
    const ByteString rest = url.starts_with("http://") ? url.substr(7) : url;
    Check(rest.starts_with(session.host) && rest.ends_with(session.path));
    if (rest.find('/') != ByteString::npos)
        Check(session.path == rest.substr(rest.find('/')));

    const ByteString request = session.BuildRequest();
    Check(request.starts_with("GET /") && request.ends_with("\r\n\r\n"));
    return 0;
}
