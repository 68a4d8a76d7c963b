// The Windows build's updater (qlupdater.exe) under Wine, against nginx and
// the report receiver on Linux, in the test's network namespace: the same
// runs as the Linux end-to-end tests, with the Windows demo downloader
// installed and published. Built when QL_WINDOWS_BUILD_DIR names the
// Windows build's folder.
#include "tests/e2e/InterruptedInstall.h"
#include "tests/e2e/Scenarios.h"
#include "tests/support/HostSystem.h"

namespace {

using namespace e2e;

Programs WindowsPrograms(const std::string& locale = {})
{
    const fs::path build = WindowsBuildDir();
    return {Build::Windows, build / "qlupdater.exe", build / "tools" / "demo_downloader" / "demo_downloader.exe",
            locale};
}

// Wine hands a Windows program its command line in the active code page,
// 1252 here: the UTF-8 texts of the tricky parameters, all in Latin-1,
// arrive as one byte a character.
std::string InCodePage1252(const std::string& utf8)
{
    std::string bytes;
    for (size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size())
            bytes += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
        else
            bytes += static_cast<char>(c);
    }
    return bytes;
}

// Starts the program of the command line that follows and records each
// window of it shown or made the foreground window (tests/wine).
fs::path WindowWatcher() { return fs::path(WindowsBuildDir()) / "tests" / "wine" / "window_watcher.exe"; }

// Stands for a DLL planted beside a program under a system DLL's name; it
// leaves a file beside itself when it is loaded (tests/wine).
fs::path PlantedDll() { return fs::path(WindowsBuildDir()) / "tests" / "wine" / "planted.dll"; }

class WineRunTest : public UpdaterRunFixture<> {
protected:
    explicit WineRunTest(Programs programs = WindowsPrograms()) : UpdaterRunFixture("e2e-wine", std::move(programs)) {}

    void SetUp() override
    {
        for (const fs::path& program : {WindowsPrograms().updater, WindowsPrograms().downloader})
            ASSERT_TRUE(fs::exists(program)) << program << " is missing: build qlupdater and demo_downloader in "
                                             << WindowsBuildDir();
        ASSERT_TRUE(machine.Ready());
        UpdaterRunFixture::SetUp();
    }
};

class WineUpdateTest : public WineRunTest, public ::testing::WithParamInterface<ArchiveKind> {};

TEST_P(WineUpdateTest, InstallsTheNewDownloaderThenStartsItWithNineParameters)
{
    CheckUpdate(machine, receiver, GetParam());
}

TEST_P(WineUpdateTest, TheLongestEntriesThePublisherPassesInstallStaged)
{
    CheckLongestEntriesInstall(machine, receiver, GetParam());
}

INSTANTIATE_TEST_SUITE_P(WineArchives, WineUpdateTest, ::testing::Values(ArchiveKind::SevenZip, ArchiveKind::Zip),
                         [](const ::testing::TestParamInfo<ArchiveKind>& info) {
                             return info.param == ArchiveKind::SevenZip ? "SevenZip" : "Zip";
                         });

TEST_F(WineRunTest, UpToDateDownloaderIsStartedAfterTheManifestAlone)
{
    CheckUpToDate(machine, receiver);
}

TEST_F(WineRunTest, KilledAtRandomMomentsOfAnInstallTheFolderIsWhollyOldOrNew)
{
    CheckKilledInstalls(machine, 40s);
}

TEST_F(WineRunTest, UnreadableJournalMakesTheRunInstallThePackageWhateverTheVersion)
{
    CheckUnreadableJournalReinstalls(machine);
}

TEST_F(WineRunTest, TrickyParametersReachTheDownloaderUnchanged)
{
    std::vector<std::string> bytes = ForwardedTrickyArguments();
    for (std::string& argument : bytes)
        argument = InCodePage1252(argument);
    CheckForwardedArguments(machine, bytes);
}

TEST_F(WineRunTest, SecondUpdaterStartedDuringARunEndsAtOnceWithoutSideEffects)
{
    CheckSecondUpdaterEndsAtOnce(machine);
}

