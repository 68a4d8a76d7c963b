// The built updater killed at random moments of a large install, and a disk
// that fills while the package is staged: the install folder always holds
// the whole old release or the whole new one, never a mix, and the next run
// finishes the update.
#include <sys/inotify.h>
#include <sys/mount.h>

#include <cerrno>
#include <random>

#include "tests/e2e/Scenarios.h"
#include "update/StagedInstall.h"

namespace {

using namespace e2e;

constexpr const char* kWorkFolderName = "~qlupdate";

// A file of a release's data: its index and version, repeated to size bytes.
std::string DataFile(int index, const std::string& version, size_t size)
{
    const std::string line = "file " + std::to_string(index) + " of " + version + "\n";
    std::string content;
    while (content.size() < size)
        content += line;
    content.resize(size);
    return content;
}

std::string DataName(int index) { return "data/file" + std::to_string(1000 + index) + ".bin"; }

// Waits for names in a folder to be made, renamed into it or removed.
class FolderWatch {
public:
    explicit FolderWatch(const fs::path& folder)
        : handle(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)),
          watch(inotify_add_watch(handle, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_DELETE))
    {
    }
    ~FolderWatch() { close(handle); }
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    bool Watching() const { return handle >= 0 && watch >= 0; }

    // True once an event of mask has come for name since the last call,
    // waiting at most timeout.
    bool WaitFor(const std::string& name, uint32_t mask, std::chrono::milliseconds timeout)
    {
        const Clock::time_point deadline = Clock::now() + timeout;
        for (;;) {
            alignas(inotify_event) char buffer[4096];
            const ssize_t got = read(handle, buffer, sizeof buffer);
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if ((event->mask & mask) && event->len && std::string(event->name) == name)
                    return true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left <= 0ms)
                return false;
            pollfd ready{handle, POLLIN, 0};
            poll(&ready, 1, static_cast<int>(left.count()));
        }
    }

private:
    int handle;
    int watch;
};

class InterruptedInstallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!UpdateHostIsLoopback())
            GTEST_SKIP() << "the update host " << QL_UPDATE_HOST << " is not on this machine";
        std::string error;
        ASSERT_TRUE(receiver.Start(error)) << error;
    }

    // The old release installed: downloader 1.0.0.1, its data files and a
    // file that no package holds.
    void InstallOld(int files, size_t size)
    {
        const fs::path oldDownloader = machine.Work() / "old" / "QLGridDownloader.exe";
        if (!fs::exists(oldDownloader))
            MakeDownloader(machine.DemoDownloader(), oldDownloader, kOldVersion);
        fs::create_directories(machine.InstallFolder());
        for (const fs::directory_entry& entry : fs::directory_iterator(machine.InstallFolder()))
            fs::remove_all(entry.path());  // the folder itself may be a mount point
        fs::copy_file(oldDownloader, machine.Downloader());
        for (int i = 0; i < files; ++i)
            WriteFile(machine.InstallFolder() / DataName(i), DataFile(i, kOldVersion, size));
        WriteFile(machine.InstallFolder() / "keep.txt", "in no package");
    }

    // Publishes the new release as a stored ZIP package: downloader 1.0.0.2,
    // the same data files with new content, one more file, and extra bytes
    // that do not compress.
    std::unique_ptr<NginxServer> PublishNew(int files, size_t size, size_t randomBytes = 0)
    {
        const fs::path folder = machine.Work() / "package";
        fs::remove_all(folder);
        MakeDownloader(machine.DemoDownloader(), folder / "QLGridDownloader.exe", kNewVersion);
        for (int i = 0; i < files; ++i)
            WriteFile(folder / DataName(i), DataFile(i, kNewVersion, size));
        WriteFile(folder / "data/added.txt", "only in the new release");
        if (randomBytes) {
            std::mt19937 random(7);
            std::string noise(randomBytes, '\0');
            for (char& c : noise)
                c = static_cast<char>(random());
            WriteFile(folder / "noise.bin", noise);
        }
        const fs::path package = machine.Work() / "new.zip";
        const fs::path log = machine.Work() / "zip.log";
        EXPECT_EQ(RunToEnd({"/usr/bin/zip", "-q", "-0", "-r", package.string(), "."}, log, {}, 60s, folder), 0)
            << ReadFile(log);
        release = std::make_unique<Release>(machine.Work(), machine.DemoDownloader(), ArchiveKind::Zip);
        release->ServePackageAs("QLGridDownloader_large.zip", ReadFile(package));
        return Serve(*release, machine);
    }

    // What a run killed now leaves, once the next run has recovered it:
    // recovered on a copy, so that the next run still meets the state the
    // kill left.
    FolderContents RecoveredCopy()
    {
        const std::string copy = std::string(kInstallRoot) + "\\recovered\\";
        const fs::path hostCopy = platform::ToHostPath(copy);
        fs::remove_all(hostCopy);
        fs::copy(machine.InstallFolder(), hostCopy, fs::copy_options::recursive);
        EXPECT_TRUE(RecoverInstall(copy));
        FolderContents contents = ContentsOf(hostCopy);
        fs::remove_all(hostCopy);
        return contents;
    }

    Machine machine{"e2e-interrupted"};
    ReportReceiver receiver{machine.Work()};
    std::unique_ptr<Release> release;
};

