// Code pages on POSIX: lead bytes from the code pages' published ranges, the
// conversions through iconv, one character at a time, so that a character
// the other side cannot hold is told apart from the rest.
#include "platform/posix/internal/CodePage.h"

#include <iconv.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/posix/win_kernel.h"
#include "platform/posix/win_user.h"

namespace {

struct CodePageInfo {
    UINT codePage;
    const char* charset;
};

const CodePageInfo kCodePages[] = {
    {932, "CP932"}, {936, "CP936"}, {949, "CP949"}, {950, "CP950"}, {1252, "CP1252"}, {CP_UTF8, "UTF-8"},
};

const char* CharsetOf(UINT codePage)
{
    for (const CodePageInfo& info : kCodePages)
        if (info.codePage == codePage)
            return info.charset;
    return nullptr;
}

constexpr UINT kUnset = 0;
std::atomic<UINT> activeCodePage{kUnset};

// The code page that CP_ACP stands for, and CP_UTF8 for itself; 0 for one
// that is not supported.
UINT Resolve(UINT codePage)
{
    if (codePage != CP_ACP)
        return CharsetOf(codePage) ? codePage : 0;
    return GetACP();
}

// One iconv conversion descriptor for the length of a call.
class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Converter()
    {
        if (Ok())
            iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool Ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    // Converts the count bytes at in whole; false when they are not one
    // complete character that the target can hold.
    bool Character(const char* in, size_t count, std::string& out)
    {
        char buffer[16];
        char* source = const_cast<char*>(in);
        char* target = buffer;
        size_t left = count;
        size_t room = sizeof buffer;
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd_, &source, &left, &target, &room) == static_cast<size_t>(-1) || left != 0)
            return false;
        if (iconv(cd_, nullptr, nullptr, &target, &room) == static_cast<size_t>(-1))
            return false;
        out.append(buffer, static_cast<size_t>(target - buffer));
        return true;
    }

private:
    iconv_t cd_;
};

// Bytes of the multibyte character at text (left bytes remain): in UTF-8 its
// sequence length as the lead byte tells it, in the others one or two.
size_t CharacterLength(UINT codePage, const unsigned char* text, size_t left)
{
    size_t length = 1;
    if (codePage == CP_UTF8) {
        if (text[0] >= 0xF0)
            length = 4;
        else if (text[0] >= 0xE0)
            length = 3;
        else if (text[0] >= 0xC0)
            length = 2;
    } else if (IsDBCSLeadByteEx(codePage, text[0])) {
        length = 2;
    }
    return length <= left ? length : left;
}

