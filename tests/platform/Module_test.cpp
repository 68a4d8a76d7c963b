/*
 * Checks the calls that tell a program about its surroundings: its own path, the system and
 * current folders, the user's language, file access and the error mode. Expected paths are built
 * from the host's own answers with platform::ToWindowsPath. Tests that change the locale or the
 * error mode put the old value back.
 */
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "platform/posix/Paths.h"
#include "platform/win32.h"
#include "tests/support/TestPrefix.h"

namespace {

TEST(ModuleTest, OwnFileNameIsTheHostPathAsAZPath)
{
    const std::string expected = platform::ToWindowsPath(std::filesystem::read_symlink("/proc/self/exe").string());
    char buffer[MAX_PATH] = {};
    EXPECT_EQ(expected.size(), GetModuleFileNameA(nullptr, buffer, sizeof buffer));
    EXPECT_EQ(expected, buffer);
    EXPECT_EQ('Z', buffer[0]);

    char small[8];
    // A buffer too small for the path gets 7 characters and a terminator, and the call returns the
    // buffer size, 8, not the length needed.
    EXPECT_EQ(8u, GetModuleFileNameA(GetModuleHandleA(nullptr), small, sizeof small));
    EXPECT_EQ(expected.substr(0, 7), small) << "truncated and terminated";
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
}

TEST(ModuleTest, DirectoryQueriesReturnLengthOrTheSizeNeeded)
{
    char buffer[MAX_PATH] = {};
    EXPECT_EQ(19u, GetSystemDirectoryA(buffer, sizeof buffer));
    EXPECT_STREQ("C:\\Windows\\system32", buffer);
    // The path has 19 characters, so a buffer of 19 lacks room for the terminator. The result is
    // then the size needed, 20, while success returns the length without the terminator.
    char small[19];
    EXPECT_EQ(20u, GetSystemDirectoryA(small, sizeof small));

    const std::string cwd = platform::ToWindowsPath(std::filesystem::current_path().string());
    EXPECT_EQ(cwd.size() + 1, GetCurrentDirectoryA(0, nullptr));
    EXPECT_EQ(cwd.size(), GetCurrentDirectoryA(sizeof buffer, buffer));
    EXPECT_EQ(cwd, buffer);
}

TEST(ModuleTest, UserLanguageFollowsTheLocale)
{
    // LC_ALL overrides the other locale variables, so setting it alone decides each case. The old
    // value is copied before setenv can invalidate the pointer.
    const char* saved = std::getenv("LC_ALL");
    const std::string previous = saved ? saved : "";
    const struct {
        const char* locale;
        LANGID language;
    } cases[] = {
        {"en_US.UTF-8", 0x0409}, {"en_GB.UTF-8", 0x0809}, {"ko_KR.UTF-8", 0x0412}, {"ja_JP.eucJP", 0x0411},
        {"zh_CN.UTF-8", 0x0804}, {"zh_TW.UTF-8", 0x0404}, {"de_DE@euro", 0x0407},  {"fr_FR", 0x040C},
        {"es_ES.UTF-8", 0x0C0A}, {"ru_RU.UTF-8", 0x0419}, {"C", 0x0409},           {"POSIX", 0x0409},
        {"C.UTF-8", 0x0409},     {"de_AT.UTF-8", 0x0407}, {"xx_YY", 0x0409},
    };
    for (const auto& c : cases) {
        setenv("LC_ALL", c.locale, 1);
        EXPECT_EQ(c.language, GetUserDefaultLangID()) << c.locale;
    }
    if (saved)
        setenv("LC_ALL", previous.c_str(), 1);
    else
        unsetenv("LC_ALL");
}

TEST(ModuleTest, AccessTestsTheMappedPath)
{
    testsupport::ScopedPrefix prefix("access");
    std::filesystem::create_directories(prefix.Drive('d') + "/Games");
    std::ofstream(prefix.Drive('d') + "/Games/a b.exe") << "x";
    // Mode 0 asks only whether the file exists.
    EXPECT_EQ(0, _access("D:\\Games\\a b.exe", 0));
    EXPECT_EQ(0, _access("D:\\Games\\..\\Games\\a b.exe", 0));
    EXPECT_EQ(-1, _access("D:\\Games\\missing.exe", 0));
    EXPECT_EQ(-1, _access("E:\\Games\\a b.exe", 0));
}

TEST(ModuleTest, ErrorModeReturnsThePreviousMode)
{
    const UINT before = SetErrorMode(SEM_NOGPFAULTERRORBOX);
    // The second call both reads the mode just set and restores the earlier one.
    EXPECT_EQ(static_cast<UINT>(SEM_NOGPFAULTERRORBOX), SetErrorMode(before));
}

}  // namespace
