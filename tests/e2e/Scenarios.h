#pragma once
// Runs of the updater and what each must come to, for a machine of either
// build: the Linux tests run them with the Linux build's programs, the Wine
// tests with the Windows build's.
#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "tests/e2e/UpdaterHarness.h"
#include "tests/extract/ZipWriter.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ScriptedHttpServer.h"

namespace e2e {

using testsupport::HttpOk;
using testsupport::NginxServer;
using testsupport::ServerConnection;

// nginx serving the release on the update host's port.
inline std::unique_ptr<NginxServer> Serve(const Release& release, const Machine& machine)
{
    auto nginx = std::make_unique<NginxServer>(release.Root().string(), (machine.Work() / "nginx").string(),
                                               UpdatePort(), UpdateAddress());
    std::string error;
    EXPECT_TRUE(nginx->Start(&error)) << error;
    return nginx;
}

// The run ended by itself, and the downloader was started exactly once,
// with the arguments given (as texts).
inline void ExpectOneLaunch(const Machine& machine, const RunOutcome& outcome, const nlohmann::json& argv)
{
    ASSERT_TRUE(outcome.exitStatus) << "the updater did not end within " << RunDeadline().count() << " ms";
    ASSERT_TRUE(WaitUntil([&] { return !machine.Launches().empty(); }, 10s)) << "the downloader was not started";
    const std::vector<nlohmann::json> launches = machine.Launches();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0]["argv"], argv);
}

// Downloader 1.0.0.1 installed, 1.0.0.2 published as a package of the kind
// given: the run fetches the manifest, then the package and its validation
// file (and its signature, where releases are signed), installs the package and starts the new downloader with the nine
// parameters.
inline void CheckUpdate(Machine& machine, const ReportReceiver& receiver, ArchiveKind kind)
{
    machine.InstallDownloader(kOldVersion);
    const Release release(machine.Work(), machine.DemoDownloader(), kind);
    const std::unique_ptr<NginxServer> nginx = Serve(release, machine);

    ExpectOneLaunch(machine, RunUpdater(machine, SampleArguments()), ForwardedSampleArguments());

    EXPECT_EQ(machine.InstalledVersion(), kNewVersion);
    EXPECT_EQ(ReadFile(machine.InstallFolder() / "ReleaseNotes.txt"), "QLGrid downloader 1.0.0.2\n");
    const std::vector<std::string> packagePaths = release.PackagePaths();
    ASSERT_TRUE(nginx->WaitForAccessLogLines(1 + static_cast<int>(packagePaths.size()), 5s));
    std::vector<std::string> requested = nginx->RequestedPaths();
    ASSERT_EQ(requested.size(), 1 + packagePaths.size());
    EXPECT_EQ(requested[0], kManifestPath);
    std::sort(requested.begin() + 1, requested.end());
    EXPECT_EQ(std::vector<std::string>(requested.begin() + 1, requested.end()), packagePaths);
    EXPECT_TRUE(receiver.Reports().empty());
}

// The longest entries the publisher lets through, a file path of 203 bytes
// and a folder path of 192 (at the longest install folder a client uses, 56
// bytes, exactly Windows' limits), install at a client, although staging
// puts them 14 bytes deeper.
inline void CheckLongestEntriesInstall(Machine& machine, const ReportReceiver& receiver, ArchiveKind kind)
{
    machine.InstallDownloader(kOldVersion);
    const std::map<std::string, std::string> files = {{std::string(199, 'f') + ".txt", "the longest file path"},
                                                      {std::string(192, 'd') + "/x.txt", "the longest folder path"}};
    const Release release(machine.Work(), machine.DemoDownloader(), kind, kNewVersion, files);
    const std::unique_ptr<NginxServer> nginx = Serve(release, machine);

    ExpectOneLaunch(machine, RunUpdater(machine, SampleArguments()), ForwardedSampleArguments());

    EXPECT_EQ(machine.InstalledVersion(), kNewVersion);
    for (const auto& [name, content] : files)
        EXPECT_EQ(ReadFile(machine.InstallFolder() / name), content) << name;
    EXPECT_FALSE(fs::exists(machine.InstallFolder() / "~qlupdate"));
    EXPECT_TRUE(receiver.Reports().empty());
}

