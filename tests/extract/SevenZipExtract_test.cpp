#include <random>

#include "extract/SevenZipExtractAction.h"
#include "tests/extract/ArchiveFixture.h"

namespace {

using archivetest::ArchiveFixture;
using archivetest::FileHolder;
namespace fs = std::filesystem;

class SevenZipExtractTest : public ArchiveFixture {
protected:
    int32_t Extract(const std::string& archive, const char* destination = kDestination)
    {
        C7ZipExtractAction action;
        return action.Extract(archive.data(), static_cast<int64_t>(archive.size()), destination);
    }

    // A 7z archive made by 7zz from files put into a fresh scratch tree.
    std::string SevenZip(const std::vector<std::pair<std::string, std::string>>& files,
                         const std::string& options = "")
    {
        fs::remove_all(Scratch() + "/tree");
        MakeTree(files);
        RunInTree("rm -f ../made.7z && 7zz a -bd -mx1 " + options + " ../made.7z .");
        return ReadHostFile(Scratch() + "/made.7z");
    }

    // Renames items inside the last archive made; returns its bytes.
    std::string Renamed(const std::vector<std::pair<std::string, std::string>>& renames)
    {
        std::string command = "7zz rn -bd ../made.7z";
        for (const auto& [from, to] : renames)
            command += " '" + from + "' '" + to + "'";
        RunInTree(command);
        return ReadHostFile(Scratch() + "/made.7z");
    }

    static std::string Lines(int count)
    {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += "line " + std::to_string(i) + "\n";
        return text;
    }

    // Small items are written whole, items of several MiB block by block.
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
    SevenZip(kTree);
    RunInTree("mkdir empty-folder && 7zz a -bd ../made.7z empty-folder");
    const std::string archive = ReadHostFile(Scratch() + "/made.7z");

    ASSERT_EQ(Extract(archive), kExtractSucceeded);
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
    FileHolder small("C:\\inst\\a\\b\\two.txt", GENERIC_READ, FILE_SHARE_READ);
    FileHolder large("C:\\inst\\a\\b\\c\\three.bin", GENERIC_READ, FILE_SHARE_READ);
    ASSERT_TRUE(small.Holding());
    ASSERT_TRUE(large.Holding());

    EXPECT_EQ(Extract(SevenZip(kTree)), kExtractFileInUse);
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
    WriteHostFile(Installed("2.txt"), "locked");
    ASSERT_TRUE(SetFileAttributesA("C:\\inst\\2.txt", FILE_ATTRIBUTE_READONLY));
    // 7zz stores the items in name order.
    EXPECT_EQ(Extract(SevenZip({{"1.txt", "one"}, {"2.txt", "two"}, {"3.txt", "three"}})), kExtractFailed);
    EXPECT_EQ(ReadHostFile(Installed("1.txt")), "one");
    EXPECT_EQ(ReadHostFile(Installed("2.txt")), "locked");
    EXPECT_FALSE(fs::exists(Installed("3.txt")));
}

TEST_F(SevenZipExtractTest, NamesNeverLeadOutOfTheDestinationAndLinksStayFiles)
{
    fs::create_directories(Installed(""));  // the installer creates the folder first
    SevenZip({{"1", "one"}, {"2", "two"}, {"3", "three"}, {"4", "four"}, {"5", "five"}, {"6", "six"}});
    RunInTree("ln -s /etc/passwd link && 7zz a -bd -snl ../made.7z link");
    const std::string archive = Renamed({
        {"1", "../../up.txt"},
        {"2", "/abs/rooted.txt"},
        {"3", "C:\\Windows\\drive.txt"},
        {"4", "a/../../middle.txt"},
        {"5", "..\\..\\back.txt"},
        {"6", "x/y\\..\\..\\..\\mixed.txt"},
    });

    ASSERT_EQ(Extract(archive), kExtractSucceeded);
    EXPECT_EQ(ReadHostFile(Installed("up.txt")), "one");
    EXPECT_EQ(ReadHostFile(Installed("abs/rooted.txt")), "two");
    EXPECT_EQ(ReadHostFile(Installed("Windows/drive.txt")), "three");
    EXPECT_EQ(ReadHostFile(Installed("middle.txt")), "four");
    EXPECT_EQ(ReadHostFile(Installed("back.txt")), "five");
    EXPECT_EQ(ReadHostFile(Installed("mixed.txt")), "six");
    EXPECT_FALSE(fs::is_symlink(Installed("link")));
    EXPECT_EQ(ReadHostFile(Installed("link")), "/etc/passwd");
    EXPECT_EQ(WrittenOutsideDestination(), std::vector<std::string>{});

    SevenZip({{"1", "one"}});
    EXPECT_EQ(Extract(Renamed({{"1", ".."}})), kExtractFailed);
    EXPECT_EQ(Extract(Renamed({{"..", std::string(260, 'n')}})), kExtractFailed);
    EXPECT_EQ(WrittenOutsideDestination(), std::vector<std::string>{});
}

TEST_F(SevenZipExtractTest, BadArgumentsAndBrokenArchives)
{
    const std::string good = SevenZip({{"big.bin", std::string(200000, 'b')}, {"small.txt", "s"}});
    const std::string encryptedData = SevenZip({{"secret.txt", std::string(1000, 's')}}, "-psecret");
    const std::string encryptedHeader = SevenZip({{"secret.txt", "s"}}, "-psecret -mhe=on");
    const std::string zip = [&] {
        RunInTree("zip -q ../made.zip secret.txt");
        return ReadHostFile(Scratch() + "/made.zip");
    }();

    std::string corruptData = good;
    corruptData[40] ^= 0x55;  // inside the packed stream, which starts at byte 32
    // A start header that announces a header of 2^62 bytes, with a matching CRC.
    const std::string hugeHeader = PythonArchive(R"(
import zlib
data = bytearray(open(')" + Scratch() + R"(/made.7z', 'rb').read())
data[20:28] = struct.pack('<Q', 1 << 62)
data[8:12] = struct.pack('<I', zlib.crc32(bytes(data[12:32])))
open(ARCHIVE, 'wb').write(data)
)");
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
        {"a ZIP archive", zip, kExtractOpenFailed},
        {"cut before its header", good.substr(0, good.size() / 2), kExtractOpenFailed},
        {"huge header size", hugeHeader, kExtractOpenFailed},
        {"encrypted header", encryptedHeader, kExtractOpenFailed},
        {"corrupt data", corruptData, kExtractFailed},
        {"encrypted data", encryptedData, kExtractFailed},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Extract(c.archive), c.result) << c.what;

