#include <random>
#include <sys/stat.h>

#include "extract/GZipExtractAction.h"
#include "tests/extract/ArchiveFixture.h"

namespace {

using archivetest::ArchiveFixture;
using archivetest::FileHolder;
namespace fs = std::filesystem;

class ZipExtractTest : public ArchiveFixture {
protected:
    int32_t Extract(const std::string& archive, const char* destination = kDestination)
    {
        CGZipExtractAction action;
        return action.Extract(archive.data(), static_cast<int64_t>(archive.size()), destination);
    }

    // A ZIP archive made by the zip tool from files put into the scratch tree.
    std::string Zip(const std::vector<std::pair<std::string, std::string>>& files,
                    const std::string& options = "")
    {
        fs::remove_all(Scratch() + "/tree");
        MakeTree(files);
        RunInTree("rm -f ../made.zip && zip -q -r " + options + " ../made.zip .");
        return ReadHostFile(Scratch() + "/made.zip");
    }

    // Python-made archives, one per name, each with one stored entry of that name.
    std::vector<std::string> ZipsWithNames(const std::vector<std::string>& names, const std::string& content)
    {
        std::string script = "for path, name in zip(ARCHIVES, [";
        for (const std::string& name : names)
            script += PythonText(name) + ", ";
        script += "]):\n    with zipfile.ZipFile(path, 'w') as z:\n"
                  "        z.writestr(zipfile.ZipInfo(name, (2020, 1, 2, 3, 4, 6)), " +
                  PythonText(content) + ")\n";
        return PythonArchives(script, names.size());
    }

    std::string ZipWithEntries(const std::vector<std::pair<std::string, std::string>>& entries)
    {
        std::string script = "with zipfile.ZipFile(ARCHIVE, 'w') as z:\n";
        for (const auto& [name, content] : entries)
            script += "    z.writestr(" + PythonText(name) + ", " + PythonText(content) + ")\n";
        return PythonArchive(script);
    }

    static std::string PythonText(const std::string& text)
    {
        std::string quoted = "'";
        for (char c : text) {
            if (c == '\\' || c == '\'')
                quoted += '\\';
            quoted += c;
        }
        return quoted + "'";
    }

