#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/FileVersion.h"
#include "tests/app/AppFixture.h"
#include "tests/support/TestPaths.h"

namespace {

class FileVersionTest : public apptest::AppFixture {
protected:
    std::string Fixture(const std::string& name) { return testsupport::SourceDir() + "/tests/fixtures/pe/" + name; }

    void TearDown() override
    {
        apptest::AppFixture::TearDown();
        if (hadLocale_)
            setenv("LC_ALL", locale_.c_str(), 1);
        else
            unsetenv("LC_ALL");
    }

    void SetLocale(const char* locale) { setenv("LC_ALL", locale, 1); }

private:
    bool hadLocale_ = std::getenv("LC_ALL") != nullptr;
    std::string locale_ = hadLocale_ ? std::getenv("LC_ALL") : "";
};

TEST_F(FileVersionTest, ReadsTheStringTableTheTranslationListPointsAt)
{
    const struct {
        const char* file;
        const char* locale;
        bool found;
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
        SetLocale(c.locale);
        InstallFile("C:\\Program Files\\v.exe", Fixture(c.file));
        ByteString version = "unchanged";
        EXPECT_EQ(c.found, GetFileVersion("C:\\Program Files\\v.exe", version)) << c.file << " " << c.locale;
        if (c.found) {
            EXPECT_EQ(c.version, version) << c.file;
        }
    }
}

TEST_F(FileVersionTest, MissingEmptyAndDamagedFilesGiveNoVersion)
{
    ByteString version;
    EXPECT_FALSE(GetFileVersion("", version));
    EXPECT_FALSE(GetFileVersion("C:\\missing.exe", version));

    InstallFile("C:\\half.exe", Fixture("ko-i686.exe"));
    std::filesystem::resize_file(HostPath("C:\\half.exe"), 2048);
    EXPECT_FALSE(GetFileVersion("C:\\half.exe", version));
}

TEST_F(FileVersionTest, OwnVersionIsLeftUnchangedWhenTheProgramHasNone)
{
    // The test program itself carries no version block.
    ByteString version = "unchanged";
    GetOwnFileVersion(version);
    EXPECT_EQ("unchanged", version);
}

TEST_F(FileVersionTest, ReadsTheVersionStampedIntoTheDemoDownloader)
{
    InstallDownloader("D:\\Games\\QuillmereDownLoaderNet\\QLGridDownloader.exe");
    ByteString version;
    EXPECT_TRUE(GetFileVersion("D:\\Games\\QuillmereDownLoaderNet\\QLGridDownloader.exe", version));
    EXPECT_FALSE(version.empty());
}

}  // namespace