// The published version installed already: only the manifest is fetched,
// and the installed downloader is started.
inline void CheckUpToDate(Machine& machine, const ReportReceiver& receiver)
{
    machine.InstallDownloader(kNewVersion);
    const FolderContents before = ContentsOf(machine.InstallFolder());
    const Release release(machine.Work(), machine.DemoDownloader(), ArchiveKind::SevenZip);
    const std::unique_ptr<NginxServer> nginx = Serve(release, machine);

    ExpectOneLaunch(machine, RunUpdater(machine, SampleArguments()), ForwardedSampleArguments());

    ASSERT_TRUE(nginx->WaitForAccessLogLines(1, 5s));
    EXPECT_EQ(nginx->RequestedPaths(), std::vector<std::string>{kManifestPath});
    EXPECT_EQ(ContentsOf(machine.InstallFolder()), before);
    EXPECT_TRUE(receiver.Reports().empty());
}

// Nine parameters of every kind that quoting can get wrong, and a tenth that
// is not forwarded. The non-ASCII one is text that code page 1252, the
// Windows programs' code page under Wine, can hold.
inline const std::vector<std::string>& TrickyArguments()
{
    static const std::vector<std::string> args = {
        "with blank", "say \"hi\"", "ends\\", "C:\\dir\\\\", "\\\"", "", "\"\"\t\"", "Gr\xc3\xbc\xc3\x9f" "e, caf\xc3\xa9",
        "-a \"b\" c\\", "tenth"};
    return args;
}
// What the downloader gets: the first nine, one leading '-' or '/' stripped.
inline std::vector<std::string> ForwardedTrickyArguments()
{
    std::vector<std::string> forwarded(TrickyArguments().begin(), TrickyArguments().begin() + 9);
    forwarded[8] = "a \"b\" c\\";
    return forwarded;
}

inline std::string Unhex(const std::string& digits)
{
    std::string bytes;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
    return bytes;
}

// The up-to-date downloader is started with the arguments given: its
// record has the nine forwarded ones as texts, and byte for byte as given
// (bytes: in the downloader's own encoding).
inline void CheckForwardedArguments(Machine& machine, const std::vector<std::string>& arguments,
                                    const std::vector<std::string>& forwarded, const std::vector<std::string>& bytes)
{
    machine.InstallDownloader(kNewVersion);
    const Release release(machine.Work(), machine.DemoDownloader(), ArchiveKind::Zip);
    const std::unique_ptr<NginxServer> nginx = Serve(release, machine);

    ExpectOneLaunch(machine, RunUpdater(machine, arguments), forwarded);

    const nlohmann::json launch = machine.Launches().at(0);
    EXPECT_EQ(launch["program"], kDownloaderPath);
    std::vector<std::string> recorded;
    for (const nlohmann::json& hex : launch["argv_hex"])
        recorded.push_back(Unhex(hex.get<std::string>()));
    EXPECT_EQ(recorded, bytes);
}

// The same with the tricky parameters.
inline void CheckForwardedArguments(Machine& machine, const std::vector<std::string>& bytes)
{
    CheckForwardedArguments(machine, TrickyArguments(), ForwardedTrickyArguments(), bytes);
}

// One way an update fails, and what the run must come to.
struct FailureCase {
    const char* name;
    bool installed;  // an old downloader is installed
    // Spoils the published release; null: no update server at all.
    std::function<void(Release&)> spoil;
    std::vector<int> codes;       // the reports, in order
    std::string manifestVersion;  // the manifest version the download reports carry
    // Changes the installed release before the run; may be null.
    std::function<void(Machine&)> prepare = nullptr;
};

inline void PrintTo(const FailureCase& failure, std::ostream* out) { *out << failure.name; }

inline std::string WithByteFlipped(std::string bytes)
{
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
    return bytes;
}

