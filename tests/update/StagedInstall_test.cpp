// The install is all or nothing: a package that fails anywhere, in its
// extraction or while its files are moved into place, leaves the install
// folder as it was, and a swap cut off at any point is undone by the next
// run.
#include "update/StagedInstall.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "extract/EntryPaths.h"
#include "platform/win32.h"
#include "tests/extract/ArchiveFixture.h"
#include "tests/extract/ZipWriter.h"
#include "tests/support/HostSystem.h"
#include "update/PackageInstall.h"

namespace {

namespace fs = std::filesystem;

class StagedInstallTest : public archivetest::ArchiveFixture {
protected:
    void SetUp() override
    {
        ArchiveFixture::SetUp();
        for (const auto& [path, content] : oldFiles)
            WriteHostFile(Installed(path), content);
    }

    // Every file and folder of the install folder, with content and
    // attributes.
    std::map<std::string, std::string> Snapshot() const
    {
        std::map<std::string, std::string> found;
        for (const auto& item : fs::recursive_directory_iterator(archivetest::HostFile(Installed("")))) {
            const std::string path = fs::relative(item.path(), archivetest::HostFile(Installed(""))).generic_string();
            std::string windowsPath = path;
            for (char& c : windowsPath)
                c = c == '/' ? '\\' : c;
            const DWORD attributes = GetFileAttributesA(Target(windowsPath).c_str());
            found[path] = (item.is_directory() ? std::string("<folder>") : ReadHostFile(item.path().string())) +
                          " attributes " + std::to_string(attributes);
        }
        return found;
    }

    bool WorkFolderLeft() const { return fs::exists(Installed("~qlupdate")); }

    int Install(int kind, const std::string& package)
    {
        return ExtractPackage(kind, package.data(), static_cast<int64_t>(package.size()), destination.c_str());
    }

