#include "app/GetParam.h"

#include "common/CodePageText.h"
#include "platform/trace.h"

namespace {

constexpr int32_t kForwardedParams = 9;

// Appends param in double quotes such that the downloader's argument
// splitting gives back exactly param: a run of backslashes before a quote,
// or at the end, is doubled, and a quote inside is written as \". An
// ordinary parameter comes out as "param". The walk is by characters of the
// code page: the second byte of a double-byte character is copied as it is.
void AppendQuoted(ByteString& out, const ByteString& param)
{
    out += '"';
    size_t backslashes = 0;
    for (size_t at = 0, next = 0; at < param.size(); at = next) {
        next = NextCharacter(param, at);
        const char c = param[at];
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            out.append(2 * backslashes + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out.append(param, at, next - at);
    }
    out.append(2 * backslashes, '\\');
    out += '"';
}

int Length(const ByteString& text) { return static_cast<int>(text.size()); }

}  // namespace

void CQuillmereGetParam::GetFirstParam(const CCommandLineInfoParser& source, ByteString& out)
{
    out = ParamAt(source, 0);
}

void CQuillmereGetParam::GetParamSummary(const CCommandLineInfoParser& source, ByteString& out)
{
    out = FormatText("(%d, %s, %s, %s, %s, %s, %d, %s, %s)", Length(ParamAt(source, 0)),
                     ParamAt(source, 1).c_str(), ParamAt(source, 2).c_str(), ParamAt(source, 3).c_str(),
                     ParamAt(source, 4).c_str(), ParamAt(source, 5).c_str(), Length(ParamAt(source, 6)),
                     ParamAt(source, 7).c_str(), ParamAt(source, 8).c_str());
}

void CQuillmereGetParam::GetForwardedArgs(const CCommandLineInfoParser& source, ByteString& out)
{
    out.clear();
    for (int32_t i = 0; i < kForwardedParams; ++i) {
        if (i > 0)
            out += ' ';
        AppendQuoted(out, ParamAt(source, i));
    }
}