// A ZIP package of the release's downloader, made beside the release.
inline std::string ZipPackage(const Release& release)
{
    const Release zip(release.Root().parent_path() / "zip", release.Downloader(), ArchiveKind::Zip);
    return ReadFile(zip.PackageFile());
}

// A 7z package holding the release's ZIP package as one stored file.
inline std::string SevenZipHoldingZip(const Release& release)
{
    const fs::path work = release.Root().parent_path() / "outer";
    fs::create_directories(work);
    WriteFile(work / "inner.zip", ZipPackage(release));
    const fs::path outer = work / "outer.7z";
    EXPECT_EQ(RunToEnd({"/usr/bin/7zz", "a", "-t7z", "-mx0", "-bd", outer.string(), "inner.zip"}, work / "7zz.log",
                       {}, 60s, work),
              0)
        << ReadFile(work / "7zz.log");
    return ReadFile(outer);
}

// A ZIP package of the release's new downloader with a second entry that
// Windows reads as the downloader too, its trailing dot stripped.
inline std::string PackageWithATrailingDotTwin(const Release& release)
{
    const std::string downloader = ReadFile(release.Root().parent_path() / "staging" / "QLGridDownloader.exe");
    return archivetest::StoredZip({{"QLGridDownloader.exe", downloader, 3, 0644u << 16},
                                   {"QLGridDownloader.exe.", "an older downloader", 3, 0644u << 16}});
}

inline std::vector<int> Repeated(int code, size_t times) { return std::vector<int>(times, code); }

inline std::vector<int> WithCodeEight(std::vector<int> codes)
{
    codes.push_back(8);
    return codes;
}

inline const std::vector<FailureCase>& FailureCases()
{
    static const std::vector<FailureCase> cases = {
        {"UnreachableServer", true, nullptr, Repeated(3, 6), ""},
        {"NoDownloaderAndNoServer", false, nullptr, WithCodeEight(Repeated(3, 6)), ""},
        {"ManifestMissing", true, [](Release& release) { fs::remove(release.ManifestFile()); }, Repeated(3, 6), ""},
        {"ManifestWithoutValidationUrl", true,
         [](Release& release) {
             WriteFile(release.ManifestFile(),
                       "<update><ver>1.0.0.2</ver><url>" + release.PackageUrl() + "</url></update>");
         },
         Repeated(2, 6), kNewVersion},
        {"PackageMissing", true, [](Release& release) { fs::remove(release.PackageFile()); }, Repeated(6, 6),
         kNewVersion},
        {"ValidationFileMissing", true, [](Release& release) { fs::remove(release.ValidationFile()); },
         Repeated(6, 6), kNewVersion},
        {"PackageNeverMatches", true,
         [](Release& release) {
             WriteFile(release.PackageFile(), WithByteFlipped(ReadFile(release.PackageFile())));
         },
         {7, 7}, kNewVersion},
        {"PackageNeverMatchesAndNoDownloader", false,
         [](Release& release) {
             WriteFile(release.PackageFile(), WithByteFlipped(ReadFile(release.PackageFile())));
         },
         {7, 7, 8}, kNewVersion},
        {"UnknownArchiveKind", true,
         [](Release& release) {
             release.ServePackageAs("QLGridDownloader_1.0.0.2.cab", ReadFile(release.PackageFile()));
         },
         {9}, kNewVersion},
        // A package of another kind than its URL names is refused like one
        // that does not match, before anything is extracted: where releases
        // are signed, its signature is genuine for the package's bytes.
        {"ZipPackageUnderA7zUrl", true,
         [](Release& release) { release.ServePackageAs("QLGridDownloader_1.0.0.2.7z", ZipPackage(release)); },
         {7, 7}, kNewVersion},
        {"SevenZipHoldingAZipUnderAZipUrl", true,
         [](Release& release) {
             release.ServePackageAs("QLGridDownloader_1.0.0.2.zip", SevenZipHoldingZip(release));
         },
         {7, 7}, kNewVersion},
        {"EntryNameWindowsReadsAsAnother", true,
         [](Release& release) {
             release.ServePackageAs("QLGridDownloader_1.0.0.2.zip", PackageWithATrailingDotTwin(release));
         },
         {9}, kNewVersion},
        // The installed downloader cannot be replaced: the whole install is
        // refused, reported, and the old downloader still starts.
        {"InstalledDownloaderReadOnly", true, [](Release&) {}, {9}, kNewVersion,
         [](Machine& machine) {
             fs::permissions(machine.Downloader(), fs::perms::owner_write | fs::perms::group_write |
                                                       fs::perms::others_write, fs::perm_options::remove);
         }},
    };
    return cases;
}

