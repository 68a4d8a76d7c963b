#include "update/PackageInstall.h"
#include "update/PackageValidation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>

#include "platform/win32.h"
#include "tests/extract/ArchiveFixture.h"

namespace {

namespace fs = std::filesystem;

TEST(ArchiveTypeTest, TheWholeUrlDecidesTheKind)
{
    const struct {
        const char* url;
        int kind;
    } cases[] = {
        {"http://updates.example/pkg/QLDownloader.7z", kArchive7z},
        {"http://updates.example/pkg/QLDownloader.zip", kArchiveZip},
        {"HTTP://UPDATES.EXAMPLE/PKG/QLDOWNLOADER.ZIP", kArchiveZip},
        {"http://updates.example/pkg/QLDownloader.cab", kArchiveUnknown},
        {"http://mirror7z.example/pkg/QLDownloader.zip", kArchive7z},  // "7z" in the host wins
        {"http://updates.example/pkg/data.gzip", kArchiveZip},
        {"7z.example/pkg/QLDownloader.zip", kArchiveZip},  // "7z" as the first characters does not count
        {"zip", kArchiveUnknown},
        {"a7Z", kArchive7z},
        {"", kArchiveUnknown},
        {nullptr, kArchiveUnknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetArchiveType(c.url), c.kind) << (c.url ? c.url : "null");
}

class PackageInstallTest : public archivetest::ArchiveFixture {};

TEST_F(PackageInstallTest, CreateFolderPathCreatesTheMissingLevels)
{
    fs::create_directories(Host("drive_c/base"));
    EXPECT_TRUE(CreateFolderPath("C:\\base\\one\\two\\"));
    EXPECT_TRUE(fs::is_directory(Host("drive_c/base/one/two")));
    EXPECT_TRUE(CreateFolderPath("C:\\base\\one\\two\\"));  // everything exists already

    // Only names that end with a backslash are folders to create.
    EXPECT_TRUE(CreateFolderPath("C:\\base\\three\\file"));
    EXPECT_TRUE(fs::is_directory(Host("drive_c/base/three")));
    EXPECT_FALSE(fs::exists(Host("drive_c/base/three/file")));

    WriteHostFile(Host("drive_c/base/blocked"), "a file in the way");
    EXPECT_FALSE(CreateFolderPath("C:\\base\\blocked\\inner\\"));
    EXPECT_FALSE(CreateFolderPath(""));
    EXPECT_FALSE(CreateFolderPath(nullptr));
}

TEST_F(PackageInstallTest, ExtractPackageMapsTheActionsResults)
{
    MakeTree({{"QuillmereDownLoaderNet/QLGridDownloader.exe", "new downloader"}});
    RunInTree("zip -q -r ../package.zip . && 7zz a -bd ../package.7z .");
    const std::string zip = ReadHostFile(Scratch() + "/package.zip");
    const std::string sevenZip = ReadHostFile(Scratch() + "/package.7z");
    const char* folder = kDestination;
    ASSERT_TRUE(CreateFolderPath(folder));

    EXPECT_EQ(ExtractPackage(kArchiveZip, zip.data(), static_cast<int64_t>(zip.size()), folder),
              kInstallSucceeded);
    EXPECT_EQ(ReadHostFile(Installed("QuillmereDownLoaderNet/QLGridDownloader.exe")), "new downloader");
    EXPECT_EQ(ExtractPackage(kArchive7z, sevenZip.data(), static_cast<int64_t>(sevenZip.size()), folder),
              kInstallSucceeded);

    EXPECT_EQ(ExtractPackage(kArchiveUnknown, zip.data(), static_cast<int64_t>(zip.size()), folder),
              kInstallFailed);
    EXPECT_EQ(ExtractPackage(kArchive7z, zip.data(), static_cast<int64_t>(zip.size()), folder),
              kInstallFailed);
    EXPECT_EQ(ExtractPackage(kArchiveZip, sevenZip.data(), static_cast<int64_t>(sevenZip.size()), folder),
              kInstallFailed);
    EXPECT_EQ(ExtractPackage(kArchiveZip, zip.data(), 0, folder), kInstallFailed);

    archivetest::FileHolder running("C:\\inst\\QuillmereDownLoaderNet\\QLGridDownloader.exe", GENERIC_READ,
                                    FILE_SHARE_READ);
    ASSERT_TRUE(running.Holding());
    EXPECT_EQ(ExtractPackage(kArchive7z, sevenZip.data(), static_cast<int64_t>(sevenZip.size()), folder),
              kInstallFileInUse);
    EXPECT_EQ(ExtractPackage(kArchiveZip, zip.data(), static_cast<int64_t>(zip.size()), folder),
              kInstallFailed);
}

class PublisherTest : public archivetest::ArchiveFixture {
protected:
    // Runs the publisher on a package in the scratch folder; its exit status,
    // with what it printed in output.
    int Publish(const std::string& package, const std::string& arguments, std::string& output)
    {
        const std::string program = testsupport::BinaryDir() + "/tools/publisher/publisher";
        const std::string printed = Scratch() + "/printed.txt";
        const std::string line = "cd '" + Scratch() + "' && '" + program + "' '" + package + "' " + arguments +
                                 " >'" + printed + "' 2>&1";
        const int status = std::system(line.c_str());
        output = ReadHostFile(printed);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST_F(PublisherTest, WritesAValidationFileAndManifestTheUpdaterAccepts)
{
    std::string noise(1200000, '\0');  // three chunks, barely compressible
    uint32_t state = 1;
    for (char& c : noise)
        c = static_cast<char>((state = state * 1103515245 + 12345) >> 16);
    MakeTree({{"QuillmereDownLoaderNet/QLGridDownloader.exe", noise}});
    RunInTree("zip -q -r ../package.zip .");

    std::string output;
    ASSERT_EQ(Publish("package.zip",
                      "--version '1, 0, 0, 2' --url 'http://127.0.0.1:40180/pkg/package.zip?a=1&b=<2>' "
                      "--validate-url http://127.0.0.1:40180/pkg/package.zip.md4 --json",
                      output),
              0)
        << output;
    EXPECT_NE(output.find("\"chunks\":3"), std::string::npos) << output;

    const std::string package = ReadHostFile(Scratch() + "/package.zip");
    const std::string list = ReadHostFile(Scratch() + "/package.zip.md4");
    EXPECT_EQ(list.size(), 16u * 4);
    EXPECT_TRUE(ValidatePackage(list.data(), static_cast<int32_t>(list.size()), package.data(),
                                static_cast<int64_t>(package.size())));
    const std::string manifest = ReadHostFile(Scratch() + "/QLDownloader_Update.xml");
    EXPECT_NE(manifest.find("<ver>1, 0, 0, 2</ver>"), std::string::npos) << manifest;
    EXPECT_NE(manifest.find("<url>http://127.0.0.1:40180/pkg/package.zip?a=1&amp;b=&lt;2&gt;</url>"),
              std::string::npos)
        << manifest;
    EXPECT_NE(manifest.find("<url-validate>http://127.0.0.1:40180/pkg/package.zip.md4</url-validate>"),
              std::string::npos)
        << manifest;
}

TEST_F(PublisherTest, RefusesWhatTheUpdaterCouldNotUse)
{
    MakeTree({{"file.txt", "content"}});
    RunInTree("zip -q ../package.zip file.txt && zip -q -P secret ../locked.zip file.txt");
    WriteHostFile(Scratch() + "/plain.txt", "not an archive");
    RunInTree("truncate -s 2G ../huge.zip");  // sparse: takes no room

    const std::string good = "--version 1.0 --url http://h/p.zip --validate-url http://h/p.md4";
    const struct {
        const char* package;
        std::string arguments;
        const char* because;
    } cases[] = {
        {"package.zip", "--version 1.0 --url http://h/p.7z --validate-url http://h/p.md4", "names a 7z archive"},
        {"package.zip", "--version 1.0 --url http://mirror7z/p.zip --validate-url http://h/p.md4", "names a 7z archive"},
        {"package.zip", "--version 1.0 --url http://h/p.cab --validate-url http://h/p.md4", "names no archive kind"},
        {"package.zip", "--version " + std::string(256, '1') + " --url http://h/p.zip --validate-url http://h/p.md4",
         "at most 255"},
        {"package.zip", "--version 1.0 --url https://h/p.zip --validate-url http://h/p.md4", "plain http://"},
        {"huge.zip", good, "below 2 GiB"},
        {"plain.txt", good, "neither a ZIP nor a 7z"},
        {"locked.zip", good, "trial extraction failed"},
    };
    for (const auto& c : cases) {
        std::string output;
        EXPECT_EQ(Publish(c.package, c.arguments, output), 1) << c.package << " " << c.arguments;
        EXPECT_NE(output.find(c.because), std::string::npos) << output;
    }
    EXPECT_FALSE(fs::exists(Scratch() + "/package.zip.md4"));
    EXPECT_FALSE(fs::exists(Scratch() + "/QLDownloader_Update.xml"));
}

}  // namespace