    const std::map<std::string, std::string> oldFiles = {
        {"a.txt", "old a"}, {"b.txt", "old b"}, {"sub/c.txt", "old c"}, {"keep.txt", "not in the package"}};
};

// The package's three files, each replacing an installed one.
std::vector<archivetest::ZipEntry> PackageEntries()
{
    return {{"a.txt", "new content of a"}, {"b.txt", "new content of b"}, {"sub/c.txt", "new content of c"}};
}

TEST_F(StagedInstallTest, SuccessReplacesThePackagesFilesAndLeavesTheRest)
{
    std::vector<archivetest::ZipEntry> entries = PackageEntries();
    entries.push_back({"new/d.txt", "new file"});
    entries[0].system = 0;
    entries[0].externalAttributes = FILE_ATTRIBUTE_READONLY;
    entries[1].year = 2019;
    EXPECT_EQ(Install(kArchiveZip, archivetest::StoredZip(entries)), kInstallSucceeded);

    EXPECT_EQ(ReadHostFile(Installed("a.txt")), "new content of a");
    EXPECT_EQ(ReadHostFile(Installed("b.txt")), "new content of b");
    EXPECT_EQ(ReadHostFile(Installed("sub/c.txt")), "new content of c");
    EXPECT_EQ(ReadHostFile(Installed("new/d.txt")), "new file");
    EXPECT_EQ(ReadHostFile(Installed("keep.txt")), "not in the package");
    EXPECT_NE(GetFileAttributesA(Target("a.txt").c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    const archivetest::FileTimes times = archivetest::TimesOf(Target("b.txt"));
    if (universalTime) {
        EXPECT_EQ(times.modification, 1546398246);  // 2019-01-02 03:04:06 UTC
    }
    EXPECT_FALSE(WorkFolderLeft());

    // The same package again: the read-only file cannot be replaced, and
    // nothing is.
    if (!ReadOnlyIsEnforced())
        GTEST_SKIP() << "Wine run as root lets a read-only file be opened for writing; Windows refuses";
    const auto before = Snapshot();
    EXPECT_EQ(Install(kArchiveZip, archivetest::StoredZip(PackageEntries())), kInstallFailed);
    EXPECT_EQ(Snapshot(), before);
    EXPECT_FALSE(WorkFolderLeft());
}

TEST_F(StagedInstallTest, AFailureAtAnyEntryLeavesTheInstallFolderAsItWas)
{
    enum Fault { kDamaged, kNameTooLong, kHeldWithoutWriteSharing, kHeldWithoutDeleteSharing, kReadOnly };
    const char* faultNames[] = {"damaged data", "name too long", "held without write sharing",
                                "held without delete sharing", "read-only target"};
    const bool readOnlyEnforced = ReadOnlyIsEnforced();
    for (Fault fault : {kDamaged, kNameTooLong, kHeldWithoutWriteSharing, kHeldWithoutDeleteSharing, kReadOnly}) {
        if (fault == kReadOnly && !readOnlyEnforced)
            continue;  // Wine run as root writes read-only files
        for (size_t at = 0; at < 3; ++at) {
            SCOPED_TRACE(std::string(faultNames[fault]) + " at entry " + std::to_string(at));
            std::vector<archivetest::ZipEntry> entries = PackageEntries();
            const std::string target = Target(entries[at].name == "sub/c.txt" ? "sub\\c.txt" : entries[at].name);
            if (fault == kNameTooLong)
                entries[at].name = std::string(300, 'n');
            std::string package = archivetest::StoredZip(entries);
            if (fault == kDamaged)
                package[package.find(entries[at].content)] ^= 0x20;
            DWORD share = FILE_SHARE_READ;
            if (fault == kHeldWithoutDeleteSharing)
                share |= FILE_SHARE_WRITE;
            const bool holds = fault == kHeldWithoutWriteSharing || fault == kHeldWithoutDeleteSharing;
            archivetest::FileHolder holder(holds ? target : std::string(), GENERIC_READ, share);
            if (fault == kReadOnly) {
                ASSERT_TRUE(SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_READONLY));
            }
            const auto before = Snapshot();

            EXPECT_EQ(Install(kArchiveZip, package), kInstallFailed);
            EXPECT_EQ(Snapshot(), before);
            EXPECT_FALSE(WorkFolderLeft());
            if (fault == kReadOnly)
                SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL);
        }
    }
}

TEST_F(StagedInstallTest, A7zTargetInUseFailsTheWholeInstallWithItsOwnResult)
{
    // tree.7z holds top.txt, a/one.txt, a/b/two.txt, a/b/c/three.bin and more.
    WriteHostFile(Installed("top.txt"), "old top");
    WriteHostFile(Installed("a/b/two.txt"), "old two");
    const std::string package = Archive("tree.7z");
    for (DWORD share : {DWORD(FILE_SHARE_READ), DWORD(FILE_SHARE_READ | FILE_SHARE_WRITE)}) {
        archivetest::FileHolder holder(Target("a\\b\\two.txt"), GENERIC_READ, share);
        ASSERT_TRUE(holder.Holding());
        const auto before = Snapshot();
        EXPECT_EQ(Install(kArchive7z, package), kInstallFileInUse) << "share " << share;
        EXPECT_EQ(Snapshot(), before);
        EXPECT_FALSE(WorkFolderLeft());
    }
    EXPECT_EQ(Install(kArchive7z, package), kInstallSucceeded);
    EXPECT_EQ(ReadHostFile(Installed("a/b/two.txt")), "two");
    EXPECT_EQ(ReadHostFile(Installed("top.txt")), "top");
}

// Staging costs no path length. Below an install folder of 100 bytes, a
// file path of 259 bytes and a folder path of 248, the most Windows takes in
// place, install staged (staged and set aside 14 bytes longer, past
// MAX_PATH), over installed files too; one byte more fails the install and
// changes nothing. The 7z packages are at-the-limit.7z and
// past-the-limit.7z (tests/extract/make-archives).
TEST_F(StagedInstallTest, PathsAtTheLimitInPlaceInstallStagedAndOneByteMoreFailsTheInstall)
{
    constexpr size_t kFolderLength = 100;
    ASSERT_LT(destination.size() + 1, kFolderLength) << destination;
    const std::string pad(kFolderLength - destination.size() - 1, 'p');
    const std::string folder = destination + pad + "\\";
    ASSERT_TRUE(CreateFolderPath(folder.c_str()));
    const std::string file(kMaxPathLength - kFolderLength, 'f');
    const std::string deep = std::string(kMaxFolderPathLength - kFolderLength, 'd') + "/x.txt";
    const auto install = [&](int kind, const std::string& package) {
        return ExtractPackage(kind, package.data(), static_cast<int64_t>(package.size()), folder.c_str());
    };
    const auto installed = [&](const std::string& name) { return ReadHostFile(Installed(pad + "/" + name)); };

    for (const char* content : {"first", "second"}) {
        ASSERT_EQ(install(kArchiveZip, archivetest::StoredZip({{file, content, 3, 0600u << 16}, {deep, content, 3, 0600u << 16}})), kInstallSucceeded)
            << content;
        EXPECT_EQ(installed(file), content);
        EXPECT_EQ(installed(deep), content);
    }
    ASSERT_EQ(install(kArchive7z, Archive("at-the-limit.7z")), kInstallSucceeded);
    EXPECT_EQ(installed(file), "file");
    EXPECT_EQ(installed(deep), "folder");
    EXPECT_FALSE(fs::exists(Installed(pad + "/~qlupdate")));

    const auto before = Snapshot();
    const struct {
        const char* what;
        int kind;
        std::string package;
    } past[] = {
        {"a file path of 260 bytes", kArchiveZip, archivetest::StoredZip({{file, "replaced", 3, 0600u << 16}, {file + "f", "past"}})},
        {"a folder path of 249 bytes", kArchiveZip, archivetest::StoredZip({{file, "replaced", 3, 0600u << 16}, {"d" + deep, "past"}})},
        {"a 7z file path of 260 bytes", kArchive7z, Archive("past-the-limit.7z")},
    };
    for (const auto& c : past) {
        EXPECT_EQ(install(c.kind, c.package), kInstallFailed) << c.what;
        EXPECT_EQ(Snapshot(), before) << c.what;
        EXPECT_FALSE(fs::exists(Installed(pad + "/~qlupdate"))) << c.what;
    }
}

// Names Windows reads as other files than they name, each in a package
// after a.txt, which would replace the installed one; the 7z packages are
// windows-name-1.7z and on (tests/extract/make-archives), in this order.
// The device is one Wine opens harmlessly.
TEST_F(StagedInstallTest, ANameWindowsReadsAsAnotherFileFailsTheInstallAndChangesNothing)
{
    const char* const names[] = {"QLGridDownloader.exe.", "sub/.. /.. /x.txt", "CON", "QLGridDownloader.exe::$DATA",
                                 "what?.txt", "QLGRID~1.EXE", "A.TXT"};
    const auto before = Snapshot();
    for (size_t n = 0; n < std::size(names); ++n) {
        SCOPED_TRACE(names[n]);
        const std::string zip = archivetest::StoredZip(
            {{"a.txt", "new content of a", 3, 0600u << 16}, {names[n], "refused", 3, 0600u << 16}});
        EXPECT_EQ(Install(kArchiveZip, zip), kInstallFailed);
        EXPECT_EQ(Snapshot(), before);
        EXPECT_EQ(Install(kArchive7z, Archive("windows-name-" + std::to_string(n + 1) + ".7z")), kInstallFailed);
        EXPECT_EQ(Snapshot(), before);
    }
    EXPECT_FALSE(WorkFolderLeft());
}

// Windows finds an installed file whatever the letter case of the entry:
// the package's file replaces it, in the folder that holds it.
TEST_F(StagedInstallTest, AnEntryInAnotherLetterCaseReplacesTheInstalledFile)
{
    WriteHostFile(Installed("QuillmereDownLoaderNet/QLGridDownloader.exe"), "old downloader");
    const std::string zip = archivetest::StoredZip(
        {{"quillmeredownloadernet/qlgriddownloader.exe", "new downloader", 3, 0600u << 16}});
    ASSERT_EQ(Install(kArchiveZip, zip), kInstallSucceeded);

    std::vector<std::string> folders, files;
    for (const auto& item : fs::directory_iterator(archivetest::HostFile(Installed(""))))
        folders.push_back(item.path().filename().string());
    for (const auto& item : fs::directory_iterator(archivetest::HostFile(Installed("QuillmereDownLoaderNet"))))
        files.push_back(item.path().filename().string());
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(folders, (std::vector<std::string>{"QuillmereDownLoaderNet", "a.txt", "b.txt", "keep.txt", "sub"}));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(ReadHostFile(Installed("QuillmereDownLoaderNet/" + files[0])), "new downloader");
}

// A swap of a.txt (installed), b.txt and sub\c.txt (both new, in a new
// folder), cut off after each of its steps, as the work folder and the
// install folder then stand.
TEST_F(StagedInstallTest, NextRunUndoesASwapCutOffAtAnyStep)
{
    fs::remove(archivetest::HostFile(Installed("b.txt")));
    fs::remove_all(archivetest::HostFile(Installed("sub")));
    const auto before = Snapshot();
    const std::string work = Installed("~qlupdate/");
    const std::string journal = "qlupdate swap 1\nD 0 sub\nF 1 a.txt\nF 0 b.txt\nF 0 sub\\c.txt\nend\n";
    auto move = [&](const std::string& from, const std::string& to) {
        fs::rename(archivetest::HostFile(from), archivetest::HostFile(to));
    };
    const std::vector<std::function<void()>> steps = {
        [&] { fs::create_directory(archivetest::HostFile(Installed("sub"))); },
        [&] { move(Installed("a.txt"), work + "old/a.txt"); },
        [&] { move(work + "new/a.txt", Installed("a.txt")); },
        [&] { move(work + "new/b.txt", Installed("b.txt")); },
        [&] { move(work + "new/sub/c.txt", Installed("sub/c.txt")); },
    };
    for (size_t done = 0; done <= steps.size(); ++done) {
        SCOPED_TRACE("cut off after " + std::to_string(done) + " steps");
        WriteHostFile(work + "new/a.txt", "new a");
        WriteHostFile(work + "new/b.txt", "new b");
        WriteHostFile(work + "new/sub/c.txt", "new c");
        fs::create_directories(archivetest::HostFile(work + "old/sub"));
        WriteHostFile(work + "journal", journal);
        for (size_t step = 0; step < done; ++step)
            steps[step]();

        EXPECT_EQ(RecoverInstall(destination), kRecoveredWhole);
        EXPECT_EQ(Snapshot(), before);
        EXPECT_FALSE(WorkFolderLeft());
    }

    // Without a journal the swap either never began or was finished: what
    // is left of the work folder goes, the install folder stays.
    for (const char* left : {"new/a.txt", "old/a.txt", "journal.new"}) {
        WriteHostFile(work + left, "left over");
        EXPECT_EQ(RecoverInstall(destination), kRecoveredWhole);
        EXPECT_EQ(Snapshot(), before) << left;
        EXPECT_FALSE(WorkFolderLeft()) << left;
    }

}

// A journal that is no whole journal of ours is set aside, kept for support,
// and followed in nothing; until a package is installed whole again, every
// recovery says the folder cannot be taken as whole.
TEST_F(StagedInstallTest, AnUnreadableJournalIsSetAsideUntilAWholeInstall)
{
    const std::string work = Installed("~qlupdate/");
    const std::string journal = "qlupdate swap 1\nF 1 a.txt\nend\n";
    const std::pair<const char*, std::string> journals[] = {
        {"edited with CRLF line ends", "qlupdate swap 1\r\nF 1 a.txt\r\nend\r\n"},
        {"another format version", "qlupdate swap 2\nF 1 a.txt\nend\n"},
        {"empty", ""},
        {"cut off", journal.substr(0, journal.size() - 4)},
        {"no line end at its end", journal.substr(0, journal.size() - 1)},
    };
    for (const auto& [name, text] : journals) {
        SCOPED_TRACE(name);
        WriteHostFile(work + "old/a.txt", "backup of a");  // what following the journal would put back
        WriteHostFile(work + "new/b.txt", "staged b");
        WriteHostFile(work + "journal", text);

        EXPECT_EQ(RecoverInstall(destination), kRecoveredUnproven);
        EXPECT_EQ(ReadHostFile(Installed("a.txt")), "old a");
        EXPECT_EQ(ReadHostFile(work + "journal.unreadable"), text);
        EXPECT_FALSE(fs::exists(work + "journal"));
        EXPECT_FALSE(fs::exists(work + "old"));
        EXPECT_FALSE(fs::exists(work + "new"));
        EXPECT_EQ(RecoverInstall(destination), kRecoveredUnproven) << "a second run";
    }

    EXPECT_EQ(Install(kArchiveZip, archivetest::StoredZip(PackageEntries())), kInstallSucceeded);
    EXPECT_EQ(ReadHostFile(Installed("a.txt")), "new content of a");
    EXPECT_EQ(RecoverInstall(destination), kRecoveredWhole);
    EXPECT_EQ(ReadHostFile(work + "journal.unreadable.old"), journals[std::size(journals) - 1].second);
    EXPECT_FALSE(fs::exists(work + "journal.unreadable"));
}

// A journal anyone who can write the install folder may have edited: a path
// that leads out of the install folder, or into its work folder, makes the
// journal refused whole (set aside as one that cannot be read), and nothing
// of it is carried out.
TEST_F(StagedInstallTest, RecoveryRefusesAJournalWithAPathOutsideTheInstallFolder)
{
    const std::string victim = prefix.Drive('c') + "/victim.txt";
    const std::string outsideFolder = prefix.Drive('c') + "/outside";
    const std::string work = Installed("~qlupdate/");
    const char* const paths[] = {"..\\victim.txt", "..\\outside", "sub/../../victim.txt", "sub\\..\\..\\victim.txt",
                                 "C:\\victim.txt", "\\victim.txt", "~QLupdate\\old\\a.txt", "a.txt\\",
                                 "sub\\\tc.txt"};
    for (const char* path : paths) {
        for (const char* kind : {"F 1 ", "F 0 ", "D 0 "}) {
            SCOPED_TRACE(std::string(kind) + path);
            WriteHostFile(victim, "victim");
            fs::create_directories(archivetest::HostFile(outsideFolder));
            WriteHostFile(work + "victim.txt", "planted");  // the backup ..\victim.txt names
            WriteHostFile(work + "old/a.txt", "planted a");
            WriteHostFile(work + "journal", std::string("qlupdate swap 1\nF 1 a.txt\n") + kind + path + "\nend\n");

            EXPECT_EQ(RecoverInstall(destination), kRecoveredUnproven);
            EXPECT_EQ(ReadHostFile(victim), "victim");
            EXPECT_TRUE(fs::is_directory(archivetest::HostFile(outsideFolder)));
            EXPECT_EQ(ReadHostFile(Installed("a.txt")), "old a");
            fs::remove_all(archivetest::HostFile(work));
        }
    }
}

// A swap that moved every file in is the install, also when its journal
// cannot be deleted (another program holds it without delete sharing): the
// commit record beside the journal keeps the next runs from undoing it, and
// no package is staged while the journal stays.
TEST_F(StagedInstallTest, ACommittedSwapWhoseJournalIsHeldIsNeverUndone)
{
    const std::string work = Installed("~qlupdate/");
    WriteHostFile(work + "old/a.txt", "old a");
    WriteHostFile(Installed("a.txt"), "new a");
    WriteHostFile(Installed("d.txt"), "new d");
    WriteHostFile(work + "journal", "qlupdate swap 1\nF 1 a.txt\nF 0 d.txt\nend\n");
    WriteHostFile(work + "journal.committed", "qlupdate swap committed\n");
    {
        archivetest::FileHolder holder(Target("~qlupdate\\journal"), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
        ASSERT_TRUE(holder.Holding());
        EXPECT_EQ(RecoverInstall(destination), kRecoveredWhole);
        EXPECT_EQ(RecoverInstall(destination), kRecoveredWhole);
        EXPECT_EQ(ReadHostFile(Installed("a.txt")), "new a");
        EXPECT_EQ(ReadHostFile(Installed("d.txt")), "new d");
        EXPECT_TRUE(fs::exists(work + "journal.committed"));
        EXPECT_EQ(Install(kArchiveZip, archivetest::StoredZip(PackageEntries())), kInstallFailed);
        EXPECT_EQ(ReadHostFile(Installed("a.txt")), "new a");
    }
    EXPECT_EQ(RecoverInstall(destination), kRecoveredWhole);
    EXPECT_EQ(ReadHostFile(Installed("a.txt")), "new a");
    EXPECT_EQ(ReadHostFile(Installed("d.txt")), "new d");
    EXPECT_FALSE(WorkFolderLeft());
}

// Another run owns the work folder (it holds the lock inside): recovery
// leaves the folder alone and says so, and no install stages or swaps
// through it.
TEST_F(StagedInstallTest, AWorkFolderAnotherRunOwnsIsLeftAlone)
{
    const std::string work = Installed("~qlupdate/");
    WriteHostFile(work + "new/a.txt", "staged by the other run");
    WriteHostFile(work + "lock", "");
    {
        archivetest::FileHolder otherRun(Target("~qlupdate\\lock"), GENERIC_READ | GENERIC_WRITE, 0);
        ASSERT_TRUE(otherRun.Holding());
        const auto before = Snapshot();
        EXPECT_EQ(RecoverInstall(destination), kRecoveryNotOwned);
        EXPECT_EQ(Install(kArchiveZip, archivetest::StoredZip(PackageEntries())), kInstallFailed);
        EXPECT_EQ(Snapshot(), before);
    }
    EXPECT_EQ(RecoverInstall(destination), kRecoveredWhole);
    EXPECT_FALSE(WorkFolderLeft());
}

// Removing the work folder never looks through a link: a link in it, or
// the work folder itself as a link, goes, and what it points to stays.
TEST_F(StagedInstallTest, RemovingTheWorkFolderRemovesLinksNotWhatTheyPointTo)
{
    const fs::path elsewhere = archivetest::HostFile(Scratch() + "/elsewhere");
    const fs::path work = archivetest::HostFile(Installed("~qlupdate"));
    enum Link { kFolderLinkInside, kFileLinkInside, kDanglingLinkInside, kWorkFolderIsALink };
    for (Link link : {kFolderLinkInside, kFileLinkInside, kDanglingLinkInside, kWorkFolderIsALink}) {
        SCOPED_TRACE("case " + std::to_string(link));
        WriteHostFile((elsewhere / "kept.txt").string(), "kept");
        WriteHostFile((elsewhere / "sub" / "deep.txt").string(), "deep");
        const fs::path at = link == kWorkFolderIsALink ? work : work / "new" / "link";
        if (link != kWorkFolderIsALink)
            fs::create_directories(work / "new");
        const fs::path to = link == kFileLinkInside ? elsewhere / "kept.txt"
                            : link == kDanglingLinkInside ? elsewhere / "gone" : elsewhere;
        if (!testsupport::MakeSymbolicLink(at.string(), to.string(), link != kFileLinkInside))
            GTEST_SKIP() << "no symbolic links can be made here";

        EXPECT_EQ(RecoverInstall(destination), kRecoveredWhole);
        EXPECT_FALSE(fs::exists(fs::symlink_status(work)));
        EXPECT_EQ(ReadHostFile((elsewhere / "kept.txt").string()), "kept");
        EXPECT_EQ(ReadHostFile((elsewhere / "sub" / "deep.txt").string()), "deep");
        fs::remove_all(elsewhere);
    }
}

// A link in the staging folder was not written by the extraction: the swap
// refuses to take it, or anything it points to, into the install folder.
TEST_F(StagedInstallTest, ASwapRefusesALinkInTheStagingFolder)
{
    const fs::path elsewhere = archivetest::HostFile(Scratch() + "/elsewhere");
    WriteHostFile((elsewhere / "kept.txt").string(), "kept");
    const auto before = Snapshot();
    ASSERT_TRUE(PrepareStaging(destination));
    WriteHostFile(Installed("~qlupdate/new/a.txt"), "new a");
    if (!testsupport::MakeSymbolicLink(Installed("~qlupdate/new/sub"), elsewhere.string(), true))
        GTEST_SKIP() << "no symbolic links can be made here";

    EXPECT_EQ(SwapStaged(destination, nullptr), kSwapFailed);
    EXPECT_EQ(Snapshot(), before);
    EXPECT_FALSE(WorkFolderLeft());
    EXPECT_EQ(ReadHostFile((elsewhere / "kept.txt").string()), "kept");
}

// A replaced file keeps its identity: owner and permissions where the host
// has them, and its hidden attribute; a new file is made as any other.
TEST_F(StagedInstallTest, AReplacedFileKeepsItsOwnerPermissionsAndAttributes)
{
    const testsupport::Ownership kept{1234, 1234, 0660};
    const bool owners = testsupport::SetOwnership(Installed("a.txt"), kept);
    ASSERT_TRUE(SetFileAttributesA(Target("b.txt").c_str(), FILE_ATTRIBUTE_HIDDEN));
    std::vector<archivetest::ZipEntry> entries = PackageEntries();
    entries.push_back({"new/d.txt", "new file"});
    for (archivetest::ZipEntry& entry : entries)
        entry.externalAttributes = 0100644u << 16;  // writable, made on Unix

    EXPECT_EQ(Install(kArchiveZip, archivetest::StoredZip(entries)), kInstallSucceeded);
    EXPECT_EQ(ReadHostFile(Installed("a.txt")), "new content of a");
    EXPECT_EQ(ReadHostFile(Installed("b.txt")), "new content of b");
    EXPECT_EQ(GetFileAttributesA(Target("new\\d.txt").c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
    // Wine's ReplaceFile keeps no attributes of the old file.
    if (!testsupport::RunningUnderWine()) {
        EXPECT_NE(GetFileAttributesA(Target("b.txt").c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
    }
    if (!owners)
        GTEST_SKIP() << "no owners and permission bits to keep here";
    EXPECT_EQ(testsupport::OwnershipOf(Installed("a.txt")), kept);
}

// A folder of the install on another volume (a mount point) takes its files
// by copy, and a swap that fails later puts them back the same way.
TEST_F(StagedInstallTest, AFolderOnAnotherVolumeIsInstalledAndPutBackByCopy)
{
    testsupport::OtherVolume volume(archivetest::HostFile(Installed("sub")).string());
    if (!volume.Mounted())
        GTEST_SKIP() << "no second file system to mount here (Linux as root makes one)";
    WriteHostFile(Installed("sub/c.txt"), "old c");
    WriteHostFile(Installed("z.txt"), "old z");
    std::vector<archivetest::ZipEntry> entries = PackageEntries();
    entries.push_back({"sub/new.txt", "new in sub"});
    entries.push_back({"z.txt", "new z"});  // moved in last
    const std::string package = archivetest::StoredZip(entries);
    const auto before = Snapshot();
    {
        archivetest::FileHolder holder(Target("z.txt"), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
        ASSERT_TRUE(holder.Holding());
        EXPECT_EQ(Install(kArchiveZip, package), kInstallFailed);
        EXPECT_EQ(Snapshot(), before);
        EXPECT_FALSE(WorkFolderLeft());
    }

    EXPECT_EQ(Install(kArchiveZip, package), kInstallSucceeded);
    EXPECT_EQ(ReadHostFile(Installed("sub/c.txt")), "new content of c");
    EXPECT_EQ(ReadHostFile(Installed("sub/new.txt")), "new in sub");
    EXPECT_EQ(ReadHostFile(Installed("z.txt")), "new z");
    EXPECT_FALSE(WorkFolderLeft());
}

// Every staged file is on the disk before the swap begins, and every folder
// whose entries the swap changed is synced before the install counts as
// done: a power cut finds the journal, or the whole package on the disk.
TEST_F(StagedInstallTest, EveryStagedFileIsOnTheDiskBeforeTheSwap)
{
    if (!testsupport::StartRecordingFlushes())
        GTEST_SKIP() << "what reaches the disk cannot be seen here";
    auto canonical = [](const std::string& path) { return fs::weakly_canonical(archivetest::HostFile(path)).string(); };
    struct RecordAtSwap : IInstallSwapGate {
        std::vector<std::string> flushed;
        bool BeginSwap() override
        {
            flushed = testsupport::RecordedFlushes();
            return true;
        }
        void EndSwap() override {}
    } gate;
    std::vector<archivetest::ZipEntry> entries = PackageEntries();
    entries.push_back({"new/d.txt", "new file"});
    const std::string package = archivetest::StoredZip(entries);
    ASSERT_EQ(ExtractPackage(kArchiveZip, package.data(), static_cast<int64_t>(package.size()), destination.c_str(),
                             &gate),
              kInstallSucceeded);

    auto holds = [](const std::vector<std::string>& record, const std::string& line) {
        return std::find(record.begin(), record.end(), line) != record.end();
    };
    for (const char* file : {"a.txt", "b.txt", "sub/c.txt", "new/d.txt"})
        EXPECT_TRUE(holds(gate.flushed, "file " + canonical(Installed("~qlupdate/new/") + file))) << file;
    const std::vector<std::string> flushed = testsupport::RecordedFlushes();
    for (const char* folder : {"", "sub", "new"})
        EXPECT_TRUE(holds(flushed, "folder " + canonical(Installed(folder)))) << "folder \"" << folder << "\"";
}

}  // namespace
