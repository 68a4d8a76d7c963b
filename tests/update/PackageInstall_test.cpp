#include "update/PackageInstall.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/win32.h"
#include "tests/extract/ArchiveFixture.h"
#include "tests/support/CodePage.h"
#include "update/ReleaseRecord.h"

namespace {

namespace fs = std::filesystem;

// The text is searched without regard to case, "7z" before "zip", and a match at the very first
// character is not counted. So "a7Z" is a 7z archive while "zip" alone is unknown, and "data.gzip"
// passes as a ZIP because it contains "zip".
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
    // The message needs the replacement text because streaming a null character pointer is
    // undefined.
    for (const auto& c : cases)
        EXPECT_EQ(GetArchiveType(c.url), c.kind) << (c.url ? c.url : "null");
}

TEST(ArchiveTypeTest, OnlyTheFirstBytesDecideWhatAPackageIs)
{
    const struct {
        std::string bytes;
        int kind;
    } cases[] = {
        {std::string("7z\xBC\xAF\x27\x1C\0\x04", 8), kArchive7z},
        {"PK\x03\x04\x14\0", kArchiveZip},
        {"PK\x05\x06", kArchiveUnknown},                      // an end record alone is not a ZIP to install
        {"MZ\x90\0PK\x03\x04", kArchiveUnknown},               // bytes in front of a ZIP
        {std::string("7z\xBC\xAF\x27", 5), kArchiveUnknown},  // a signature cut short
        {"PK\x03", kArchiveUnknown},
        {"", kArchiveUnknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetContentArchiveType(c.bytes.data(), static_cast<int64_t>(c.bytes.size())), c.kind) << c.bytes;
    EXPECT_EQ(GetContentArchiveType(nullptr, 6), kArchiveUnknown);
}

class PackageInstallTest : public archivetest::ArchiveFixture {};

TEST_F(PackageInstallTest, CreateFolderPathCreatesTheMissingLevels)
{
    fs::create_directories(Host("drive_c/base"));
    // Only base exists, so two levels have to be made in one call.
    const std::string levels = prefix.DrivePath('c', "base\\one\\two\\");
    EXPECT_TRUE(CreateFolderPath(levels.c_str()));
    EXPECT_TRUE(fs::is_directory(Host("drive_c/base/one/two")));
    EXPECT_TRUE(CreateFolderPath(levels.c_str()));  // everything exists already

    // Only names that end with a backslash are folders to create.
    EXPECT_TRUE(CreateFolderPath(prefix.DrivePath('c', "base\\three\\file").c_str()));
    EXPECT_TRUE(fs::is_directory(Host("drive_c/base/three")));
    EXPECT_FALSE(fs::exists(Host("drive_c/base/three/file")));

    // A plain file with the name of a needed folder makes the call fail, as do an empty and a null
    // path.
    WriteHostFile(Host("drive_c/base/blocked"), "a file in the way");
    EXPECT_FALSE(CreateFolderPath(prefix.DrivePath('c', "base\\blocked\\inner\\").c_str()));
    EXPECT_FALSE(CreateFolderPath(""));
    EXPECT_FALSE(CreateFolderPath(nullptr));
}

TEST_F(PackageInstallTest, CreateFolderPathStepsOverDoubleByteCharacters)
{
    QL_USE_CODE_PAGE(shiftJis, 932);
    // 表 is 0x95 0x5C, 能 0x94 0x5C: the second bytes are no backslashes.
    EXPECT_TRUE(CreateFolderPath(Target("\x95\x5c\\\x94\x5c\\").c_str()));
    const archivetest::Tree expected = {{"\x95\x5c", "/"}, {"\x95\x5c\\\x94\x5c", "/"}};
    EXPECT_EQ(archivetest::TreeOf(destination), expected);
    EXPECT_TRUE(WrittenOutsideDestination().empty());
}

// The whole install (staging, the swap's checks of its paths, the swap) in
// a double-byte code page, with names whose second bytes are 0x5C.
TEST_F(PackageInstallTest, ExtractPackageInstallsNamesWhoseSecondByteIsABackslash)
{
    QL_USE_CODE_PAGE(shiftJis, 932);
    const std::string package = Archive("japanese.7z");
    ASSERT_TRUE(CreateFolderPath(destination.c_str()));
    EXPECT_EQ(ExtractPackage(kArchive7z, package.data(), static_cast<int64_t>(package.size()), destination.c_str()),
              kInstallSucceeded);
    const archivetest::Tree expected = {{"\x95\x5c", "/"}, {"\x95\x5c\\\x94\x5c.txt", "ja"}, {"top.txt", "top"}};
    EXPECT_EQ(archivetest::TreeOf(destination), expected);
}

TEST_F(PackageInstallTest, ExtractPackageMapsTheActionsResults)
{
    // Both hold QuillmereDownLoaderNet/QLGridDownloader.exe.
    const std::string zip = Archive("package.zip");
    const std::string sevenZip = Archive("package.7z");
    const char* folder = destination.c_str();
    // The destination has to exist before the first extraction; without it the results below would
    // say nothing about the mapping.
    ASSERT_TRUE(CreateFolderPath(folder));

    EXPECT_EQ(ExtractPackage(kArchiveZip, zip.data(), static_cast<int64_t>(zip.size()), folder),
              kInstallSucceeded);
    EXPECT_EQ(ReadHostFile(Installed("QuillmereDownLoaderNet/QLGridDownloader.exe")), "new downloader");
    // Unpacks over the files the ZIP has just installed, so this also shows that existing files
    // are replaced.
    EXPECT_EQ(ExtractPackage(kArchive7z, sevenZip.data(), static_cast<int64_t>(sevenZip.size()), folder),
              kInstallSucceeded);

    EXPECT_EQ(ExtractPackage(kArchiveUnknown, zip.data(), static_cast<int64_t>(zip.size()), folder),
              kInstallFailed);
    // The data is not used to correct the kind: ZIP bytes given as 7z fail, and so do 7z bytes
    // given as ZIP.
    EXPECT_EQ(ExtractPackage(kArchive7z, zip.data(), static_cast<int64_t>(zip.size()), folder),
              kInstallFailed);
    EXPECT_EQ(ExtractPackage(kArchiveZip, sevenZip.data(), static_cast<int64_t>(sevenZip.size()), folder),
              kInstallFailed);
    EXPECT_EQ(ExtractPackage(kArchiveZip, zip.data(), 0, folder), kInstallFailed);

    // Holds the installed program open and shares it for reading only, so it cannot be opened for
    // writing. The 7z path reports this as file in use, while the ZIP path reports a plain
    // failure; a caller can tell the two apart only for 7z.
    archivetest::FileHolder running(Target("QuillmereDownLoaderNet\\QLGridDownloader.exe"), GENERIC_READ,
                                    FILE_SHARE_READ);
    ASSERT_TRUE(running.Holding());
    EXPECT_EQ(ExtractPackage(kArchive7z, sevenZip.data(), static_cast<int64_t>(sevenZip.size()), folder),
              kInstallFileInUse);
    EXPECT_EQ(ExtractPackage(kArchiveZip, zip.data(), static_cast<int64_t>(zip.size()), folder),
              kInstallFailed);
}

// The ZIP reader finds its archive from the end, behind whatever lies in
// front of it, and a 7z archive can hold a stored ZIP: a package whose first
// bytes are not the kind asked for is refused, and nothing of it is written.
TEST_F(PackageInstallTest, ExtractPackageRefusesBytesOfAnotherKind)
{
    const std::string zip = Archive("package.zip");
    const char* folder = destination.c_str();
    ASSERT_TRUE(CreateFolderPath(folder));
    for (const std::string& prefixed : {"not a ZIP" + zip, Archive("package.7z") + zip}) {
        EXPECT_EQ(ExtractPackage(kArchiveZip, prefixed.data(), static_cast<int64_t>(prefixed.size()), folder),
                  kInstallFailed);
        EXPECT_TRUE(fs::is_empty(prefix.Drive('c') + "/inst"));
    }
}

// The record of the installed release goes in with the package's files, or
// not at all: a swap that fails keeps the record it found.
TEST_F(PackageInstallTest, ExtractPackageInstallsTheReleaseRecordWithThePackage)
{
    const std::string sevenZip = Archive("package.7z");
    const char* folder = destination.c_str();
    const std::string record = Installed(kReleaseRecordName);
    ASSERT_TRUE(CreateFolderPath(folder));
    EXPECT_EQ(ExtractPackage(kArchive7z, sevenZip.data(), static_cast<int64_t>(sevenZip.size()), folder),
              kInstallSucceeded);
    EXPECT_FALSE(fs::exists(record)) << "an install without a release number wrote a record";

    EXPECT_EQ(ExtractPackage(kArchive7z, sevenZip.data(), static_cast<int64_t>(sevenZip.size()), folder, nullptr, 7),
              kInstallSucceeded);
    EXPECT_EQ(ReadHostFile(record), "7\n");

    archivetest::FileHolder running(Target("QuillmereDownLoaderNet\\QLGridDownloader.exe"), GENERIC_READ,
                                    FILE_SHARE_READ);
    ASSERT_TRUE(running.Holding());
    EXPECT_EQ(ExtractPackage(kArchive7z, sevenZip.data(), static_cast<int64_t>(sevenZip.size()), folder, nullptr, 9),
              kInstallFileInUse);
    EXPECT_EQ(ReadHostFile(record), "7\n");
}

}  // namespace