// A double-byte code page of East Asian Windows, which Wine takes from the
// locale, and texts in it: names of package files it holds, one it cannot
// hold, and ten parameters, whose characters end in 0x5C in Shift-JIS.
struct CodePageRun {
    const char* name;
    const char* locale;
    std::vector<std::pair<std::string, std::string>> characters;  // UTF-8, then the code page's bytes
    std::map<std::string, std::string> files;                     // package files: name, content
    std::string foreignFile;
    std::vector<std::string> arguments;

    // A UTF-8 text of these characters and ASCII in the code page.
    std::string Encoded(std::string text) const
    {
        for (const auto& [utf8, bytes] : characters)
            for (size_t at = text.find(utf8); at != std::string::npos; at = text.find(utf8, at + bytes.size()))
                text.replace(at, utf8.size(), bytes);
        return text;
    }
};

const CodePageRun kJapanese = {
    "Japanese932",
    "ja_JP",
    // 表, 能, ソ, 十
    {{"\xe8\xa1\xa8", "\x95\x5c"}, {"\xe8\x83\xbd", "\x94\x5c"}, {"\xe3\x82\xbd", "\x83\x5c"},
     {"\xe5\x8d\x81", "\x8f\x5c"}},
    {{"\xe8\xa1\xa8/\xe8\x83\xbd.txt", "ja"}, {"\xe3\x82\xbd\xe5\x8d\x81.txt", "katakana"}},
    "\xed\x95\x9c.txt",  // 한.txt
    {"\xe8\xa1\xa8", "\xe8\x83\xbd\\", "C:\\\xe8\xa1\xa8\\\xe3\x82\xbd", "say \"\xe8\xa1\xa8\"",
     "\xe8\xa1\xa8 \xe8\x83\xbd", "", "\xe3\x82\xbd\xe5\x8d\x81", "-\xe8\xa1\xa8\\", "/\xe5\x8d\x81",
     "tenth"},
};

const CodePageRun kKorean = {
    "Korean949",
    "ko_KR",
    // 한, 글, 파, 일
    {{"\xed\x95\x9c", "\xc7\xd1"}, {"\xea\xb8\x80", "\xb1\xdb"}, {"\xed\x8c\x8c", "\xc6\xc4"},
     {"\xec\x9d\xbc", "\xc0\xcf"}},
    {{"\xed\x95\x9c\xea\xb8\x80/\xed\x8c\x8c\xec\x9d\xbc.txt", "ko"}},
    "\xe0\xb8\x81.txt",  // ก.txt
    {"\xed\x95\x9c\xea\xb8\x80", "\xed\x8c\x8c\xec\x9d\xbc\\", "C:\\\xed\x95\x9c\xea\xb8\x80\\\xed\x8c\x8c",
     "say \"\xed\x95\x9c\"", "\xed\x95\x9c \xea\xb8\x80", "", "\xea\xb8\x80\\\\", "-\xed\x8c\x8c\xec\x9d\xbc",
     "/\xec\x9d\xbc", "tenth"},
};

using CodePageUpdate = std::tuple<const CodePageRun*, ArchiveKind>;

std::string CodePageUpdateName(const ::testing::TestParamInfo<CodePageUpdate>& info)
{
    return std::string(std::get<0>(info.param)->name) +
           (std::get<1>(info.param) == ArchiveKind::SevenZip ? "SevenZip" : "Zip");
}

std::string ArchiveExtension(ArchiveKind kind) { return kind == ArchiveKind::SevenZip ? ".7z" : ".zip"; }

class WineCodePageUpdateTest : public WineRunTest, public ::testing::WithParamInterface<CodePageUpdate> {
protected:
    WineCodePageUpdateTest() : WineRunTest(WindowsPrograms(Run().locale)) {}
    static const CodePageRun& Run() { return *std::get<0>(GetParam()); }
    static ArchiveKind Kind() { return std::get<1>(GetParam()); }
};