// A package swapped on the server with a validation file that matches it,
// and every way its signature can be wrong: where releases are signed, each
// is refused like a package that does not match (two code-7 reports), and
// the old downloader is started. Empty where releases are unsigned.
inline std::vector<FailureCase> SignatureFailureCases()
{
    if (!SignedReleases())
        return {};
    const auto withSignature = [](std::function<std::string(const Release&)> signature) {
        return [signature](Release& release) { WriteFile(release.SignatureFile(), signature(release)); };
    };
    const auto published = [](const Release& release) { return ReadFile(release.SignatureFile()); };
    const std::vector<int> refused = {7, 7};
    return {
        {"TamperedPackageWithItsValidationFile", true,
         [](Release& release) {
             const std::string tampered = WithByteFlipped(ReadFile(release.PackageFile()));
             WriteFile(release.PackageFile(), tampered);
             WriteFile(release.ValidationFile(), ChunkDigestList(tampered));
         },
         refused, kNewVersion},
        {"SignatureMissing", true, [](Release& release) { fs::remove(release.SignatureFile()); }, refused,
         kNewVersion},
        {"SignatureEmpty", true, withSignature([](const Release&) { return std::string(); }), refused, kNewVersion},
        {"SignatureTruncated", true,
         withSignature([=](const Release& release) {
             return published(release).substr(0, kReleaseSignatureFileSize - 1);
         }),
         refused, kNewVersion},
        {"SignatureInTheFormerLayout", true,
         withSignature([=](const Release& release) {
             return published(release).substr(kReleaseSignatureFileSize - kP256SignatureSize);
         }),
         refused, kNewVersion},
        {"SignatureOversizedByANewline", true,
         withSignature([=](const Release& release) { return published(release) + "\n"; }), refused, kNewVersion},
        {"SignatureGarbage", true,
         withSignature([](const Release&) { return std::string(kReleaseSignatureFileSize, '\x5a'); }), refused,
         kNewVersion},
        {"SignatureWithAnotherSequenceNumber", true,
         withSignature([=](const Release& release) {
             std::string signature = published(release);
             signature[1 + kReleaseKeyIdSize] = static_cast<char>(signature[1 + kReleaseKeyIdSize] ^ 0x40);
             return signature;
         }),
         refused, kNewVersion},
        {"SignatureByAnotherKey", true,
         withSignature([](const Release& release) {
             const fs::path work = release.Root().parent_path();
             const std::string otherKey = (work / "other.key").string();
             EXPECT_EQ(publisher::WriteKeyPair(otherKey, (work / "other.pub").string()), "");
             return SignatureOf(kNewVersion, ReadFile(release.PackageFile()), otherKey);
         }),
         refused, kNewVersion},
        {"SignatureOfAnotherVersion", true,
         withSignature(
             [](const Release& release) { return SignatureOf(kOldVersion, ReadFile(release.PackageFile())); }),
         refused, kNewVersion},
        {"SignatureOverAnotherPackage", true,
         withSignature([](const Release& release) { return SignatureOf(kNewVersion, ZipPackage(release)); }), refused,
         kNewVersion},
        {"SignatureMissingAndNoDownloader", false, [](Release& release) { fs::remove(release.SignatureFile()); },
         {7, 7, 8}, kNewVersion},
    };
}

