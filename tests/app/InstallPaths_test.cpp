#include <memory>
#include <string>

#include "app/InstallPaths.h"
#include "app/PathGetters.h"
#include "loader/LoaderConfig.h"
#include "tests/app/AppFixture.h"
#include "tests/support/CodePage.h"
#include "tests/support/HostSystem.h"

namespace {

using InstallPathsTest = apptest::AppFixture;

// The fallback is used when the value is missing, is not text, or needs more than 260 bytes with
// its terminator. Any other text is taken as it stands and the rest is appended after one
// backslash: a trailing backslash therefore gives two in a row, and an empty value gives a path
// that starts with a backslash.
TEST_F(InstallPathsTest, DownloaderPathFollowsDefaultPathOrFallsBackToTheSystemDrive)
{
    const std::string fallback = "C:\\Quillmere\\QuillmereDownLoaderNet\\QLGridDownloader.exe";
    const std::string fits(259, 'p');  // 260 bytes with the terminator
    const struct {
        const char* what;
        DWORD type;
        // The stored length matters, so terminators are explicit: "D:\Games" has 8 characters and
        // is stored as 9 bytes.
        std::string bytes;  // as stored; nullptr-like "missing" when type is REG_NONE
        std::string expected;
    } cases[] = {
        {"plain", REG_SZ, std::string("D:\\Games", 9), "D:\\Games\\QuillmereDownLoaderNet\\QLGridDownloader.exe"},
        {"trailing backslash", REG_SZ, std::string("D:\\Games\\", 10),
         "D:\\Games\\\\QuillmereDownLoaderNet\\QLGridDownloader.exe"},
        {"empty", REG_SZ, std::string("", 1), "\\QuillmereDownLoaderNet\\QLGridDownloader.exe"},
        {"stored without terminator", REG_SZ, "E:\\X", "E:\\X\\QuillmereDownLoaderNet\\QLGridDownloader.exe"},
        {"259 characters", REG_SZ, fits + '\0', fits + "\\QuillmereDownLoaderNet\\QLGridDownloader.exe"},
        {"260 characters", REG_SZ, std::string(260, 'p') + '\0', fallback},
        {"260 bytes without terminator", REG_SZ, std::string(260, 'p'), fallback},
        {"a number", REG_DWORD, std::string("\x01\x00\x00\x00", 4), fallback},
        {"binary", REG_BINARY, std::string(260, 'b'), fallback},
        {"missing", REG_NONE, "", fallback},
        {"expandable", REG_EXPAND_SZ, std::string("%QL_TEST_DRIVE%\\Games") + '\0',
         "D:\\Games\\QuillmereDownLoaderNet\\QLGridDownloader.exe"},
        {"expandable, name not set", REG_EXPAND_SZ, std::string("%QL_TEST_UNSET%\\X") + '\0',
         "%QL_TEST_UNSET%\\X\\QuillmereDownLoaderNet\\QLGridDownloader.exe"},
        {"expandable, 260 bytes without terminator", REG_EXPAND_SZ, std::string(260, 'p'), fallback},
        {"expandable, 259 characters once expanded", REG_EXPAND_SZ, std::string("%QL_TEST_LONG%x") + '\0',
         std::string(258, 'l') + "x\\QuillmereDownLoaderNet\\QLGridDownloader.exe"},
        {"expandable, 260 characters once expanded", REG_EXPAND_SZ, std::string("%QL_TEST_LONG%xy") + '\0',
         fallback},
    };
    testsupport::SetEnvironment("QL_TEST_DRIVE", "D:");
    // For expandable values the limit applies to the expanded text. With 258 characters here,
    // adding "x" makes 259, which fits with its terminator; adding "xy" makes 260, which does not.
    testsupport::SetEnvironment("QL_TEST_LONG", std::string(258, 'l'));
    // Removed in case the environment already has it; an unknown name must stay in the path as
    // written.
    testsupport::UnsetEnvironment("QL_TEST_UNSET");
    for (const auto& c : cases) {
        // Each case gets a prefix of its own, named by its index, so that the "missing" case does
        // not find a value written by an earlier one.
        testsupport::ScopedPrefix fresh(std::string("paths-") + std::to_string(&c - cases));
        // REG_NONE marks the case in which no value is written at all.
        if (c.type != REG_NONE)
            WriteDefaultPath(c.type, c.bytes);
        EXPECT_EQ(c.expected, GetDownloaderPath()) << c.what;
    }
    testsupport::UnsetEnvironment("QL_TEST_DRIVE");
    testsupport::UnsetEnvironment("QL_TEST_LONG");
}

TEST_F(InstallPathsTest, ReadDefaultPathEmptiesTheBufferWhenTheValueDoesNotFit)
{
    WriteDefaultPath(std::string(300, 'p'));
    char buffer[MAX_PATH];
    // Filled with other characters so that a terminator at the start can only have been put there
    // by ReadDefaultPath.
    std::fill(buffer, buffer + MAX_PATH, 'x');
    EXPECT_FALSE(ReadDefaultPath(buffer));
    EXPECT_EQ('\0', buffer[0]);
}

// For these kinds the base folder and the folder are the same text, ending in a backslash, and the
// file path is that text plus a file name. Kind 3 differs in using the Glb folder.
TEST_F(InstallPathsTest, GettersOfKindsZeroToThreeBuildOnTheInstallRoot)
{
    WriteDefaultPath("D:\\Games");
    const struct {
        int32_t kind;
        const char* folder;
        const char* file;
    } cases[] = {
        {0, "D:\\Games\\QuillmereDownLoaderNet\\", "D:\\Games\\QuillmereDownLoaderNet\\GridDownloadLib.dll"},
        {1, "D:\\Games\\QuillmereDownLoaderNet\\", "D:\\Games\\QuillmereDownLoaderNet\\QLGridDownloader.exe"},
        {2, "D:\\Games\\QuillmereDownLoaderNet\\", "D:\\Games\\QuillmereDownLoaderNet\\ZAVGridDownloader.exe"},
        {3, "D:\\Games\\QuillmereDownLoaderGlb\\", "D:\\Games\\QuillmereDownLoaderGlb\\GridDownloadLibGlb.dll"},
    };
    for (const auto& c : cases) {
        // The caller owns the getter, so unique_ptr deletes it.
        std::unique_ptr<CGetPathEx> getter(CreatePathGetter(c.kind));
        ASSERT_TRUE(getter) << c.kind;
        // Old text in all three shows that these getters replace what they are given.
        ByteString base = "old", folder = "old", file = "old";
        getter->GetBaseFolder(base);
        getter->GetFolder(folder);
        getter->GetFilePath(file);
        EXPECT_EQ(c.folder, base) << c.kind;
        EXPECT_EQ(c.folder, folder) << c.kind;
        EXPECT_EQ(c.file, file) << c.kind;
    }
    // Kinds run from 0 to 4, the last being tested below; a number on either side gives null.
    EXPECT_EQ(nullptr, CreatePathGetter(5));
    EXPECT_EQ(nullptr, CreatePathGetter(-1));
}

TEST_F(InstallPathsTest, PresetGetterTellsABackslashFromASecondByte)
{
    QL_USE_CODE_PAGE(shiftJis, 932);
    LoaderConfig* config = GetLoaderConfig();
    config->installFolder = "C:\\\x95\x5c";  // C:\表, whose last byte is 0x5C
    config->fileName = "a.exe";
    std::unique_ptr<CGetPathEx> getter(CreatePathGetter(4));
    ByteString base, file;
    getter->GetBaseFolder(base);
    getter->GetFilePath(file);
    EXPECT_EQ("C:\\\x95\x5c\\", base);
    EXPECT_EQ("C:\\\x95\x5c\\a.exe", file);
    ReleaseLoaderConfig();
}

// Kind 4 treats the caller's text as a default. A configured folder replaces it, an empty one
// leaves it, and a missing trailing backslash is added. The file path changes only if there is
// both a folder and a file name: an empty folder with "a.exe" and the text C:\Keep gives
// C:\Keep\a.exe, but without caller text it stays empty.
TEST_F(InstallPathsTest, PresetGetterReadsTheLoaderConfiguration)
{
    const struct {
        const char* installFolder;
        const char* fileName;
        const char* callerText;
        const char* base;
        const char* file;
    } cases[] = {
        {"C:\\X", "a.exe", "", "C:\\X\\", "C:\\X\\a.exe"},
        {"C:\\X\\", "a.exe", "", "C:\\X\\", "C:\\X\\a.exe"},
        {"", "", "", "", ""},
        {"", "a.exe", "", "", ""},                    // no file name on an empty folder
        {"", "a.exe", "C:\\Keep", "C:\\Keep\\", "C:\\Keep\\a.exe"},  // the caller's text stays as the folder
        {"C:\\X", "", "C:\\Keep", "C:\\X\\", "C:\\Keep"},           // no file name: left as it was
    };
    for (const auto& c : cases) {
        // Fetched anew for each case, since the previous one ended by releasing the configuration.
        LoaderConfig* config = GetLoaderConfig();
        config->installFolder = c.installFolder;
        config->fileName = c.fileName;
        std::unique_ptr<CGetPathEx> getter(CreatePathGetter(4));
        // Each call gets its own copy of the caller's text, so one result does not feed into the
        // next.
        ByteString base = c.callerText, folder = c.callerText, file = c.callerText;
        getter->GetBaseFolder(base);
        getter->GetFolder(folder);
        getter->GetFilePath(file);
        const std::string label = std::string(c.installFolder) + "|" + c.fileName + "|" + c.callerText;
        EXPECT_EQ(c.base, base) << label;
        EXPECT_EQ(c.base, folder) << label;
        EXPECT_EQ(c.file, file) << label;
        // Keeps this case's folder and file name from reaching the next case or another test.
        ReleaseLoaderConfig();
    }
}

}  // namespace
