#include "extract/NameCodePage.h"

#include <limits>
#include <string>
#include <type_traits>

#include "platform/win_kernel.h"

namespace {

using WideText = std::basic_string<WCHAR>;

// The UTF-16 form of a wide text: the same where wchar_t is WCHAR, from
// UTF-32 elsewhere. False for a code point outside Unicode.
bool ToUtf16(const wchar_t* wide, WideText& out)
{
    out.clear();
    for (; *wide; ++wide) {
        if constexpr (std::is_same_v<wchar_t, WCHAR>) {
            out += *wide;
        } else {
            const auto c = static_cast<char32_t>(*wide);
            if (c > 0x10FFFF)
                return false;
            if (c < 0x10000) {
                out += static_cast<WCHAR>(c);
            } else {
                out += static_cast<WCHAR>(0xD800 + ((c - 0x10000) >> 10));
                out += static_cast<WCHAR>(0xDC00 + ((c - 0x10000) & 0x3FF));
            }
        }
    }
    return true;
}

bool FitsInt(size_t size) { return size <= static_cast<size_t>(std::numeric_limits<int>::max()); }

WideText Widened(UINT codePage, DWORD flags, const ByteString& text)
{
    const int length = static_cast<int>(text.size());
    const int size = MultiByteToWideChar(codePage, flags, text.data(), length, nullptr, 0);
    WideText wide(size > 0 ? static_cast<size_t>(size) : 0, WCHAR());
    if (size > 0 && MultiByteToWideChar(codePage, flags, text.data(), length, wide.data(), size) != size)
        wide.clear();
    return wide;
}

// The wide text in the active code page. Under UTF-8 (65001) Windows takes
// no default character and tells a lone surrogate by WC_ERR_INVALID_CHARS;
// under the others a character without a mapping takes the default one, and
// a name must also come back unchanged (some characters share a mapping).
bool ToCodePage(const WideText& wide, ByteString& out)
{
    out.clear();
    if (wide.empty())
        return true;
    if (!FitsInt(wide.size()))
        return false;
    const bool utf8 = GetACP() == CP_UTF8;
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    const int length = static_cast<int>(wide.size());
    BOOL usedDefault = FALSE;
    BOOL* used = utf8 ? nullptr : &usedDefault;
    const int size = WideCharToMultiByte(CP_ACP, flags, wide.data(), length, nullptr, 0, nullptr, used);
    if (size <= 0 || usedDefault)
        return false;
    out.resize(static_cast<size_t>(size));
    if (WideCharToMultiByte(CP_ACP, flags, wide.data(), length, out.data(), size, nullptr, used) != size ||
        usedDefault)
        return false;
    return Widened(CP_ACP, MB_ERR_INVALID_CHARS, out) == wide;
}

}  // namespace

bool Utf8NameToCodePage(const ByteString& utf8, ByteString& out)
{
    out.clear();
    if (utf8.empty())
        return true;
    if (!FitsInt(utf8.size()))
        return false;
    const WideText wide = Widened(CP_UTF8, MB_ERR_INVALID_CHARS, utf8);
    return !wide.empty() && ToCodePage(wide, out);
}

bool WideNameToCodePage(const wchar_t* wide, ByteString& out)
{
    WideText units;
    return wide && ToUtf16(wide, units) && ToCodePage(units, out);
}
