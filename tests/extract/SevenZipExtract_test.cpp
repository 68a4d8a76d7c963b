#include <zlib.h>

#include <random>

#include "extract/SevenZipExtractAction.h"
#include "tests/extract/ArchiveFixture.h"

namespace {

using archivetest::ArchiveFixture;
using archivetest::FileHolder;
namespace fs = std::filesystem;

class SevenZipExtractTest : public ArchiveFixture {
protected:
    int32_t Extract(const std::string& archive) { return ExtractTo(archive, destination.c_str()); }
    static int32_t ExtractTo(const std::string& archive, const char* folder)
    {
        C7ZipExtractAction action;
        return action.Extract(archive.data(), static_cast<int64_t>(archive.size()), folder);
    }

    static std::string Lines(int count)
    {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += "line " + std::to_string(i) + "\n";
        return text;
    }

    // What tree.7z holds beside an empty folder: small items are written
    // whole, items of several MiB block by block.
    const std::vector<std::pair<std::string, std::string>> kTree = {
        {"top.txt", "top"},
        {"a/one.txt", "one"},
        {"a/b/two.txt", "two"},
        {"a/b/c/three.bin", Lines(150000)},
        {"\xc3\xbc.txt", "utf-8 name"},
    };
};

TEST_F(SevenZipExtractTest, WritesFilesAtAnyDepthAndSkipsFolderItems)
{
    WriteHostFile(Installed("top.txt"), "an older and longer top");
    ASSERT_EQ(Extract(Archive("tree.7z")), kExtractSucceeded);
    for (const auto& [name, content] : kTree)
        EXPECT_EQ(ReadHostFile(Installed(name)), content) << name;
    // Folders come into being only through the files in them.
    EXPECT_FALSE(fs::exists(Installed("empty-folder")));
    EXPECT_TRUE(WrittenOutsideDestination().empty());
}

TEST_F(SevenZipExtractTest, TargetsInUseAreSkippedAndEveryOtherFileWritten)
{
    WriteHostFile(Installed("a/b/two.txt"), "running");
    WriteHostFile(Installed("a/b/c/three.bin"), "loaded");
    FileHolder small(Target("a\\b\\two.txt"), GENERIC_READ, FILE_SHARE_READ);
    FileHolder large(Target("a\\b\\c\\three.bin"), GENERIC_READ, FILE_SHARE_READ);
    ASSERT_TRUE(small.Holding());
    ASSERT_TRUE(large.Holding());

    EXPECT_EQ(Extract(Archive("tree.7z")), kExtractFileInUse);
    EXPECT_EQ(ReadHostFile(Installed("a/b/two.txt")), "running");
    EXPECT_EQ(ReadHostFile(Installed("a/b/c/three.bin")), "loaded");
    for (const auto& [name, content] : kTree) {
        if (name != "a/b/two.txt" && name != "a/b/c/three.bin") {
            EXPECT_EQ(ReadHostFile(Installed(name)), content) << name;
        }
    }
}

TEST_F(SevenZipExtractTest, ReadOnlyTargetStopsTheWalk)
{
    if (testsupport::RunningUnderWine() && !ReadOnlyIsEnforced())
        GTEST_SKIP() << "Wine run as root lets a read-only file be opened for writing; Windows refuses";
    WriteHostFile(Installed("2.txt"), "locked");
    ASSERT_TRUE(SetFileAttributesA(Target("2.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    // 1.txt, 2.txt and 3.txt, stored in name order.
    EXPECT_EQ(Extract(Archive("ordered.7z")), kExtractFailed);
    EXPECT_EQ(ReadHostFile(Installed("1.txt")), "one");
    EXPECT_EQ(ReadHostFile(Installed("2.txt")), "locked");
    EXPECT_FALSE(fs::exists(Installed("3.txt")));
}

TEST_F(SevenZipExtractTest, NamesNeverLeadOutOfTheDestinationAndLinksStayFiles)
{
    fs::create_directories(Installed(""));  // the installer creates the folder first
    ASSERT_EQ(Extract(Archive("escaping.7z")), kExtractSucceeded);
    EXPECT_EQ(ReadHostFile(Installed("up.txt")), "one");             // ../../up.txt
    EXPECT_EQ(ReadHostFile(Installed("abs/rooted.txt")), "two");     // /abs/rooted.txt
    EXPECT_EQ(ReadHostFile(Installed("Windows/drive.txt")), "three");  // C:\Windows\drive.txt
    EXPECT_EQ(ReadHostFile(Installed("middle.txt")), "four");        // a/../../middle.txt
    EXPECT_EQ(ReadHostFile(Installed("back.txt")), "five");          // ..\..\back.txt
    EXPECT_EQ(ReadHostFile(Installed("mixed.txt")), "six");          // x/y\..\..\..\mixed.txt
    EXPECT_FALSE(fs::is_symlink(Installed("link")));
    EXPECT_EQ(ReadHostFile(Installed("link")), "/etc/passwd");
    EXPECT_EQ(WrittenOutsideDestination(), std::vector<std::string>{});

    EXPECT_EQ(Extract(Archive("dotdot.7z")), kExtractFailed);     // an item named ".."
    EXPECT_EQ(Extract(Archive("long-name.7z")), kExtractFailed);  // a name of 260 characters
    EXPECT_EQ(WrittenOutsideDestination(), std::vector<std::string>{});
}

// A start header that announces a next header of 2^62 bytes, with a
// matching CRC.
std::string WithHugeHeaderSize(std::string archive)
{
    for (int i = 0; i < 8; ++i)
        archive[20 + i] = static_cast<char>(i == 7 ? 0x40 : 0);
    const uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(archive.data() + 12), 20));
    for (int i = 0; i < 4; ++i)
        archive[8 + i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
    return archive;
}

TEST_F(SevenZipExtractTest, BadArgumentsAndBrokenArchives)
{
    const std::string good = Archive("good.7z");  // big.bin and small.txt
    std::string corruptData = good;
    corruptData[40] ^= 0x55;  // inside the packed stream, which starts at byte 32
    std::mt19937 random(7);
    std::string noise(4096, '\0');
    for (char& c : noise)
        c = static_cast<char>(random());

    struct Case {
        const char* what;
        std::string archive;
        int32_t result;
    };
    const Case cases[] = {
        {"random bytes", noise, kExtractOpenFailed},
        {"a ZIP archive", Archive("not-7z.zip"), kExtractOpenFailed},
        {"cut before its header", good.substr(0, good.size() / 2), kExtractOpenFailed},
        {"huge header size", WithHugeHeaderSize(Archive("encrypted-header.7z")), kExtractOpenFailed},
        {"encrypted header", Archive("encrypted-header.7z"), kExtractOpenFailed},
        {"corrupt data", corruptData, kExtractFailed},
        {"encrypted data", Archive("encrypted-data.7z"), kExtractFailed},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Extract(c.archive), c.result) << c.what;

    C7ZipExtractAction action;
    EXPECT_EQ(action.Extract(nullptr, 10, destination.c_str()), kExtractBadArguments);
    EXPECT_EQ(action.Extract(good.data(), 0, destination.c_str()), kExtractBadArguments);
    EXPECT_EQ(action.Extract(good.data(), int64_t(1) << 31, destination.c_str()), kExtractBadArguments);
    EXPECT_EQ(action.Extract(good.data(), static_cast<int64_t>(good.size()), nullptr), kExtractBadArguments);
    EXPECT_EQ(action.Extract(good.data(), static_cast<int64_t>(good.size()), ""), kExtractBadArguments);
    EXPECT_TRUE(WrittenOutsideDestination().empty());
}

// A changed data byte that the decoder does not notice itself is caught by
// the item's CRC-32: the item fails, its target stays as it was and the walk
// stops. Random bytes make LZMA2 store its chunks, so the byte is data there too.
TEST_F(SevenZipExtractTest, ItemWhoseCrcDoesNotMatchFailsTheWalk)
{
    // 1.bin, 4000 random bytes, then 2.bin.
    for (const char* name : {"crc-stored.7z", "crc-lzma2.7z"}) {
        SCOPED_TRACE(name);
        WriteHostFile(Installed("1.bin"), "kept");
        fs::remove(Installed("2.bin"));
        std::string archive = Archive(name);
        ASSERT_EQ(Extract(archive), kExtractSucceeded);
        WriteHostFile(Installed("1.bin"), "kept");
        fs::remove(Installed("2.bin"));

        archive[32 + 100] ^= 0x01;  // packed streams start at byte 32
        EXPECT_EQ(Extract(archive), kExtractFailed);
        EXPECT_TRUE(ReadHostFile(Installed("1.bin")) == "kept");
        EXPECT_FALSE(fs::exists(Installed("2.bin")));
    }

    // An item too large to be gathered whose target is in use is decoded to
    // its end all the same, and its CRC-32 checked.
    WriteHostFile(Installed("large.bin"), "running");
    FileHolder holder(Target("large.bin"), GENERIC_READ, FILE_SHARE_READ);
    ASSERT_TRUE(holder.Holding());
    std::string archive = Archive("crc-large.7z");
    ASSERT_EQ(Extract(archive), kExtractFileInUse);
    archive[32 + (2 << 20)] ^= 0x01;
    EXPECT_EQ(Extract(archive), kExtractFailed);
    EXPECT_EQ(ReadHostFile(Installed("large.bin")), "running");
}

TEST_F(SevenZipExtractTest, MutatedArchivesNeverEscapeOrCrash)
{
    // With a plain header as well, so that mutations reach its counts and sizes.
    for (const char* name : {"mutated.7z", "mutated-plain-header.7z"}) {
        const std::string good = Archive(name);
        std::mt19937 random(42);
        for (int round = 0; round < 300; ++round) {
            std::string mutated = good;
            for (int flips = 1 + random() % 4; flips > 0; --flips)
                mutated[random() % mutated.size()] = static_cast<char>(random());
            const int32_t result = Extract(mutated);
            EXPECT_TRUE(result == kExtractSucceeded || result == kExtractOpenFailed ||
                        result == kExtractFailed)
                << result;
        }
    }
    EXPECT_EQ(WrittenOutsideDestination(), std::vector<std::string>{});
}

}  // namespace