// Copies the converted units into the caller's buffer as the API does: a
// length of 0 asks for the size; one too small fails.
template <typename Unit>
int Deliver(const std::basic_string<Unit>& converted, Unit* buffer, int length)
{
    if (converted.size() > static_cast<size_t>(INT32_MAX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const int needed = static_cast<int>(converted.size());
    if (length == 0)
        return needed;
    if (needed > length) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(buffer, converted.data(), converted.size() * sizeof(Unit));
    return needed;
}

std::u16string FromUtf16Le(const std::string& bytes)
{
    std::u16string units;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        units += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                       (static_cast<unsigned char>(bytes[i + 1]) << 8));
    return units;
}

std::string ToUtf16Le(const char16_t* units, size_t count)
{
    std::string bytes;
    for (size_t i = 0; i < count; ++i) {
        bytes += static_cast<char>(units[i] & 0xFF);
        bytes += static_cast<char>(units[i] >> 8);
    }
    return bytes;
}

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

namespace platform {

UINT CodePageNamed(const char* text)
{
    if (!text || !*text)
        return CP_UTF8;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (*end != '\0' || value > 0xFFFF || !CharsetOf(static_cast<UINT>(value)))
        return CP_UTF8;
    return static_cast<UINT>(value);
}

UINT SetActiveCodePage(UINT codePage)
{
    const UINT before = GetACP();
    activeCodePage = CharsetOf(codePage) ? codePage : CP_UTF8;
    return before;
}

}  // namespace platform

UINT WINAPI GetACP()
{
    UINT codePage = activeCodePage.load();
    if (codePage == kUnset) {
        UINT expected = kUnset;
        const UINT named = platform::CodePageNamed(std::getenv("QLUPDATER_CODEPAGE"));
        activeCodePage.compare_exchange_strong(expected, named);
        codePage = activeCodePage.load();
    }
    return codePage;
}

BOOL WINAPI IsDBCSLeadByteEx(UINT codePage, BYTE testChar)
{
    switch (Resolve(codePage)) {
    case 932:
        return (testChar >= 0x81 && testChar <= 0x9F) || (testChar >= 0xE0 && testChar <= 0xFC);
    case 936:
    case 949:
    case 950:
        return testChar >= 0x81 && testChar <= 0xFE;
    default:
        return FALSE;
    }
}

BOOL WINAPI IsDBCSLeadByte(BYTE testChar) { return IsDBCSLeadByteEx(CP_ACP, testChar); }

LPSTR WINAPI CharNextA(LPCSTR text)
{
    if (!*text)
        return const_cast<LPSTR>(text);
    if (IsDBCSLeadByte(static_cast<BYTE>(text[0])) && text[1])
        return const_cast<LPSTR>(text + 2);
    return const_cast<LPSTR>(text + 1);
}

int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCCH multiByteStr, int multiByteLength,
                               LPWSTR wideCharStr, int wideCharLength)
{
    const UINT resolved = Resolve(codePage);
    if (!resolved || !multiByteStr || multiByteLength == 0 || multiByteLength < -1 || wideCharLength < 0 ||
        (flags & ~static_cast<DWORD>(MB_ERR_INVALID_CHARS))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const size_t size = multiByteLength == -1 ? std::strlen(multiByteStr) + 1 : static_cast<size_t>(multiByteLength);
    Converter converter("UTF-16LE", CharsetOf(resolved));
    if (!converter.Ok()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(multiByteStr);
    std::string converted;
    for (size_t at = 0; at < size;) {
        const size_t length = CharacterLength(resolved, bytes + at, size - at);
        if (converter.Character(multiByteStr + at, length, converted)) {
            at += length;
            continue;
        }
        if (flags & MB_ERR_INVALID_CHARS) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return 0;
        }
        converted += "\xFD\xFF";  // U+FFFD for the byte that starts no character
        ++at;
    }
    return Deliver(FromUtf16Le(converted), wideCharStr, wideCharLength);
}

int WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, LPCWCH wideCharStr, int wideCharLength,
                               LPSTR multiByteStr, int multiByteLength, LPCCH defaultChar, LPBOOL usedDefaultChar)
{
    const UINT resolved = Resolve(codePage);
    // As on Windows: UTF-8 takes no default character and no flag but
    // WC_ERR_INVALID_CHARS, the other code pages not that one.
    const bool utf8 = resolved == CP_UTF8;
    const DWORD allowed = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    if (!resolved || !wideCharStr || wideCharLength == 0 || wideCharLength < -1 || multiByteLength < 0 ||
        (flags & ~allowed) || (utf8 && (defaultChar || usedDefaultChar))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t size = 0;
    if (wideCharLength == -1) {
        while (wideCharStr[size])
            ++size;
        ++size;
    } else {
        size = static_cast<size_t>(wideCharLength);
    }
    Converter converter(CharsetOf(resolved), "UTF-16LE");
    if (!converter.Ok()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string converted;
    bool usedDefault = false;
    for (size_t at = 0; at < size;) {
        const size_t units = IsHighSurrogate(wideCharStr[at]) && at + 1 < size && IsLowSurrogate(wideCharStr[at + 1])
                                 ? 2
                                 : 1;
        const std::string character = ToUtf16Le(wideCharStr + at, units);
        at += units;
        if (converter.Character(character.data(), character.size(), converted))
            continue;
        if (utf8) {
            if (flags & WC_ERR_INVALID_CHARS) {
                SetLastError(ERROR_NO_UNICODE_TRANSLATION);
                return 0;
            }
            converted += "\xEF\xBF\xBD";  // U+FFFD for a lone surrogate
            continue;
        }
        usedDefault = true;
        converted += defaultChar ? *defaultChar : '?';
    }
    if (usedDefaultChar)
        *usedDefaultChar = usedDefault ? TRUE : FALSE;
    return Deliver(converted, multiByteStr, multiByteLength);
}