    C7ZipExtractAction action;
    EXPECT_EQ(action.Extract(nullptr, 10, kDestination), kExtractBadArguments);
    EXPECT_EQ(action.Extract(good.data(), 0, kDestination), kExtractBadArguments);
    EXPECT_EQ(action.Extract(good.data(), int64_t(1) << 31, kDestination), kExtractBadArguments);
    EXPECT_EQ(action.Extract(good.data(), static_cast<int64_t>(good.size()), nullptr), kExtractBadArguments);
    EXPECT_EQ(action.Extract(good.data(), static_cast<int64_t>(good.size()), ""), kExtractBadArguments);
    EXPECT_TRUE(WrittenOutsideDestination().empty());
}

// A changed data byte that the decoder does not notice itself is caught by
// the item's CRC-32: the item fails, its target stays as it was and the walk
// stops. Random bytes make LZMA2 store its chunks, so the byte is data there too.
TEST_F(SevenZipExtractTest, ItemWhoseCrcDoesNotMatchFailsTheWalk)
{
    std::mt19937 random(3);
    std::string noise(4000, '\0');
    for (char& c : noise)
        c = static_cast<char>(random());
    for (const char* options : {"-mx0", "-m0=LZMA2 -mx5"}) {
        SCOPED_TRACE(options);
        WriteHostFile(Installed("1.bin"), "kept");
        fs::remove(Installed("2.bin"));
        std::string archive = SevenZip({{"1.bin", noise}, {"2.bin", "after"}}, options);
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
    std::string large(3 << 20, '\0');
    for (char& c : large)
        c = static_cast<char>(random());
    WriteHostFile(Installed("large.bin"), "running");
    FileHolder holder("C:\\inst\\large.bin", GENERIC_READ, FILE_SHARE_READ);
    ASSERT_TRUE(holder.Holding());
    std::string archive = SevenZip({{"large.bin", large}}, "-mx0");
    ASSERT_EQ(Extract(archive), kExtractFileInUse);
    archive[32 + (2 << 20)] ^= 0x01;
    EXPECT_EQ(Extract(archive), kExtractFailed);
    EXPECT_EQ(ReadHostFile(Installed("large.bin")), "running");
}

TEST_F(SevenZipExtractTest, MutatedArchivesNeverEscapeOrCrash)
{
    // With a plain header as well, so that mutations reach its counts and sizes.
    for (const char* options : {"", "-mhc=off"}) {
        const std::string good = SevenZip({{"a/one.txt", std::string(3000, 'a')}, {"two.txt", "two"}}, options);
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