inline std::vector<FailureCase> FailureCasesNamed(const std::vector<std::string>& names)
{
    std::vector<FailureCase> chosen;
    std::vector<FailureCase> all = FailureCases();
    const std::vector<FailureCase> signatures = SignatureFailureCases();
    all.insert(all.end(), signatures.begin(), signatures.end());
    for (const FailureCase& failure : all)
        if (std::find(names.begin(), names.end(), failure.name) != names.end())
            chosen.push_back(failure);
    EXPECT_EQ(chosen.size(), names.size());
    return chosen;
}

// The run ends within its time limit with the reports of its failure, the
// install folder untouched, and the old downloader, if there is one,
// started all the same.
inline void CheckFailure(Machine& machine, const ReportReceiver& receiver, const FailureCase& failure)
{
    if (failure.installed)
        machine.InstallDownloader(kOldVersion);
    if (failure.prepare)
        failure.prepare(machine);
    const FolderContents before = ContentsOf(machine.InstallFolder());
    std::unique_ptr<NginxServer> nginx;
    if (failure.spoil) {
        Release release(machine.Work(), machine.DemoDownloader(), ArchiveKind::SevenZip);
        failure.spoil(release);
        nginx = Serve(release, machine);
    }

    const RunOutcome outcome = RunUpdater(machine, SampleArguments());

    ASSERT_TRUE(outcome.exitStatus) << "the updater did not end within " << RunDeadline().count() << " ms";
    EXPECT_LT(outcome.elapsed, WatchdogLimit() + 5s);
    if (failure.installed) {
        ASSERT_TRUE(WaitUntil([&] { return !machine.Launches().empty(); }, 10s)) << "the old downloader was not started";
        ASSERT_EQ(machine.Launches().size(), 1u);
        EXPECT_EQ(machine.Launches()[0]["argv"], ForwardedSampleArguments());
    } else {
        EXPECT_TRUE(machine.Launches().empty());
    }
    EXPECT_EQ(ContentsOf(machine.InstallFolder()), before);

    receiver.WaitForReports(failure.codes.size(), 5s);
    EXPECT_EQ(receiver.Codes(), failure.codes);
    const std::string installed = failure.installed ? kOldVersion : "";
    for (const nlohmann::json& report : receiver.Reports()) {
        const bool codeEight = report["code"] == 8;
        EXPECT_EQ(report["installed"], installed) << report.dump();
        EXPECT_EQ(report["manifest"], codeEight ? "" : failure.manifestVersion) << report.dump();
    }
}

// Where releases are signed: 1.0.0.1 installed, 1.0.0.1 and then 1.0.0.2
// published, and a run installs 1.0.0.2. The genuine 1.0.0.1 release, as
// published (manifest, package, validation file, signature), is then served
// again: it is refused like a package that does not match (two code-7
// reports), nothing is installed and the installed 1.0.0.2 is started.
inline void CheckDowngradeRefused(Machine& machine, const ReportReceiver& receiver)
{
    machine.InstallDownloader(kOldVersion);
    const Release old(machine.Work(), machine.DemoDownloader(), ArchiveKind::SevenZip, kOldVersion);
    const std::string oldManifest = ReadFile(old.ManifestFile());
    const Release current(machine.Work(), machine.DemoDownloader(), ArchiveKind::SevenZip);
    const std::unique_ptr<NginxServer> nginx = Serve(current, machine);
    ExpectOneLaunch(machine, RunUpdater(machine, SampleArguments()), ForwardedSampleArguments());
    ASSERT_EQ(machine.InstalledVersion(), kNewVersion);

    WriteFile(current.ManifestFile(), oldManifest);
    const FolderContents before = ContentsOf(machine.InstallFolder());
    const RunOutcome outcome = RunUpdater(machine, SampleArguments());

    ASSERT_TRUE(outcome.exitStatus) << "the updater did not end within " << RunDeadline().count() << " ms";
    ASSERT_TRUE(WaitUntil([&] { return machine.Launches().size() == 2; }, 10s)) << "the downloader was not started";
    EXPECT_EQ(machine.Launches()[1]["argv"], ForwardedSampleArguments());
    EXPECT_EQ(ContentsOf(machine.InstallFolder()), before);
    EXPECT_EQ(machine.InstalledVersion(), kNewVersion);
    receiver.WaitForReports(2, 5s);
    EXPECT_EQ(receiver.Codes(), (std::vector<int>{7, 7}));
    for (const nlohmann::json& report : receiver.Reports()) {
        EXPECT_EQ(report["installed"], kNewVersion) << report.dump();
        EXPECT_EQ(report["manifest"], kOldVersion) << report.dump();
    }
}

