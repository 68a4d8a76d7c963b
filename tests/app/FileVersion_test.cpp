/*
 * Checks which version text GetFileVersion finds in program files, and that GetOwnFileVersion
 * leaves its argument alone when there is none. The tests install fixtures or the demo downloader
 * on a drive of the prefix and pass the Windows path to the code under test. Where a file has
 * tables for several languages, the selected user locale decides the result.
 */
#include <filesystem>
#include <string>

#include "app/FileVersion.h"
#include "tests/app/AppFixture.h"
#include "tests/support/HostSystem.h"
#include "tests/support/TestPaths.h"

namespace {

class FileVersionTest : public apptest::AppFixture {
protected:
    // The tests install copies of these files, so cutting one short does not touch the fixture.
    std::string Fixture(const std::string& name) { return testsupport::SourceDir() + "/tests/fixtures/pe/" + name; }

    testsupport::UserLocale locale;
};

TEST_F(FileVersionTest, ReadsTheStringTableTheTranslationListPointsAt)
{
    const struct {
        const char* file;
        const char* locale;
        bool found;
        // Compared only when found is true.
        const char* version;
    } cases[] = {
        {"ko-i686.exe", "en_US.UTF-8", true, "1, 0, 0, 1"},
        {"ko-x86_64.exe", "ja_JP.UTF-8", true, "1, 0, 0, 1"},  // one pair: the user's language does not matter
        {"en-x86_64.exe", "ko_KR.UTF-8", true, "2.3.4.5"},
        {"two-i686.exe", "en_US.UTF-8", true, "3.0 en"},
        {"two-x86_64.exe", "ko_KR.UTF-8", true, "3.0 ko"},
        {"two-x86_64.exe", "ja_JP.UTF-8", false, ""},  // 041104B0: no such table, whatever the pairs say
        {"two-i686.exe", "C", true, "3.0 en"},
        {"none-i686.exe", "en_US.UTF-8", false, ""},
    };
    for (const auto& c : cases) {
        // On Windows the user's language is the machine's: the cases of
        // other languages cannot be made there.
        if (!locale.Select(c.locale))
            continue;
        // Every case uses the same destination; InstallFile overwrites it, so each one reads its
        // own fixture.
        const std::string path = InstallFile('c', "Program Files\\v.exe", Fixture(c.file));
        ByteString version = "unchanged";
        EXPECT_EQ(c.found, GetFileVersion(path, version)) << c.file << " " << c.locale;
        if (c.found) {
            EXPECT_EQ(c.version, version) << c.file;
        }
    }
}

TEST_F(FileVersionTest, MissingEmptyAndDamagedFilesGiveNoVersion)
{
    ByteString version;
    EXPECT_FALSE(GetFileVersion("", version));
    EXPECT_FALSE(GetFileVersion(prefix.DrivePath('c', "missing.exe"), version));

    const std::string half = InstallFile('c', "half.exe", Fixture("ko-i686.exe"));
    // Cut to 2048 bytes, the file still exists but is damaged, which is a different failure from
    // the missing file above.
    std::filesystem::resize_file(prefix.Drive('c') + "/half.exe", 2048);
    EXPECT_FALSE(GetFileVersion(half, version));
}

TEST_F(FileVersionTest, OwnVersionIsLeftUnchangedWhenTheProgramHasNone)
{
    // The test program itself carries no version block.
    ByteString version = "unchanged";
    // The result is not returned, so the untouched text is what shows that no version was found.
    GetOwnFileVersion(version);
    EXPECT_EQ("unchanged", version);
}

TEST_F(FileVersionTest, ReadsTheVersionStampedIntoTheDemoDownloader)
{
    const std::string path = InstallDownloader('d', "Games\\QuillmereDownLoaderNet\\QLGridDownloader.exe");
    ByteString version;
    EXPECT_TRUE(GetFileVersion(path, version));
    // Only presence is checked, so stamping another version does not break the test.
    EXPECT_FALSE(version.empty());
}

}  // namespace
