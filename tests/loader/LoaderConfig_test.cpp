/*
 * Checks the settings the loader starts from: the shared configuration, the splitting of a target
 * path, the rotating list of update URLs, and the two entry points that use them. StartLoader must
 * refuse when one required setting is missing, and StartUpdate must fill in the settings itself,
 * taking the base folder from the registry. The configuration and the URL list are shared by the
 * whole process, so whatever a test puts there stays until it is released.
 */
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "app/ShutdownLoader.h"
#include "loader/LoadLibThread.h"
#include "loader/LoaderConfig.h"
#include "platform/win32.h"
#include "tests/support/CodePage.h"
#include "tests/support/TestPrefix.h"

namespace {

class LoaderConfigTest : public ::testing::Test {
protected:
    // Runs even when a failed ASSERT leaves a test early, so the next test still starts with an
    // empty list and default settings.
    void TearDown() override
    {
        ReleaseUpdateUrlList();
        ReleaseLoaderConfig();
    }
};

TEST_F(LoaderConfigTest, ConfigurationStartsWithItsDefaultsAndIsFreshAfterRelease)
{
    LoaderConfig* config = GetLoaderConfig();
    EXPECT_EQ(config, GetLoaderConfig());
    EXPECT_EQ(3u, config->connectTimeout);
    EXPECT_EQ(5u, config->receiveTimeout);
    EXPECT_EQ(30000, config->loadTimeout);
    EXPECT_EQ(-1, config->unusedNumber1);
    EXPECT_EQ(0u, config->serverPort);
    // A value other than the default, so that the empty folder after the release proves the
    // configuration was made anew.
    config->installFolder = "C:\\X";
    ReleaseLoaderConfig();
    EXPECT_TRUE(GetLoaderConfig()->installFolder.empty());
}

TEST_F(LoaderConfigTest, SplitTargetPathCutsAtTheLastBackslash)
{
    const struct {
        const char* path;
        const char* folder;
        const char* file;
    } cases[] = {
        {"C:\\Quillmere\\QuillmereDownLoaderNet\\QLGridDownloader.exe", "C:\\Quillmere\\QuillmereDownLoaderNet",
         "QLGridDownloader.exe"},
        {"\\file.exe", "", "file.exe"},
        {"C:\\dir\\", "C:\\dir", ""},
        {"D:\\\xea\xb2\x8c\xec\x9e\x84\\a b.exe", "D:\\\xea\xb2\x8c\xec\x9e\x84", "a b.exe"},
        {"no-backslash.exe", "keep", "keep"},  // neither field changes
        {"", "keep", "keep"},
    };
    // Each case gets a local configuration preset to "keep", which tells a field set to empty, as
    // the file of "C:\dir\", from one left untouched.
    for (const auto& c : cases) {
        LoaderConfig config;
        config.installFolder = "keep";
        config.fileName = "keep";
        SplitTargetPath(c.path, &config);
        EXPECT_EQ(c.folder, config.installFolder) << c.path;
        EXPECT_EQ(c.file, config.fileName) << c.path;
    }
}

TEST_F(LoaderConfigTest, SplitTargetPathStepsOverShiftJisCharacters)
{
    // Has to be in force before the split. In this code page 0x5C can be the second byte of a
    // character; a plain byte search from the end would cut there and give the folder "D:\x\" plus
    // a stray 0x95, and an empty file name.
    QL_USE_CODE_PAGE(shiftJis, 932);
    LoaderConfig config;
    SplitTargetPath("D:\\x\\\x95\x5c", &config);  // 表 is 0x95 0x5C
    EXPECT_EQ("D:\\x", config.installFolder);
    EXPECT_EQ("\x95\x5c", config.fileName);
}

TEST_F(LoaderConfigTest, NextUrlRotatesOneCursorAcrossAllReaders)
{
    // Reading an empty list gives an empty string and must not move the cursor: A still comes
    // first once URLs are added.
    EXPECT_EQ("", GetUpdateUrlList()->NextUrl());
    EXPECT_EQ("", GetUpdateUrlList()->NextUrl());

    AddUrl("A");
    AddUrl("B");
    std::vector<std::string> reads;
    for (int i = 0; i < 5; ++i)
        reads.push_back(GetUpdateUrlList()->NextUrl());
    EXPECT_EQ((std::vector<std::string>{"A", "B", "A", "B", "A"}), reads);

    AddUrl("A");  // no duplicate check
    EXPECT_EQ(3, GetUpdateUrlList()->Count());
    reads.clear();
    for (int i = 0; i < 4; ++i)
        reads.push_back(GetUpdateUrlList()->NextUrl());
    // Five reads of two URLs left the cursor on the second. Adding a third does not reset it, so
    // reading goes on with B, then the new A, and wraps to the first A.
    EXPECT_EQ((std::vector<std::string>{"B", "A", "A", "B"}), reads);
}

TEST_F(LoaderConfigTest, StartLoaderRefusesAnIncompleteConfiguration)
{
    const struct {
        const char* what;
        const char* folder;
        const char* file;
        bool url;
        const char* address;
        uint32_t port;
        bool started;
    } cases[] = {
        {"no folder", "", "f.exe", true, "127.0.0.1", 40131, false},
        {"no file", "C:\\D", "", true, "127.0.0.1", 40131, false},
        {"no URL", "C:\\D", "f.exe", false, "127.0.0.1", 40131, false},
        {"no report address", "C:\\D", "f.exe", true, "", 40131, false},
        {"no report port", "C:\\D", "f.exe", true, "127.0.0.1", 0, false},
    };
    for (const auto& c : cases) {
        LoaderConfig* config = GetLoaderConfig();
        config->installFolder = c.folder;
        config->fileName = c.file;
        config->serverAddress = c.address;
        config->serverPort = c.port;
        if (c.url)
            AddUrl("http://host/x.xml");
        EXPECT_EQ(c.started, StartLoader(nullptr)) << c.what;
        // Without this, the URL added for an earlier case would still be listed in the "no URL"
        // case, which would then not test what it says.
        ReleaseUpdateUrlList();
        ReleaseLoaderConfig();
    }
}

TEST_F(LoaderConfigTest, StartUpdateFillsTheConfigurationAndTheUrlList)
{
    testsupport::ScopedPrefix prefix("start-update");
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SoftWare\\Quillmere", 0, nullptr, 0,
                                             KEY_WRITE | KEY_WOW64_32KEY, nullptr, &key, nullptr));
    const char path[] = "D:\\Games";
    // path is an array, so sizeof counts the terminating null that REG_SZ data should include;
    // with a pointer it would give the pointer's size.
    RegSetValueExA(key, "DefaultPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(path), sizeof path);
    RegCloseKey(key);

    EXPECT_TRUE(StartUpdate(nullptr));
    const LoaderConfig* config = GetLoaderConfig();
    EXPECT_EQ("D:\\Games\\QuillmereDownLoaderNet", config->installFolder);
    EXPECT_EQ("QLGridDownloader.exe", config->fileName);
    EXPECT_EQ(QL_REPORT_ADDRESS, config->serverAddress);
    EXPECT_EQ(40131u, config->serverPort);
    ASSERT_EQ(1, GetUpdateUrlList()->Count());
    EXPECT_EQ("http://" QL_UPDATE_HOST "/qlgrid/QLDownloader/QLDownloader_Update.xml", GetUpdateUrlList()->NextUrl());
    // The start succeeded, so the loader is shut down here, before the prefix goes out of scope
    // and TearDown releases the list and the configuration.
    ShutdownLoader();
}

}  // namespace