// A manifest whose package URL (or validation URL) carries character
// references that decode to CR LF, to put lines of another protocol into
// the request and aim it at another port of this machine: the manifest is
// refused as unreadable on every attempt, that port never hears from the
// updater, nothing is installed and the old downloader starts.
inline void CheckInjectedUrlRefused(Machine& machine, const ReportReceiver& receiver, bool inValidationUrl)
{
    const testsupport::ScriptedHttpServer target({{testsupport::HttpStep::ReadRequest()}});
    ASSERT_TRUE(target.IsListening()) << target.ListenError();
    const std::string injected =
        "http://127.0.0.1:" + std::to_string(target.Port()) + "/x.7z&#13;&#10;QUIT&#13;&#10;DELE x&#13;&#10;";
    const FailureCase failure = {
        "InjectedUrl", true,
        [&](Release& release) {
            WriteFile(release.ManifestFile(),
                      inValidationUrl ? ManifestText(kNewVersion, release.PackageUrl(), injected)
                                      : ManifestText(kNewVersion, injected, release.ValidateUrl()));
        },
        Repeated(2, 6), kNewVersion};
    CheckFailure(machine, receiver, failure);
    EXPECT_EQ(target.ConnectionCount(), 0);
}

// Holds the manifest back until released, so that a run stays under way.
class HeldManifestServer {
public:
    explicit HeldManifestServer(const Release& release)
        : manifest(ReadFile(release.ManifestFile())),
          server([this](ServerConnection& connection) { Answer(connection); }, UpdateAddress(), UpdatePort())
    {
    }
    ~HeldManifestServer() { Release(); }

    bool IsListening() const { return server.IsListening(); }
    bool WaitForRequests(int count) const { return server.WaitForConnections(count, 10s); }
    int Requests() const { return server.ConnectionCount(); }
    void Release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }

private:
    void Answer(ServerConnection& connection)
    {
        if (!connection.ReadRequest())
            return;
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait_for(lock, 30s, [this] { return released; });
        }
        connection.Send(HttpOk(manifest));
    }

    const std::string manifest;
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    testsupport::ScriptedHttpServer server;
};

// A second updater started while the first waits for its manifest ends at
// once, without a request or a launch; the first then finishes as usual.
inline void CheckSecondUpdaterEndsAtOnce(Machine& machine)
{
    machine.InstallDownloader(kNewVersion);
    const Release release(machine.Work(), machine.DemoDownloader(), ArchiveKind::SevenZip);
    HeldManifestServer server(release);
    ASSERT_TRUE(server.IsListening());

    std::unique_ptr<ChildProcess> first = machine.StartUpdater(SampleArguments());
    ASSERT_TRUE(server.WaitForRequests(1)) << "the first updater did not ask for the manifest";

    const std::unique_ptr<ChildProcess> second = machine.StartUpdater({"second"}, "second.log");
    const std::optional<int> secondStatus = second->WaitForExit(10s);
    EXPECT_TRUE(secondStatus) << "the second updater did not end at once";
    ExpectCleanEnd(secondStatus, machine.Work() / "second.log");
    EXPECT_TRUE(machine.Launches().empty());
    EXPECT_EQ(server.Requests(), 1);

    server.Release();
    RunOutcome outcome;
    outcome.exitStatus = first->WaitForExit(RunDeadline());
    ExpectCleanEnd(outcome.exitStatus, machine.Work() / "updater.log");
    ExpectOneLaunch(machine, outcome, ForwardedSampleArguments());
    EXPECT_EQ(server.Requests(), 1);
}

}  // namespace e2e