// Which of two folder states a third is, for a short message.
std::string StateName(const FolderContents& state, const FolderContents& before, const FolderContents& after)
{
    if (state == before)
        return "old";
    if (state == after)
        return "new";
    size_t differing = 0;
    for (const auto& [path, content] : after)
        differing += state.count(path) == 0 || state.at(path) != content;
    return "a mix (" + std::to_string(differing) + " of " + std::to_string(after.size()) + " new entries missing)";
}

// Half of the kills come at a random moment of the install (extraction,
// swap and clean-up), half at a random moment of the swap itself.
TEST_F(InterruptedInstallTest, KilledAtRandomMomentsTheFolderIsWhollyOldOrNew)
{
    constexpr int kFiles = 600;
    constexpr size_t kSize = 4096;
    constexpr int kMostKills = 20;
    constexpr auto kMostTime = 40s;
    const std::unique_ptr<NginxServer> nginx = PublishNew(kFiles, kSize);
    ASSERT_FALSE(HasFatalFailure());
    const fs::path work = machine.InstallFolder() / kWorkFolderName;

    // An uninterrupted run: the states before and after, how long the work
    // folder lives and how long its journal does (the swap).
    InstallOld(kFiles, kSize);
    const FolderContents before = ContentsOf(machine.InstallFolder());
    Clock::duration installTime{};
    Clock::duration swapTime{};
    {
        FolderWatch install(machine.InstallFolder());
        ASSERT_TRUE(install.Watching());
        const std::unique_ptr<ChildProcess> updater = machine.StartUpdater(SampleArguments());
        ASSERT_TRUE(install.WaitFor(kWorkFolderName, IN_CREATE, RunDeadline()));
        const Clock::time_point began = Clock::now();
        FolderWatch journal(work);
        ASSERT_TRUE(journal.Watching());
        ASSERT_TRUE(journal.WaitFor("journal", IN_MOVED_TO, RunDeadline()));
        const Clock::time_point swapBegan = Clock::now();
        ASSERT_TRUE(journal.WaitFor("journal", IN_DELETE, RunDeadline()));
        swapTime = Clock::now() - swapBegan;
        ASSERT_TRUE(install.WaitFor(kWorkFolderName, IN_DELETE, RunDeadline()));
        installTime = Clock::now() - began;
        ASSERT_EQ(updater->WaitForExit(RunDeadline()), 0);
    }
    const FolderContents after = ContentsOf(machine.InstallFolder());
    ASSERT_EQ(machine.InstalledVersion(), kNewVersion);

    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    SCOPED_TRACE("random seed " + std::to_string(seed));
    auto momentWithin = [&random](Clock::duration span) {
        const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(span).count();
        return std::chrono::microseconds(std::uniform_int_distribution<int64_t>(0, micros * 5 / 4)(random));
    };
    int kills = 0;
    int swapsCut = 0;
    bool startOld = true;
    const Clock::time_point start = Clock::now();
    while (kills < kMostKills && Clock::now() - start < kMostTime) {
        if (startOld)
            InstallOld(kFiles, kSize);
        FolderWatch install(machine.InstallFolder());
        std::unique_ptr<ChildProcess> updater = machine.StartUpdater(SampleArguments(), "killed.log");
        ASSERT_TRUE(install.WaitFor(kWorkFolderName, IN_CREATE, RunDeadline())) << "the install did not begin";
        if (kills % 2 == 0) {
            std::this_thread::sleep_for(momentWithin(installTime));
        } else {
            FolderWatch journal(work);
            if (journal.Watching() && journal.WaitFor("journal", IN_MOVED_TO, RunDeadline()))
                std::this_thread::sleep_for(momentWithin(swapTime));
        }
        updater.reset();  // SIGKILL
        ++kills;
        swapsCut += fs::exists(work / "journal");

        const std::string state = StateName(RecoveredCopy(), before, after);
        ASSERT_TRUE(state == "old" || state == "new") << "after kill " << kills << ": " << state;
        // A run killed after it finished starts again from the old release;
        // any other state is left for the next run to recover.
        startOld = state == "new";
    }
    std::printf("%d kills, %d of them during the swap (install %.3f s, swap %.3f s)\n", kills, swapsCut,
                std::chrono::duration<double>(installTime).count(), std::chrono::duration<double>(swapTime).count());

    const RunOutcome last = RunUpdater(machine, SampleArguments());
    ASSERT_EQ(last.exitStatus, 0);
    EXPECT_EQ(StateName(ContentsOf(machine.InstallFolder()), before, after), "new");
    EXPECT_FALSE(fs::exists(work));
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

    const std::unique_ptr<NginxServer> nginx = PublishNew(4, 4096, 3 << 20);
    ASSERT_FALSE(HasFatalFailure());
    InstallOld(4, 4096);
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

}  // namespace
