/*
 * Extracts ZIP archives into a fresh install folder and compares the result code, the files on
 * disk and whatever appeared outside the folder. Each test takes its archive from the build's
 * prepared ones or puts it together in memory with StoredZip, which allows exact control of names,
 * host systems, attributes and damaged bytes. The bytes then go through Extract to a
 * CGZipExtractAction, and the files are read back through host paths. Files stay in place between
 * extractions of one test, and several tests depend on that.
 */
#include <random>

#include "extract/GZipExtractAction.h"
#include "tests/extract/ArchiveFixture.h"
#include "tests/extract/ZipWriter.h"

namespace {

using archivetest::ArchiveFixture;
using archivetest::FileHolder;
using archivetest::StoredZip;
using archivetest::TimesOf;
using archivetest::ZipEntry;
namespace fs = std::filesystem;

class ZipExtractTest : public ArchiveFixture {
protected:
    int32_t Extract(const std::string& archive) { return ExtractTo(archive, destination.c_str()); }
    static int32_t ExtractTo(const std::string& archive, const char* folder)
    {
        // A new action for each call, so nothing one archive leaves in the object can affect the
        // next.
        CGZipExtractAction action;
        return action.Extract(archive.data(), static_cast<int64_t>(archive.size()), folder);
    }

    // Files as a Unix zip library writes them: stored, owner read and write.
    static std::string ZipWithEntries(const std::vector<std::pair<std::string, std::string>>& files)
    {
        // Host 3 is Unix, whose mode bits sit in the upper 16 bits of the attributes. Mode 0600
        // includes owner write, so these files do not come out read-only and can be replaced
        // later.
        std::vector<ZipEntry> entries;
        for (const auto& [name, content] : files)
            entries.push_back(ZipEntry{name, content, 3, 0600u << 16});
        return StoredZip(entries);
    }
};

TEST_F(ZipExtractTest, WritesFoldersAndFilesWithTheirTimesAndAttributes)
{
    // Made by zip from top.txt and dir/inner.txt (both changed at
    // 2019-05-06 07:08:09 UTC) and the read-only dir/deeper/locked.bin.
    ASSERT_EQ(Extract(Archive("attributes.zip")), kExtractSucceeded);
    EXPECT_EQ(ReadHostFile(Installed("top.txt")), "top");
    EXPECT_EQ(ReadHostFile(Installed("dir/inner.txt")), "inner");
    EXPECT_EQ(ReadHostFile(Installed("dir/deeper/locked.bin")), std::string(70000, 'z'));
    // Info-ZIP's extended timestamp carries the exact second.
    EXPECT_EQ(TimesOf(Target("top.txt")).modification, 1557126489);
    // DOS times count in steps of two seconds, so the odd second of 07:08:09 can only have come
    // from the extended timestamp.
    EXPECT_EQ(TimesOf(Target("dir\\inner.txt")).modification, 1557126489);
    EXPECT_TRUE(GetFileAttributesA(Target("dir\\deeper\\locked.bin").c_str()) & FILE_ATTRIBUTE_READONLY);
    EXPECT_FALSE(GetFileAttributesA(Target("top.txt").c_str()) & FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(WrittenOutsideDestination().empty());
}

TEST_F(ZipExtractTest, RelativeDestinationIsBelowTheCurrentDirectory)
{
    // The current directory belongs to the whole process: the archive is read before it changes,
    // and it is put back before the checks, so a failing check cannot leave later tests in the
    // scratch folder.
    const std::string archive = Archive("relative.zip");  // a/b.txt
    const fs::path previous = fs::current_path();
    fs::current_path(Scratch());
    const int32_t result = ExtractTo(archive, "out\\");
    fs::current_path(previous);
    EXPECT_EQ(result, kExtractSucceeded);
    EXPECT_EQ(ReadHostFile(Scratch() + "/out/a/b.txt"), "relative");
}

TEST_F(ZipExtractTest, ReplacesExistingFilesButNeverReadOnlyOnes)
{
    // The old text has 22 characters and the new one 3, so a file overwritten without being cut to
    // length would show leftovers.
    WriteHostFile(Installed("same.txt"), "old and longer content");
    ASSERT_EQ(Extract(Archive("same.zip")), kExtractSucceeded);
    EXPECT_EQ(ReadHostFile(Installed("same.txt")), "new");

    // The layer enforces read-only itself, so this holds when the tests run as root too.
    if (testsupport::RunningUnderWine() && !ReadOnlyIsEnforced())
        GTEST_SKIP() << "Wine run as root lets a read-only file be opened for writing; Windows refuses";
    // Goes on with the same.txt just extracted. It is the middle one of three entries, so the
    // files on either side of it show where the walk ended.
    ASSERT_TRUE(SetFileAttributesA(Target("same.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(Extract(ZipWithEntries({{"before.txt", "1"}, {"same.txt", "newer"}, {"after.txt", "3"}})),
              kExtractFailed);
    EXPECT_EQ(ReadHostFile(Installed("same.txt")), "new");
    // The walk stops at the entry that failed; the entries before it stay.
    EXPECT_EQ(ReadHostFile(Installed("before.txt")), "1");
    EXPECT_FALSE(fs::exists(Installed("after.txt")));
}

TEST_F(ZipExtractTest, TargetHeldWithoutWriteSharingFailsTheArchive)
{
    WriteHostFile(Installed("held.exe"), "running");
    // Sharing for reading only makes an open for writing fail while the check below can still read
    // the file. A 7z archive reports such a target as kExtractFileInUse and goes on; a ZIP archive
    // fails.
    FileHolder holder(Target("held.exe"), GENERIC_READ, FILE_SHARE_READ);
    ASSERT_TRUE(holder.Holding());
    EXPECT_EQ(Extract(Archive("held.zip")), kExtractFailed);
    EXPECT_EQ(ReadHostFile(Installed("held.exe")), "running");
}

TEST_F(ZipExtractTest, PasswordProtectedEntryFailsAndLeavesTheTargetAlone)
{
    // Written once for both archives: the second round also depends on the first having left the
    // file alone.
    WriteHostFile(Installed("secret.txt"), "kept");
    for (const char* archive : {"password-deflated.zip", "password-stored.zip"}) {
        EXPECT_EQ(Extract(Archive(archive)), kExtractFailed) << archive;
        EXPECT_EQ(ReadHostFile(Installed("secret.txt")), "kept");
    }
}

// Only stored and deflated entries are read: any other method fails the entry
// before its target is opened, so an existing file stays as it was.
TEST_F(ZipExtractTest, EntryWithAnotherMethodFailsAndLeavesTheTargetAlone)
{
    const std::string existing = "kept, byte for byte: " + std::string(5000, 'k');
    for (const char* name : {"bzip2.zip", "lzma.zip"}) {
        SCOPED_TRACE(name);
        WriteHostFile(Installed("packed.txt"), existing);
        EXPECT_EQ(Extract(Archive(name)), kExtractFailed);
        // EXPECT_TRUE instead of EXPECT_EQ keeps some 5000 characters out of the failure message.
        EXPECT_TRUE(ReadHostFile(Installed("packed.txt")) == existing);
    }
}

TEST_F(ZipExtractTest, ExtendedTimestampWithOnlyAModificationTime)
{
    // The DOS time (2001) and the extended one (2009) are years apart, so each time read back
    // shows which field it came from.
    ZipEntry stamped{"stamped.txt", "stamped"};
    stamped.year = 2001, stamped.month = 2, stamped.day = 3, stamped.hour = 4, stamped.minute = 5, stamped.second = 6;
    // "UT", 5 bytes: flags (modification time only), then the time.
    stamped.extra = std::string("UT\x05\x00\x01", 5) + std::string("\xd2\x02\x96\x49", 4);  // 1234567890
    ASSERT_EQ(Extract(StoredZip({stamped})), kExtractSucceeded);
    const archivetest::FileTimes times = TimesOf(Target("stamped.txt"));
    EXPECT_EQ(times.modification, 1234567890);
    // The entry gives no access time, so the DOS time stands in for it. DOS times carry no zone,
    // so the expected number holds only when the switch to UTC worked.
    if (universalTime) {
        EXPECT_EQ(times.access, 981173106);  // the DOS time, 2001-02-03 04:05:06 UTC
    }
}

TEST_F(ZipExtractTest, EntryAttributesFromDosAndUnixHosts)
{
    // For host 0 the low byte holds DOS attributes: 0x21 is archive (0x20) plus read-only (0x01).
    // For host 3 the upper half is a Unix mode: 0444 has no write bit and so becomes read-only,
    // and 040755 marks a folder although the name has no trailing slash.
    const std::string archive = StoredZip({
        {"dos-readonly.txt", "a", 0, 0x21},
        {"dos-plain.txt", "b", 0, 0x20},
        {"unix-readonly.txt", "c", 3, 0100444u << 16},
        {"unix-plain.txt", "d", 3, 0100644u << 16},
        {"unix-folder", "", 3, 040755u << 16},
        {"bare-folder/", "", 0, 0},
    });
    ASSERT_EQ(Extract(archive), kExtractSucceeded);
    EXPECT_TRUE(GetFileAttributesA(Target("dos-readonly.txt").c_str()) & FILE_ATTRIBUTE_READONLY);
    EXPECT_FALSE(GetFileAttributesA(Target("dos-plain.txt").c_str()) & FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(GetFileAttributesA(Target("unix-readonly.txt").c_str()) & FILE_ATTRIBUTE_READONLY);
    EXPECT_FALSE(GetFileAttributesA(Target("unix-plain.txt").c_str()) & FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(fs::is_directory(Installed("unix-folder")));
    // Some archivers give folders no attributes at all; the name still says folder.
    EXPECT_TRUE(fs::is_directory(Installed("bare-folder")));
}

TEST_F(ZipExtractTest, NamesNeverLeadOutOfTheDestination)
{
    struct Case {
        std::string name;
        int32_t result;
        const char* written;  // below the destination, or null
    };
    // Names that still end in ".." or leave nothing after cleaning, such as "C:" and "//", must
    // fail. The 254-character name is short enough alone, but with a destination of at least the 8
    // characters of "C:\inst\" it reaches 262.
    const Case cases[] = {
        {"../../up.txt", kExtractSucceeded, "up.txt"},
        {"..\\..\\back.txt", kExtractSucceeded, "back.txt"},
        {"/etc/rooted.txt", kExtractSucceeded, "etc/rooted.txt"},
        {"\\\\server\\share\\unc.txt", kExtractSucceeded, "server/share/unc.txt"},
        {"C:\\Windows\\drive.txt", kExtractSucceeded, "Windows/drive.txt"},
        {"D:../relative-drive.txt", kExtractSucceeded, "relative-drive.txt"},
        {"a/../../middle.txt", kExtractSucceeded, "middle.txt"},
        {"a\\b\\..\\..\\..\\mixed.txt", kExtractSucceeded, "mixed.txt"},
        {"a/b/..\\../odd.txt", kExtractSucceeded, "odd.txt"},
        {"./here/../../dots.txt", kExtractSucceeded, "dots.txt"},
        {"..", kExtractFailed, nullptr},
        {"sub/..", kExtractFailed, nullptr},
        {"C:", kExtractFailed, nullptr},
        {"//", kExtractFailed, nullptr},
        {std::string(250, 'n') + ".txt", kExtractFailed, nullptr},  // longer than 259 with the destination
        {std::string(270, 'n'), kExtractFailed, nullptr},            // a name that could not be read whole
    };
    // All cases share one install folder. Their expected files all differ, so no case can pass on
    // a file an earlier one wrote.
    for (const Case& c : cases) {
        EXPECT_EQ(Extract(StoredZip({{c.name, "payload"}})), c.result) << c.name;
        if (c.written) {
            EXPECT_EQ(ReadHostFile(Installed(c.written)), "payload") << c.name;
        }
    }
    EXPECT_EQ(WrittenOutsideDestination(), std::vector<std::string>{});
}

TEST_F(ZipExtractTest, LinksAreWrittenAsPlainFiles)
{
    // Made by zip from real.txt and the links link (to /etc/passwd) and up
    // (to ../../outside), stored as links.
    ASSERT_EQ(Extract(Archive("links.zip")), kExtractSucceeded);
    EXPECT_FALSE(fs::is_symlink(Installed("link")));
    // A ZIP stores a link's target as the entry's data, so a plain file holds the path as text.
    // Reading through a real link would give the contents of the file it points to.
    EXPECT_EQ(ReadHostFile(Installed("link")), "/etc/passwd");
    // As a real link this would lead to "outside" in the prefix, which does not exist, and the
    // read would give "<missing>".
    EXPECT_EQ(ReadHostFile(Installed("up")), "../../outside");
    EXPECT_TRUE(WrittenOutsideDestination().empty());
}

TEST_F(ZipExtractTest, BadArgumentsAndBrokenArchives)
{
    const std::string good = ZipWithEntries({{"one.txt", std::string(300, 'o')}, {"two.txt", "two"}});
    // Signatures locate the records to damage: "PK\x01\x02" starts the first central directory
    // entry, "PK\x05\x06" the end record. The offsets added below count from there.
    const size_t centralDirectory = good.find("PK\x01\x02");
    ASSERT_NE(centralDirectory, std::string::npos);

    std::string flippedData = good;
    flippedData[good.find("ooo")] = 'X';  // stored data no longer matches its CRC-32
    std::string lyingSize = good;
    // The size is stored low byte first: 300 is 0x012C, and the new low byte makes it 0x017F, or
    // 383, more than the stored data holds.
    lyingSize[centralDirectory + 24] = '\x7f';  // uncompressed size of the first entry
    std::string unknownMethod = good;
    unknownMethod[centralDirectory + 10] = 99;
    std::string hugeCount = good;
    const size_t end = good.find("PK\x05\x06");
    // Both 16-bit entry counts, for this disk and in total, become 65535 while the directory lists
    // two entries.
    hugeCount[end + 8] = hugeCount[end + 10] = '\xff';
    hugeCount[end + 9] = hugeCount[end + 11] = '\xff';

    const std::string empty = StoredZip({});
    // A fixed seed gives the same noise in every run, so a failure can be repeated.
    std::mt19937 random(5);
    std::string noise(4096, '\0');
    for (char& c : noise)
        c = static_cast<char>(random());

    struct Case {
        const char* what;
        std::string archive;
        int32_t result;
    };
    // Unlike 7z, a ZIP that cannot be opened gives kExtractFailed, the same as a bad entry, while
    // an archive without entries succeeds. The first 60 bytes cover the 30-byte local header, the
    // 7-byte name and only part of the 300 bytes of data; the directory after them is whole but
    // has moved forward.
    const Case cases[] = {
        {"empty archive", empty, kExtractSucceeded},
        {"random bytes", noise, kExtractFailed},
        {"cut before the end record", good.substr(0, good.size() - 10), kExtractFailed},
        {"cut inside the data", good.substr(0, 60) + good.substr(centralDirectory), kExtractFailed},
        {"corrupt data", flippedData, kExtractFailed},
        {"lying size", lyingSize, kExtractFailed},
        {"unknown method", unknownMethod, kExtractFailed},
        {"entry count beyond the directory", hugeCount, kExtractFailed},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Extract(c.archive), c.result) << c.what;

    CGZipExtractAction action;
    EXPECT_EQ(action.Extract(nullptr, 10, destination.c_str()), kExtractBadArguments);
    EXPECT_EQ(action.Extract(good.data(), 0, destination.c_str()), kExtractBadArguments);
    EXPECT_EQ(action.Extract(good.data(), -1, destination.c_str()), kExtractBadArguments);
    // 2^32 does not fit in 32 bits and would turn into 0 if narrowed. The buffer is far smaller
    // than the size claimed, so the call has to be refused before any data is read.
    EXPECT_EQ(action.Extract(good.data(), int64_t(1) << 32, destination.c_str()), kExtractBadArguments);
    EXPECT_EQ(action.Extract(good.data(), static_cast<int64_t>(good.size()), nullptr), kExtractBadArguments);
    EXPECT_TRUE(WrittenOutsideDestination().empty());
}

TEST_F(ZipExtractTest, MutatedArchivesNeverEscapeOrCrash)
{
    const std::string good = Archive("mutated.zip");  // a/one.txt, two.txt, b/c/three
    std::mt19937 random(42);
    for (int round = 0; round < 300; ++round) {
        std::string mutated = good;
        // One to four bytes are replaced. A new byte may equal the old one or land where it does
        // no harm, which is why success is accepted as well as failure.
        for (int flips = 1 + random() % 4; flips > 0; --flips)
            mutated[random() % mutated.size()] = static_cast<char>(random());
        const int32_t result = Extract(mutated);
        EXPECT_TRUE(result == kExtractSucceeded || result == kExtractFailed) << result;
    }
    // Nothing is removed between rounds, so this one check covers whatever any of the 300 archives
    // wrote.
    EXPECT_EQ(WrittenOutsideDestination(), std::vector<std::string>{});
}

}  // namespace
