#pragma once
// An install cut off by kills at random moments, and one that left a journal
// the next run cannot read, for a machine of either build: the install
// folder must always hold the whole old release or the whole new one, never
// a mix, and the next run finishes the update.
#include <sys/inotify.h>

#include <random>

#include "tests/e2e/Scenarios.h"
#include "update/StagedInstall.h"

namespace e2e {

constexpr const char* kWorkFolderName = "~qlupdate";

// A file of a release's data: its index and version, repeated to size bytes.
inline std::string DataFile(int index, const std::string& version, size_t size)
{
    const std::string line = "file " + std::to_string(index) + " of " + version + "\n";
    std::string content;
    while (content.size() < size)
        content += line;
    content.resize(size);
    return content;
}

inline std::string DataName(int index) { return "data/file" + std::to_string(1000 + index) + ".bin"; }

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

// The old and the new release of an interrupted install on a machine.
class ReleasePair {
public:
    explicit ReleasePair(Machine& machine) : machine(machine) {}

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
        EXPECT_EQ(RecoverInstall(copy), kRecoveredWhole);
        FolderContents contents = ContentsOf(hostCopy);
        fs::remove_all(hostCopy);
        return contents;
    }

private:
    Machine& machine;
    std::unique_ptr<Release> release;
};

// Which of two folder states a third is, for a short message.
inline std::string StateName(const FolderContents& state, const FolderContents& before, const FolderContents& after)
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
inline void CheckKilledInstalls(Machine& machine, std::chrono::seconds mostTime)
{
    ReleasePair releases(machine);
    constexpr int kFiles = 600;
    constexpr size_t kSize = 4096;
    constexpr int kMostKills = 20;
    const std::unique_ptr<NginxServer> nginx = releases.PublishNew(kFiles, kSize);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const fs::path work = machine.InstallFolder() / kWorkFolderName;

    // An uninterrupted run: the states before and after, how long the work
    // folder lives and how long its journal does (the swap).
    releases.InstallOld(kFiles, kSize);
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
    while (kills < kMostKills && Clock::now() - start < mostTime) {
        if (startOld)
            releases.InstallOld(kFiles, kSize);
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

        const std::string state = StateName(releases.RecoveredCopy(), before, after);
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

// The new downloader in place over the old data files, as a swap cut off
// leaves them, and a journal the run cannot read (edited with CRLF line
// ends): the folder is not taken as up to date, the package is installed
// again, and the journal is kept under another name.
inline void CheckUnreadableJournalReinstalls(Machine& machine)
{
    ReleasePair releases(machine);
    const std::unique_ptr<NginxServer> nginx = releases.PublishNew(4, 4096);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    releases.InstallOld(4, 4096);
    const fs::path folder = machine.InstallFolder();
    fs::copy_file(machine.Work() / "package" / "QLGridDownloader.exe", machine.Downloader(),
                  fs::copy_options::overwrite_existing);
    const std::string journal = "qlupdate swap 1\r\nF 1 QLGridDownloader.exe\r\nend\r\n";
    WriteFile(folder / kWorkFolderName / "journal", journal);

    ASSERT_EQ(RunUpdater(machine, SampleArguments()).exitStatus, 0);
    EXPECT_EQ(machine.InstalledVersion(), kNewVersion);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(ReadFile(folder / DataName(i)) == DataFile(i, kNewVersion, 4096)) << DataName(i) << " is old";
    EXPECT_EQ(ReadFile(folder / "data/added.txt"), "only in the new release");
    EXPECT_EQ(ReadFile(folder / kWorkFolderName / "journal.unreadable.old"), journal);
}

}  // namespace e2e
