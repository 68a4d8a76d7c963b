// The Windows build's updater (qlupdater.exe) under Wine, against nginx and
// the report receiver on Linux, in the test's network namespace: the same
// runs as the Linux end-to-end tests, with the Windows demo downloader
// installed and published. Built when QL_WINDOWS_BUILD_DIR names the
// Windows build's folder.
#include "tests/e2e/InterruptedInstall.h"
#include "tests/e2e/Scenarios.h"

namespace {

using namespace e2e;

Programs WindowsPrograms()
{
    const fs::path build = WindowsBuildDir();
    return {Build::Windows, build / "qlupdater.exe", build / "tools" / "demo_downloader" / "demo_downloader.exe"};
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

class WineRunTest : public UpdaterRunFixture<> {
protected:
    WineRunTest() : UpdaterRunFixture("e2e-wine", WindowsPrograms()) {}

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

class WineFailedRunTest : public WineRunTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(WineFailedRunTest, EndsWithItsOutcomeAndReportsAndLeavesTheInstallFolderAlone)
{
    CheckFailure(machine, receiver, GetParam());
}

INSTANTIATE_TEST_SUITE_P(WineFailures, WineFailedRunTest,
                         ::testing::ValuesIn(FailureCasesNamed({"UnreachableServer", "NoDownloaderAndNoServer",
                                                                "PackageNeverMatches", "UnknownArchiveKind",
                                                                "SevenZipHoldingAZipUnderAZipUrl"})),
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
