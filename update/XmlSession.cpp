#include "update/XmlSession.h"

#include <memory>
#include <new>

#include "http/URL.h"
#include "platform/trace.h"
#include "xml/GridXMLParser.h"

namespace {

// Reads the text of the root's first child named key into value.
bool ReadValue(const CGridXMLParser& parser, const char* key, ByteString& value)
{
    const XMLElement* root = parser.GetRoot();
    if (!root) {
        TraceLine("[LIB] XML Parse FAIL (1)");
        return false;
    }
    const XMLElement* element = CGridXMLParser::FindChild(root, key);
    if (!element) {
        TraceLine("[LIB] XML Parse FAIL (2)");
        return false;
    }
    char text[CXmlSession::MaxValueLength + 1] = {};
    // Only the first text run counts. CDATA is kept in a separate list, so a value given only as
    // CDATA fails.
    const int32_t length = element->texts.empty()
                               ? 0
                               : CGridXMLParser::GetText(&element->texts.front(), text,
                                                         static_cast<int32_t>(sizeof text));
    if (length <= 0 || text[0] == '\0') {
        TraceLine("[LIB] XML Parse FAIL (3)");
        return false;
    }
    value = text;
    TraceLine(FormatText("[LIB] XML Get Value(K:%s)(V:%s)", key, value.c_str()));
    return true;
}

// A package or validation URL that could not be asked for as written (it
// would put other text into the request, or aim it elsewhere) makes the
// manifest unreadable.
bool IsRequestable(const char* key, const ByteString& url)
{
    if (IsAcceptableURL(url))
        return true;
    TraceLine(FormatText("[LIB] XML URL refused (K:%s)", key));
    return false;
}

}  // namespace

bool CXmlSession::CheckBody(const char* data, int32_t length)
{
    if (!data || length <= 0) {
        TraceLine("[LIB] XML Recv FAIL");
        return false;
    }
    std::unique_ptr<char[]> text(new (std::nothrow) char[static_cast<size_t>(length) + 1]);
    if (!text)
        return false;
    std::copy(data, data + length, text.get());
    text[static_cast<size_t>(length)] = '\0';

    CGridXMLParser parser;
    parser.Load(text.get());
    ManifestValues scratch;
    ManifestValues& out = values ? *values : scratch;
    return ReadValue(parser, "ver", out.version) && ReadValue(parser, "url", out.packageUrl) &&
           ReadValue(parser, "url-validate", out.validateUrl) && IsRequestable("url", out.packageUrl) &&
           IsRequestable("url-validate", out.validateUrl);
}

void CXmlSession::NotifyFailed(int reason)
{
    // Reasons 1 and 7 become code 3, reason 2 becomes 1, and any other keeps 2.
    int code = 2;
    if (reason == 1 || reason == 7)
        code = 3;
    else if (reason == 2)
        code = 1;
    if (listener)
        listener->OnXmlSessionFailed(code);
}

void CXmlSession::NotifyDone()
{
    if (listener)
        listener->OnXmlSessionDone();
}