TEST_P(WineCodePageUpdateTest, PackageNamesOutsideAsciiAreInstalledInTheCodePage)
{
    machine.InstallDownloader(kOldVersion);
    const Release release(machine.Work(), machine.DemoDownloader(), Kind(), kNewVersion, Run().files);
    const std::unique_ptr<NginxServer> nginx = Serve(release, machine);

    ExpectOneLaunch(machine, RunUpdater(machine, SampleArguments()), ForwardedSampleArguments());

    EXPECT_EQ(machine.InstalledVersion(), kNewVersion);
    // Wine keeps the names of the host's files in UTF-8.
    for (const auto& [name, content] : Run().files)
        EXPECT_EQ(ReadFile(machine.InstallFolder() / name), content) << name;
    EXPECT_TRUE(receiver.Reports().empty());
}

TEST_P(WineCodePageUpdateTest, NameTheCodePageCannotHoldFailsTheInstallAndChangesNothing)
{
    const FailureCase failure = {
        "ForeignName", true,
        [](Release& release) {
            const Release foreign(release.Root().parent_path() / "foreign", release.Downloader(), Kind(), kNewVersion,
                                  {{Run().foreignFile, "foreign"}});
            release.ServePackageAs("QLGridDownloader_1.0.0.2" + ArchiveExtension(Kind()),
                                   ReadFile(foreign.PackageFile()));
        },
        {9}, kNewVersion};
    CheckFailure(machine, receiver, failure);
}

INSTANTIATE_TEST_SUITE_P(WineCodePages, WineCodePageUpdateTest,
                         ::testing::Combine(::testing::Values(&kJapanese, &kKorean),
                                            ::testing::Values(ArchiveKind::SevenZip, ArchiveKind::Zip)),
                         CodePageUpdateName);

class WineCodePageArgumentsTest : public WineRunTest, public ::testing::WithParamInterface<const CodePageRun*> {
protected:
    WineCodePageArgumentsTest() : WineRunTest(WindowsPrograms(GetParam()->locale)) {}
};

TEST_P(WineCodePageArgumentsTest, NineParametersReachTheDownloaderByteForByte)
{
    const CodePageRun& run = *GetParam();
    std::vector<std::string> forwarded(run.arguments.begin(), run.arguments.begin() + 9);
    std::vector<std::string> bytes;
    for (std::string& argument : forwarded) {
        if (!argument.empty() && (argument[0] == '-' || argument[0] == '/'))
            argument.erase(0, 1);
        bytes.push_back(run.Encoded(argument));
    }
    CheckForwardedArguments(machine, run.arguments, forwarded, bytes);
}

INSTANTIATE_TEST_SUITE_P(WineCodePages, WineCodePageArgumentsTest, ::testing::Values(&kJapanese, &kKorean),
                         [](const ::testing::TestParamInfo<const CodePageRun*>& info) { return info.param->name; });

// The watcher stands in the updater's place and starts it.
class WineWatchedRunTest : public WineRunTest {
protected:
    WineWatchedRunTest() : WineRunTest({Build::Windows, WindowWatcher(), WindowsPrograms().downloader}) {}
    void SetUp() override
    {
        ASSERT_TRUE(fs::exists(WindowWatcher())) << WindowWatcher() << " is missing";
        WineRunTest::SetUp();
    }
};

TEST_F(WineWatchedRunTest, AWholeUpdateRunShowsNoWindowAndNeverTakesTheForeground)
{
    machine.InstallDownloader(kOldVersion);
    const Release release(machine.Work(), machine.DemoDownloader(), ArchiveKind::Zip);
    const std::unique_ptr<NginxServer> nginx = Serve(release, machine);
    const fs::path record = machine.Work() / "windows-seen.txt";
    std::vector<std::string> args = {platform::ToWindowsPath(record.string()),
                                     platform::ToWindowsPath(WindowsPrograms().updater.string())};
    args.insert(args.end(), SampleArguments().begin(), SampleArguments().end());

    ExpectOneLaunch(machine, RunUpdater(machine, args), ForwardedSampleArguments());

    EXPECT_EQ(machine.InstalledVersion(), kNewVersion);
    ASSERT_TRUE(fs::exists(record)) << "the watcher did not run";
    EXPECT_EQ(ReadFile(record), "");
}

