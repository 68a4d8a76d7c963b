// The built updater killed at random moments of a large install, a disk
// that fills while the package is staged, a journal it cannot read or a swap
// it cannot undo yet, and a second run while a first one stages: the install
// folder always holds the whole old release or the whole new one, never a
// mix, and the next run finishes the update.
#include <sys/mount.h>

#include <cerrno>

#include <functional>
#include <optional>

#include "platform/win_file.h"
#include "tests/e2e/InterruptedInstall.h"
#include "update/PackageInstall.h"

namespace {

using namespace e2e;

class InterruptedInstallTest : public UpdaterRunFixture<> {
protected:
    InterruptedInstallTest() : UpdaterRunFixture("e2e-interrupted") {}

    ReleasePair releases{machine};
};

TEST_F(InterruptedInstallTest, KilledAtRandomMomentsTheFolderIsWhollyOldOrNew)
{
    CheckKilledInstalls(machine, 40s);
}

// The install folder on a small file system of its own (a tmpfs in a mount
// namespace of this test's own) that the staged package cannot fit.
TEST_F(InterruptedInstallTest, DiskFilledWhileStagingInstallsNothingAndTheNextRunSucceeds)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "no mount namespace of its own: " << std::strerror(errno);
    const fs::path folder = machine.InstallFolder();
    fs::create_directories(folder);
    const uintmax_t downloaderSize = fs::file_size(machine.DemoDownloader());
    const std::string small = "size=" + std::to_string(downloaderSize + (1 << 20));
    if (mount("tmpfs", folder.c_str(), "tmpfs", 0, small.c_str()) != 0)
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(errno);

    const std::unique_ptr<NginxServer> nginx = releases.PublishNew(4, 4096, 3 << 20);
    ASSERT_FALSE(HasFatalFailure());
    releases.InstallOld(4, 4096);
    const FolderContents before = ContentsOf(folder);

    const RunOutcome full = RunUpdater(machine, SampleArguments());
    ASSERT_TRUE(full.exitStatus);
    EXPECT_EQ(ContentsOf(folder), before);
    ASSERT_TRUE(WaitUntil([&] { return machine.Launches().size() == 1; }, 10s)) << "the old downloader was not started";

    ASSERT_EQ(mount("tmpfs", folder.c_str(), "tmpfs", MS_REMOUNT, "size=64m"), 0) << std::strerror(errno);
    const RunOutcome roomy = RunUpdater(machine, SampleArguments());
    ASSERT_EQ(roomy.exitStatus, 0);
    EXPECT_EQ(machine.InstalledVersion(), kNewVersion);
    EXPECT_EQ(ReadFile(folder / "data/added.txt"), "only in the new release");
    EXPECT_EQ(ReadFile(folder / "keep.txt"), "in no package");
    EXPECT_FALSE(fs::exists(folder / kWorkFolderName));
    umount2(folder.c_str(), MNT_DETACH);
}

TEST_F(InterruptedInstallTest, UnreadableJournalMakesTheRunInstallThePackageWhateverTheVersion)
{
    CheckUnreadableJournalReinstalls(machine);
}

// A swap cut off after the new downloader was moved in, its journal whole,
// the downloader held by another program so that it cannot be put back: the
// run neither takes the folder as up to date nor swaps; the next run, the
// file let go, finishes the recovery and installs the update.
TEST_F(InterruptedInstallTest, RecoveryStoppedByAFileInUseIsNeitherCurrentNorSwappedOver)
{
    const std::unique_ptr<NginxServer> nginx = releases.PublishNew(4, 4096);
    ASSERT_FALSE(HasFatalFailure());
    releases.InstallOld(4, 4096);
    const fs::path folder = machine.InstallFolder();
    const fs::path work = folder / kWorkFolderName;
    fs::create_directories(work / "old");
    fs::rename(machine.Downloader(), work / "old" / "QLGridDownloader.exe");
    fs::copy_file(machine.Work() / "package" / "QLGridDownloader.exe", machine.Downloader());
    WriteFile(work / "journal", "qlupdate swap 1\nF 1 QLGridDownloader.exe\nend\n");
    const FolderContents before = ContentsOf(folder);
    {
        HANDLE held = CreateFileA(kDownloaderPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        const RunOutcome run = RunUpdater(machine, SampleArguments());
        CloseHandle(held);
        ASSERT_TRUE(run.exitStatus);
        EXPECT_EQ(ContentsOf(folder), before);
        ASSERT_TRUE(nginx->WaitForAccessLogLines(2, 5s)) << "the run took the folder as up to date";
    }

    ASSERT_EQ(RunUpdater(machine, SampleArguments()).exitStatus, 0);
    EXPECT_EQ(machine.InstalledVersion(), kNewVersion);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(ReadFile(folder / DataName(i)) == DataFile(i, kNewVersion, 4096)) << DataName(i) << " is old";
    EXPECT_FALSE(fs::exists(work));
}

// Two runs on one install folder: this process stages a large release and,
// at the moment it would swap, an updater runs to its end on the same
// folder. That run leaves the staged files alone and installs nothing; the
// swap then makes the folder wholly new.
TEST_F(InterruptedInstallTest, ASecondRunLeavesTheWorkFolderOfAStagingRunAlone)
{
    constexpr int kFiles = 600;
    const std::unique_ptr<NginxServer> nginx = releases.PublishNew(kFiles, 4096);
    ASSERT_FALSE(HasFatalFailure());
    releases.InstallOld(kFiles, 4096);
    const fs::path folder = machine.InstallFolder();
    const FolderContents before = ContentsOf(folder);

    // What the folder holds outside the work folder, and how many files are
    // staged in it.
    auto installed = [&] {
        FolderContents contents = ContentsOf(folder);
        std::erase_if(contents, [](const auto& entry) { return entry.first.starts_with(kWorkFolderName); });
        return contents;
    };
    auto staged = [&] { return ContentsOf(folder / kWorkFolderName / "new").size(); };
    struct SecondRun : IInstallSwapGate {
        std::function<void()> run;
        bool BeginSwap() override
        {
            run();
            return true;
        }
        void EndSwap() override {}
    } gate;
    size_t stagedBefore = 0;
    size_t stagedAfter = 0;
    std::optional<int> secondStatus;
    FolderContents duringSecond;
    gate.run = [&] {
        stagedBefore = staged();
        secondStatus = RunUpdater(machine, SampleArguments()).exitStatus;
        stagedAfter = staged();
        duringSecond = installed();
    };
    const std::string package = ReadFile(machine.Work() / "new.zip");
    const std::string installFolder = std::string(kDownloaderPath).substr(0, std::string(kDownloaderPath).rfind('\\') + 1);

    EXPECT_EQ(ExtractPackage(kArchiveZip, package.data(), static_cast<int64_t>(package.size()), installFolder.c_str(),
                             &gate),
              kInstallSucceeded);
    EXPECT_TRUE(secondStatus);
    EXPECT_GT(stagedBefore, static_cast<size_t>(kFiles));
    EXPECT_EQ(stagedAfter, stagedBefore) << "the second run deleted staged files";
    EXPECT_TRUE(duringSecond == before) << "the second run installed: " << duringSecond.size() << " entries";
    EXPECT_EQ(machine.InstalledVersion(), kNewVersion);
    for (int i = 0; i < kFiles; ++i)
        ASSERT_TRUE(ReadFile(folder / DataName(i)) == DataFile(i, kNewVersion, 4096)) << DataName(i) << " is old";
    EXPECT_FALSE(fs::exists(folder / kWorkFolderName));
}

}  // namespace
