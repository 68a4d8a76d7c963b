// Reads arbitrary bytes as the manifest session reads a manifest body, and
// checks what it keeps: each value stored is at most 255 bytes with no zero
// byte inside, and a manifest it accepts names a package and a validation
// file whose requests are well formed (fuzz/RequestCheck.h).
#include <cstdint>
#include <cstring>

#include "fuzz/RequestCheck.h"
#include "http/URL.h"
#include "update/XmlSession.h"

using requestcheck::Check;

namespace {

class ProbeXmlSession : public CXmlSession {
public:
    bool Read(const uint8_t* data, size_t size)
    {
        return CheckBody(reinterpret_cast<const char*>(data), static_cast<int32_t>(size));
    }
};

void CheckValue(const ByteString& value)
{
    Check(value.size() <= static_cast<size_t>(CXmlSession::MaxValueLength));
    Check(value.find('\0') == ByteString::npos);
}

void CheckRequestFor(const ByteString& url)
{
    CHTTPSession session;
    Check(ParseURL(&session, url) == 1);
    requestcheck::CheckRequest(session);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    ManifestValues values;
    ProbeXmlSession session;
    session.values = &values;
    const bool accepted = session.Read(data, size);
    for (const ByteString* value : {&values.version, &values.packageUrl, &values.validateUrl})
        CheckValue(*value);
    if (!accepted)
        return 0;
    Check(!values.version.empty() && !values.packageUrl.empty() && !values.validateUrl.empty());
    CheckRequestFor(values.packageUrl);
    CheckRequestFor(values.validateUrl);
    return 0;
}