    static time_t ModificationTime(const std::string& path)
    {
        struct stat info {};
        return stat(path.c_str(), &info) == 0 ? info.st_mtime : -1;
    }
};

TEST_F(ZipExtractTest, WritesFoldersAndFilesWithTheirTimesAndAttributes)
{
    fs::remove_all(Scratch() + "/tree");
    MakeTree({{"top.txt", "top"}, {"dir/inner.txt", "inner"}, {"dir/deeper/locked.bin", std::string(70000, 'z')}});
    RunInTree("chmod 444 dir/deeper/locked.bin && touch -d '2019-05-06 07:08:09 UTC' top.txt dir/inner.txt");
    RunInTree("zip -q -r ../made.zip .");
    const std::string archive = ReadHostFile(Scratch() + "/made.zip");

    ASSERT_EQ(Extract(archive), kExtractSucceeded);
    EXPECT_EQ(ReadHostFile(Installed("top.txt")), "top");
    EXPECT_EQ(ReadHostFile(Installed("dir/inner.txt")), "inner");
    EXPECT_EQ(ReadHostFile(Installed("dir/deeper/locked.bin")), std::string(70000, 'z'));
    // Info-ZIP's extended timestamp carries the exact second.
    EXPECT_EQ(ModificationTime(Installed("top.txt")), 1557126489);
    EXPECT_EQ(ModificationTime(Installed("dir/inner.txt")), 1557126489);
    EXPECT_TRUE(GetFileAttributesA("C:\\inst\\dir\\deeper\\locked.bin") & FILE_ATTRIBUTE_READONLY);
    EXPECT_FALSE(GetFileAttributesA("C:\\inst\\top.txt") & FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(WrittenOutsideDestination().empty());
}

TEST_F(ZipExtractTest, RelativeDestinationIsBelowTheCurrentDirectory)
{
    const std::string archive = Zip({{"a/b.txt", "relative"}});
    const fs::path previous = fs::current_path();
    fs::current_path(Scratch());
    const int32_t result = Extract(archive, "out\\");
    fs::current_path(previous);
    EXPECT_EQ(result, kExtractSucceeded);
    EXPECT_EQ(ReadHostFile(Scratch() + "/out/a/b.txt"), "relative");
}

TEST_F(ZipExtractTest, ReplacesExistingFilesButNeverReadOnlyOnes)
{
    WriteHostFile(Installed("same.txt"), "old and longer content");
    ASSERT_EQ(Extract(Zip({{"same.txt", "new"}})), kExtractSucceeded);
    EXPECT_EQ(ReadHostFile(Installed("same.txt")), "new");

    // The layer enforces read-only itself, so this holds when the tests run as root too.
    ASSERT_TRUE(SetFileAttributesA("C:\\inst\\same.txt", FILE_ATTRIBUTE_READONLY));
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
    FileHolder holder("C:\\inst\\held.exe", GENERIC_READ, FILE_SHARE_READ);
    ASSERT_TRUE(holder.Holding());
    EXPECT_EQ(Extract(Zip({{"held.exe", "update"}})), kExtractFailed);
    EXPECT_EQ(ReadHostFile(Installed("held.exe")), "running");
}

TEST_F(ZipExtractTest, PasswordProtectedEntryFailsAndLeavesTheTargetAlone)
{
    WriteHostFile(Installed("secret.txt"), "kept");
    for (const char* method : {"", "-0"}) {  // deflated and stored
        EXPECT_EQ(Extract(Zip({{"secret.txt", "hidden words"}}, std::string("-P pass ") + method)),
                  kExtractFailed)
            << method;
        EXPECT_EQ(ReadHostFile(Installed("secret.txt")), "kept");
    }
}

// Only stored and deflated entries are read: any other method fails the entry
// before its target is opened, so an existing file stays as it was.
TEST_F(ZipExtractTest, EntryWithAnotherMethodFailsAndLeavesTheTargetAlone)
{
    const std::string existing = "kept, byte for byte: " + std::string(5000, 'k');
    for (const char* method : {"ZIP_BZIP2", "ZIP_LZMA"}) {
        SCOPED_TRACE(method);
        WriteHostFile(Installed("packed.txt"), existing);
        const std::string archive = PythonArchive(std::string("with zipfile.ZipFile(ARCHIVE, 'w', zipfile.") +
                                                  method + ") as z:\n    z.writestr('packed.txt', 'new ' * 3000)\n");
        EXPECT_EQ(Extract(archive), kExtractFailed);
        EXPECT_TRUE(ReadHostFile(Installed("packed.txt")) == existing);
    }
}

TEST_F(ZipExtractTest, ExtendedTimestampWithOnlyAModificationTime)
{
    const std::string archive = PythonArchive(R"(
info = zipfile.ZipInfo('stamped.txt', (2001, 2, 3, 4, 5, 6))
info.extra = b'UT' + struct.pack('<HBi', 5, 1, 1234567890)
with zipfile.ZipFile(ARCHIVE, 'w') as z:
    z.writestr(info, 'stamped')
)");
    ASSERT_EQ(Extract(archive), kExtractSucceeded);
    struct stat info {};
    ASSERT_EQ(stat(Installed("stamped.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtime, 1234567890);
    EXPECT_EQ(info.st_atime, 981173106);  // the DOS time, 2001-02-03 04:05:06 UTC
}

TEST_F(ZipExtractTest, EntryAttributesFromDosAndUnixHosts)
{
    const std::string archive = PythonArchive(R"(
def entry(name, system, attributes):
    info = zipfile.ZipInfo(name, (2020, 1, 2, 3, 4, 6))
    info.create_system = system
    info.external_attr = attributes
    return info
with zipfile.ZipFile(ARCHIVE, 'w') as z:
    z.writestr(entry('dos-readonly.txt', 0, 0x21), 'a')
    z.writestr(entry('dos-plain.txt', 0, 0x20), 'b')
    z.writestr(entry('unix-readonly.txt', 3, 0o100444 << 16), 'c')
    z.writestr(entry('unix-plain.txt', 3, 0o100644 << 16), 'd')
    z.writestr(entry('unix-folder', 3, 0o40755 << 16), '')
    z.writestr(entry('bare-folder/', 0, 0), '')
)");
    ASSERT_EQ(Extract(archive), kExtractSucceeded);
    EXPECT_TRUE(GetFileAttributesA("C:\\inst\\dos-readonly.txt") & FILE_ATTRIBUTE_READONLY);
    EXPECT_FALSE(GetFileAttributesA("C:\\inst\\dos-plain.txt") & FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(GetFileAttributesA("C:\\inst\\unix-readonly.txt") & FILE_ATTRIBUTE_READONLY);
    EXPECT_FALSE(GetFileAttributesA("C:\\inst\\unix-plain.txt") & FILE_ATTRIBUTE_READONLY);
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
    std::vector<std::string> names;
    for (const Case& c : cases)
        names.push_back(c.name);
    const std::vector<std::string> archives = ZipsWithNames(names, "payload");
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(Extract(archives[i]), c.result) << c.name;
        if (c.written) {
            EXPECT_EQ(ReadHostFile(Installed(c.written)), "payload") << c.name;
        }
    }
    EXPECT_EQ(WrittenOutsideDestination(), std::vector<std::string>{});
}

TEST_F(ZipExtractTest, LinksAreWrittenAsPlainFiles)
{
    fs::remove_all(Scratch() + "/tree");
    MakeTree({{"real.txt", "real"}});
    RunInTree("ln -s /etc/passwd link && ln -s ../../outside up");
    RunInTree("zip -q -y -r ../links.zip .");
    ASSERT_EQ(Extract(ReadHostFile(Scratch() + "/links.zip")), kExtractSucceeded);
    EXPECT_FALSE(fs::is_symlink(Installed("link")));
    EXPECT_EQ(ReadHostFile(Installed("link")), "/etc/passwd");
    EXPECT_EQ(ReadHostFile(Installed("up")), "../../outside");
    EXPECT_TRUE(WrittenOutsideDestination().empty());
}

TEST_F(ZipExtractTest, BadArgumentsAndBrokenArchives)
{
    const std::string good = ZipWithEntries({{"one.txt", std::string(300, 'o')}, {"two.txt", "two"}});
    const size_t centralDirectory = good.find("PK\x01\x02");
    ASSERT_NE(centralDirectory, std::string::npos);

    std::string flippedData = good;
    flippedData[good.find("ooo")] = 'X';  // stored data no longer matches its CRC-32
    std::string lyingSize = good;
    lyingSize[centralDirectory + 24] = '\x7f';  // uncompressed size of the first entry
    std::string unknownMethod = good;
    unknownMethod[centralDirectory + 10] = 99;
    std::string hugeCount = good;
    const size_t end = good.find("PK\x05\x06");
    hugeCount[end + 8] = hugeCount[end + 10] = '\xff';
    hugeCount[end + 9] = hugeCount[end + 11] = '\xff';

    const std::string empty = PythonArchive("zipfile.ZipFile(ARCHIVE, 'w').close()\n");
    std::mt19937 random(5);
    std::string noise(4096, '\0');
    for (char& c : noise)
        c = static_cast<char>(random());

    struct Case {
        const char* what;
        std::string archive;
        int32_t result;
    };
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
    EXPECT_EQ(action.Extract(nullptr, 10, kDestination), kExtractBadArguments);
    EXPECT_EQ(action.Extract(good.data(), 0, kDestination), kExtractBadArguments);
    EXPECT_EQ(action.Extract(good.data(), -1, kDestination), kExtractBadArguments);
    EXPECT_EQ(action.Extract(good.data(), int64_t(1) << 32, kDestination), kExtractBadArguments);
    EXPECT_EQ(action.Extract(good.data(), static_cast<int64_t>(good.size()), nullptr), kExtractBadArguments);
    EXPECT_TRUE(WrittenOutsideDestination().empty());
}

TEST_F(ZipExtractTest, MutatedArchivesNeverEscapeOrCrash)
{
    const std::string good = Zip({{"a/one.txt", std::string(2000, 'a')}, {"two.txt", "two"}, {"b/c/three", "3"}});
    std::mt19937 random(42);
    for (int round = 0; round < 300; ++round) {
        std::string mutated = good;
        for (int flips = 1 + random() % 4; flips > 0; --flips)
            mutated[random() % mutated.size()] = static_cast<char>(random());
        const int32_t result = Extract(mutated);
        EXPECT_TRUE(result == kExtractSucceeded || result == kExtractFailed) << result;
    }
    EXPECT_EQ(WrittenOutsideDestination(), std::vector<std::string>{});
}

}  // namespace