// A copy of qlupdater.exe in a folder of its own, with the planted DLL
// beside it as the two system DLLs the program uses that are not among
// Windows' known DLLs.
class WinePlantedDllTest : public WineRunTest {
protected:
    WinePlantedDllTest() : WineRunTest({Build::Windows, PlantedFolder() / "qlupdater.exe", WindowsPrograms().downloader})
    {
    }
    void SetUp() override
    {
        ASSERT_TRUE(fs::exists(PlantedDll())) << PlantedDll() << " is missing";
        WineRunTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        fs::remove_all(PlantedFolder());
        fs::create_directories(PlantedFolder());
        fs::copy_file(WindowsPrograms().updater, PlantedFolder() / "qlupdater.exe");
        for (const char* dll : kPlanted)
            fs::copy_file(PlantedDll(), PlantedFolder() / dll);
        // Wine takes its own build of a DLL it has one of before any DLL on
        // the search path; told to prefer a native one, it searches as
        // Windows does, the program's folder first. Not so for version.dll:
        // Wine's own user32.dll imports it (Windows' does not), which would
        // load the planted one whatever the program does. The import table
        // test checks that the program does not import it.
        testsupport::SetEnvironment("WINEDLLOVERRIDES", "mscoree,mshtml=;bcrypt=n,b");
    }
    void TearDown() override { testsupport::UnsetEnvironment("WINEDLLOVERRIDES"); }
    static fs::path PlantedFolder() { return fs::path(testsupport::BinaryDir()) / "wine-planted-dlls"; }
    static constexpr const char* kPlanted[] = {"version.dll", "bcrypt.dll"};
};

TEST_F(WinePlantedDllTest, AnUpdateRunLoadsNoDllPlantedBesideTheProgram)
{
    CheckUpdate(machine, receiver, ArchiveKind::SevenZip);
    for (const char* dll : kPlanted)
        EXPECT_FALSE(fs::exists(PlantedFolder() / (std::string(dll) + ".loaded"))) << dll << " was loaded";
}

class WineFailedRunTest : public WineRunTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(WineFailedRunTest, EndsWithItsOutcomeAndReportsAndLeavesTheInstallFolderAlone)
{
    CheckFailure(machine, receiver, GetParam());
}

INSTANTIATE_TEST_SUITE_P(WineFailures, WineFailedRunTest,
                         ::testing::ValuesIn(FailureCasesNamed({"UnreachableServer", "NoDownloaderAndNoServer",
                                                                "PackageNeverMatches", "UnknownArchiveKind",
                                                                "SevenZipHoldingAZipUnderAZipUrl",
                                                                "EntryNameWindowsReadsAsAnother"})),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST_F(WineRunTest, PackageUrlCarryingARequestIsRefusedAndNothingReachesItsTarget)
{
    CheckInjectedUrlRefused(machine, receiver, false);
}

// Only in builds with a release key (this one and the Windows build).
class WineSignedFailedRunTest : public WineFailedRunTest {};

TEST_P(WineSignedFailedRunTest, EndsWithItsOutcomeAndReportsAndLeavesTheInstallFolderAlone)
{
    CheckFailure(machine, receiver, GetParam());
}

INSTANTIATE_TEST_SUITE_P(WineSignatureFailures, WineSignedFailedRunTest,
                         ::testing::ValuesIn(SignedReleases()
                                                 ? FailureCasesNamed({"TamperedPackageWithItsValidationFile",
                                                                      "SignatureMissing", "SignatureGarbage",
                                                                      "SignatureByAnotherKey",
                                                                      "SignatureOfAnotherVersion",
                                                                      "SignatureWithAnotherSequenceNumber"})
                                                 : std::vector<FailureCase>{}),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(WineSignedFailedRunTest);

TEST_F(WineRunTest, AReplayedOlderSignedReleaseIsRefused)
{
    if (!SignedReleases())
        GTEST_SKIP() << "releases of this build are unsigned";
    CheckDowngradeRefused(machine, receiver);
}

}  // namespace
