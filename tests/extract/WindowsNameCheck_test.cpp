#include "extract/WindowsNameCheck.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/win_kernel.h"

namespace {

using Fault = WindowsNameFault;

TEST(WindowsNameCheckTest, NamesWindowsReadsAsOtherFilesAreRefused)
{
    const struct {
        std::string name;
        Fault fault;
    } cases[] = {
        // Accepted: what a package usually holds, and look-alikes of the refused forms.
        {"QLGridDownloader.exe", Fault::kNone},
        {"QuillmereDownLoaderNet/QLGridDownloader.exe", Fault::kNone},
        {"sub\\dir/file.txt", Fault::kNone},
        {"folder/", Fault::kNone},
        {"./here.txt", Fault::kNone},
        {"a//b", Fault::kNone},
        {".hidden", Fault::kNone},
        {" leading space", Fault::kNone},
        {"a..b/c.d", Fault::kNone},
        {"CONSOLE.txt", Fault::kNone},
        {"icon.png", Fault::kNone},
        {"NULL", Fault::kNone},
        {"COM0", Fault::kNone},
        {"COM10", Fault::kNone},
        {"LPT", Fault::kNone},
        {"aux-tools/readme", Fault::kNone},
        {"backup~2024.zip", Fault::kNone},  // too long for an 8.3 name
        {"a~b.txt", Fault::kNone},
        {"ver~1a.txt", Fault::kNone},
        {"~.txt", Fault::kNone},
        {"\xC3\xBC.txt", Fault::kNone},
        {"", Fault::kNone},
        // A component ending in a dot or a space.
        {"QLGridDownloader.exe.", Fault::kTrailingDotOrSpace},
        {"QLGridDownloader.exe ", Fault::kTrailingDotOrSpace},
        {"sub./file", Fault::kTrailingDotOrSpace},
        {"sub/.. /.. /x", Fault::kTrailingDotOrSpace},
        {"...", Fault::kTrailingDotOrSpace},
        {"a/..", Fault::kTrailingDotOrSpace},
        // Devices, in any case, with or without an extension.
        {"CON", Fault::kDeviceName},
        {"con", Fault::kDeviceName},
        {"aux.txt", Fault::kDeviceName},
        {"Nul.tar.gz", Fault::kDeviceName},
        {"PRN .log", Fault::kDeviceName},
        {"bin/COM1", Fault::kDeviceName},
        {"com9.dat", Fault::kDeviceName},
        {"lpt1/file", Fault::kDeviceName},
        {"LPT9", Fault::kDeviceName},
        {"COM\xB9", Fault::kDeviceName},      // superscript one, code page 1252
        {"lpt\xC2\xB2.txt", Fault::kDeviceName},  // superscript two, UTF-8
        // Streams and drives.
        {"QLGridDownloader.exe::$DATA", Fault::kColon},
        {"dir/a:b", Fault::kColon},
        // Characters Windows does not allow.
        {"a<b", Fault::kForbiddenCharacter},
        {"a>b", Fault::kForbiddenCharacter},
        {"say\"hi\"", Fault::kForbiddenCharacter},
        {"a|b", Fault::kForbiddenCharacter},
        {"what?", Fault::kForbiddenCharacter},
        {"*.txt", Fault::kForbiddenCharacter},
        {"tab\there", Fault::kForbiddenCharacter},
        {std::string("nl\nx"), Fault::kForbiddenCharacter},
        {std::string("x\x1F"), Fault::kForbiddenCharacter},
        // 8.3 aliases.
        {"QLGRID~1.EXE", Fault::kShortNameAlias},
        {"qlgrid~1.exe", Fault::kShortNameAlias},
        {"~QLUPD~1/new/x", Fault::kShortNameAlias},
        {"QL3F2~12", Fault::kShortNameAlias},
        {"sub/PROGRA~1/x.dll", Fault::kShortNameAlias},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WindowsNameFaultOf(c.name), c.fault) << '"' << c.name << '"';
}

TEST(WindowsNameCheckTest, EntriesDifferingOnlyInLetterCaseAreRefused)
{
    WindowsNameCheck names;
    EXPECT_EQ(names.Accept("QuillmereDownLoaderNet/QLGridDownloader.exe"), Fault::kNone);
    EXPECT_EQ(names.Accept("QuillmereDownLoaderNet\\QLGridDownloader.exe"), Fault::kNone);  // the same file again
    EXPECT_EQ(names.Accept("quillmeredownloadernet/Other.dll"), Fault::kNone);  // one folder, as on Windows
    EXPECT_EQ(names.Accept("Docs/"), Fault::kNone);
    EXPECT_EQ(names.Accept("QUILLMEREDOWNLOADERNET/qlgriddownloader.EXE"), Fault::kCaseTwin);
    EXPECT_EQ(names.Twin(), "QuillmereDownLoaderNet\\QLGridDownloader.exe");
    EXPECT_EQ(names.Accept("docs"), Fault::kCaseTwin);
    EXPECT_EQ(names.Accept("CON"), Fault::kDeviceName);  // a fault of its own comes first
}

// In code page 932 the second byte of a character can have the value of a
// backslash, '|', '~' or a letter: none of them is that character. Runs
// where the active code page is 932 (Wine with a Japanese locale).
TEST(WindowsNameCheckTest, SecondBytesOfDoubleByteCharactersAreNeverTheirValue)
{
    if (!IsDBCSLeadByte(0x83))
        GTEST_SKIP() << "the active code page has no double-byte characters";
    const std::string po = "\x83\x7C";   // katakana po: '|' as its second byte
    const std::string mi = "\x83\x7E";   // katakana mi: '~'
    const std::string hyo = "\x95\x5C";  // "table": a backslash
    for (const std::string& name : {po + ".txt", mi + "1.txt", hyo + "CON", "dir/" + hyo + ".txt"})
        EXPECT_EQ(WindowsNameFaultOf(name), Fault::kNone) << name;
    EXPECT_EQ(WindowsNameFaultOf(po + "/CON"), Fault::kDeviceName);

    WindowsNameCheck names;
    EXPECT_EQ(names.Accept("\x83\x41.txt"), Fault::kNone);  // two characters whose second bytes
    EXPECT_EQ(names.Accept("\x83\x61.txt"), Fault::kNone);  // differ only as letters would in case
    EXPECT_EQ(names.Accept(po + "A.txt"), Fault::kNone);
    EXPECT_EQ(names.Accept(po + "a.TXT"), Fault::kCaseTwin);
}

}  // namespace
