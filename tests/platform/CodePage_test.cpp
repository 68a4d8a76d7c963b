// The code-page calls with the rules of Windows' own: the POSIX layer's
// stand-ins here, the real ones under Wine.
#include <gtest/gtest.h>

#include <string>

#include "UnderWine.h"
#include "platform/win_kernel.h"
#include "platform/win_user.h"
#include "tests/support/CodePage.h"
#if !defined(_WIN32)
#include "platform/posix/internal/CodePage.h"
#endif

namespace {

using Wide = std::basic_string<WCHAR>;

// Checks which bytes lead a double-byte character, how text is stepped through, and conversions
// between wide and narrow text, against fixed byte sequences. Narrowing goes through one helper
// that turns a refused call into "<failed>", so success and refusal compare as plain strings. The
// last error is cleared before each call whose error is checked, so a stale code cannot pass.
const WCHAR kHyou[] = {0x8868, 0};  // 表: 0x95 0x5C in 932
const WCHAR kHan[] = {0xD55C, 0};   // 한: 0xC7 0xD1 in 949, not in 932

TEST(CodePageTest, LeadBytesOfTheDoubleByteCodePages)
{
    // In 932 the bytes 0xA0 and 0xB1 fall between the two lead ranges, 0x81 to 0x9F and 0xE0 to
    // 0xFC; 0x5C can only come second.
    const struct {
        UINT codePage;
        BYTE byte;
        bool lead;
    } cases[] = {
        {932, 0x81, true},  {932, 0x95, true},  {932, 0x9F, true},  {932, 0xA0, false}, {932, 0xB1, false},
        {932, 0xE0, true},  {932, 0xFC, true},  {932, 0x5C, false}, {949, 0x81, true},  {949, 0xFE, true},
        {949, 0x80, false}, {936, 0x81, true},  {950, 0xA4, true},  {1252, 0x95, false}, {CP_UTF8, 0xE8, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsDBCSLeadByteEx(c.codePage, c.byte) != FALSE, c.lead) << c.codePage << " " << int(c.byte);
}

TEST(CodePageTest, CharNextStepsOverWholeCharacters)
{
    QL_USE_CODE_PAGE(shiftJis, 932);
    // The literal is split because a hex escape would swallow the "a" as another digit. Offsets: 0
    // a two-byte character, 2 "a", 3 a lone lead byte, 4 the terminator.
    const char text[] = "\x95\x5c" "a\x95";
    EXPECT_EQ(CharNextA(text), text + 2);
    EXPECT_EQ(CharNextA(text + 2), text + 3);
    EXPECT_EQ(CharNextA(text + 3), text + 4);  // a lead byte before the terminator
    EXPECT_EQ(CharNextA(text + 4), text + 4);
}

std::string Narrowed(UINT codePage, const WCHAR* wide, BOOL* usedDefault)
{
    char buffer[16] = {};
    // UTF-8 accepts no WC_NO_BEST_FIT_CHARS, so it gets no flags. The length -1 converts the
    // terminator too.
    const int length = WideCharToMultiByte(codePage, codePage == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS, wide, -1, buffer,
                                           sizeof buffer, nullptr, usedDefault);
    // The count includes the terminator: kHyou in 932 returns 3 and gives two bytes. Zero means
    // failure.
    return length > 0 ? std::string(buffer, static_cast<size_t>(length - 1)) : "<failed>";
}

TEST(CodePageTest, ConversionsTellACharacterTheCodePageCannotHold)
{
    // Starts as TRUE so that the first conversion has to clear it.
    BOOL usedDefault = TRUE;
    EXPECT_EQ(Narrowed(932, kHyou, &usedDefault), "\x95\x5c");
    EXPECT_FALSE(usedDefault);
    EXPECT_EQ(Narrowed(932, kHan, &usedDefault), "?");
    EXPECT_TRUE(usedDefault);
    EXPECT_EQ(Narrowed(949, kHan, &usedDefault), "\xc7\xd1");
    EXPECT_FALSE(usedDefault);
    EXPECT_EQ(Narrowed(CP_UTF8, kHan, nullptr), "\xed\x95\x9c");

    WCHAR wide[4] = {};
    EXPECT_EQ(MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, "\x95\x5c", 2, wide, 4), 1);
    EXPECT_EQ(Wide(wide, 1), Wide(kHyou));
    // A zero-sized output only asks for the length needed.
    EXPECT_EQ(MultiByteToWideChar(949, MB_ERR_INVALID_CHARS, "\xc7\xd1", 2, nullptr, 0), 1);
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "\xed\x95", 2, wide, 4), 0);  // cut short
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, wide, 2), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(CodePageTest, Utf8TakesNoDefaultCharacter)
{
    if (platformtest::UnderWine())
        GTEST_SKIP() << "Wine converts to UTF-8 with a default-character flag given; Windows refuses the call";
    BOOL usedDefault = FALSE;
    SetLastError(0);
    EXPECT_EQ(Narrowed(CP_UTF8, kHan, &usedDefault), "<failed>");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

#if !defined(_WIN32)
TEST(CodePageTest, QlupdaterCodepageNamesTheActiveCodePage)
{
    // A known page outside the list (1251), trailing text and null all give UTF-8.
    const struct {
        const char* text;
        UINT codePage;
    } cases[] = {
        {"932", 932}, {"949", 949}, {"936", 936}, {"950", 950}, {"1252", 1252}, {"65001", CP_UTF8},
        {"1251", CP_UTF8}, {"932x", CP_UTF8}, {"", CP_UTF8}, {nullptr, CP_UTF8},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::CodePageNamed(c.text), c.codePage) << (c.text ? c.text : "not set");
}
#endif

}  // namespace
