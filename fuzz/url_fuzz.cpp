// Splits arbitrary text as a download address and checks the request a
// session would send for it, whole.
#include <cstdint>

#include "fuzz/RequestCheck.h"
#include "http/URL.h"

using requestcheck::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const ByteString url(reinterpret_cast<const char*>(data), size);
    CHTTPSession session;
    session.host = "untouched";
    const int parsed = ParseURL(&session, url);
    Check(parsed == (IsAcceptableURL(url) ? 1 : 0));
    if (!parsed) {
        Check(session.host == "untouched" && session.path.empty() && session.port == CApplicationStack::DefaultPort);
        return 0;
    }
    // The host runs to the first "/" or ":", the path from the first "/" on.
    Check(session.host.find_first_of("/:@") == ByteString::npos);
    Check(session.path.empty() || session.path.front() == '/');
    const ByteString rest = url.starts_with("http://") ? url.substr(7) : url;
    Check(rest.starts_with(session.host) && rest.ends_with(session.path));
    if (rest.find('/') != ByteString::npos)
        Check(session.path == rest.substr(rest.find('/')));

    requestcheck::CheckRequest(session);
    return 0;
}
