#include "update/LoaderSession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "loader/ErrorReporter.h"
#include "loader/LoaderConfig.h"
#include "update/ReleaseKey.h"
#include "tests/loader/LoaderTestSupport.h"
#include "tests/loader/LoopbackServers.h"
#include "tests/support/ChunkDigests.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TestPaths.h"
#include "tests/support/TestPrefix.h"

// The largest block asked of the C++ allocator while g_watchAllocations is
// set, in this test program: a copy of a download's body would be one.
namespace {
std::atomic<bool> g_watchAllocations{false};
std::atomic<size_t> g_largestAllocation{0};
}  // namespace

void* operator new(size_t size)
{
    if (g_watchAllocations) {
        size_t largest = g_largestAllocation;
        while (size > largest && !g_largestAllocation.compare_exchange_weak(largest, size)) {
        }
    }
    if (void* block = std::malloc(size ? size : 1))
        return block;
    throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    try {
        return operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return operator new(size, std::nothrow); }
// Not inlined, so that the compiler does not take free() for a mismatch of
// the new-expressions it sees.
[[gnu::noinline]] void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { operator delete(block); }
void operator delete(void* block, size_t) noexcept { operator delete(block); }
void operator delete[](void* block, size_t) noexcept { operator delete(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { operator delete(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { operator delete(block); }

namespace {

using namespace loadertest;
using testsupport::HttpOk;
using testsupport::HttpStep;
using testsupport::ScriptedHttpServer;

struct OutcomeCounter : ILoaderSessionEventListener {
    void OnLoaderSucceeded() override { ++succeeded; }
    void OnLoaderFailed() override { ++failed; }
    int succeeded = 0;
    int failed = 0;
};

// The test thread plays the loader thread; the socket manager's tick is run
// by hand, its own timers are stopped.
class LoaderSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LoaderConfig* config = GetLoaderConfig();
        config->serverAddress = "127.0.0.1";
        config->serverPort = static_cast<uint32_t>(reports.Port());
        CSocketManager* manager = CSocketManager::Instance();
        KillTimer(nullptr, manager->tickTimer);
        KillTimer(nullptr, manager->slowTimer);
    }
    void TearDown() override
    {
        session.reset();
        ReleaseErrorReporter();
        CSocketManager::ReleaseInstance();
        ReleaseUpdateUrlList();
        ReleaseLoaderConfig();
    }

    void StartRun()
    {
        session = std::make_unique<CLoaderSession>();
        session->owner = &owner;
        session->Load(prefix.DrivePath('c', "inst") + "\\", prefix.DrivePath('c', "inst\\QLGridDownloader.exe"));
    }
    // Runs count ticks, with time between them for what they set going.
    static void RunTicks(int count)
    {
        for (int i = 0; i < count; ++i) {
            CSocketManager::Instance()->OnTick();
            PumpUntil([] { return false; }, 20ms);
        }
    }
    static bool Delivering()
    {
        const CErrorReporter* reporter = FindErrorReporter();
        return reporter && reporter->IsDelivering();
    }

    testsupport::ScopedPrefix prefix{"loader-session"};
    RecordingReportServer reports;
    OutcomeCounter owner;
    std::unique_ptr<CLoaderSession> session;
};

// The package URL fails at once on every attempt (its host cannot be
// resolved). The sixth failure ends the run, and nothing starts after that:
// the validation download of the last attempt never connects, so no seventh
// report and no second outcome follow, however long the run is left.
TEST_F(LoaderSessionTest, PackageUrlFailingAtOnceEndsTheRunWithSixReports)
{
    StallingServer validationServer;
    const std::string manifest = "<update><ver>1.0.0.2</ver><url>http://no-such-host.invalid/p.7z</url>"
                                 "<url-validate>" + validationServer.Url() + "</url-validate></update>";
    ScriptedHttpServer manifestServer({{HttpStep::ReadRequest(), HttpStep::Send(HttpOk(manifest)), HttpStep::Stall()}});
    ASSERT_TRUE(manifestServer.IsListening()) << manifestServer.ListenError();
    AddUrl(manifestServer.Url("/update.xml"));

    StartRun();
    ASSERT_TRUE(PumpUntil([&] { return owner.failed > 0; }, 10s, 10ms));
    EXPECT_FALSE(validationServer.HasWaitingConnection());

    RunTicks(15);  // a stray download would connect, time out and report
    ASSERT_TRUE(PumpUntil([&] { return reports.PacketCount() >= 6 && !Delivering(); }, 10s, 10ms));
    EXPECT_EQ(Codes(reports.Received()), std::vector<uint16_t>(6, 6));
    EXPECT_EQ(owner.failed, 1);
    EXPECT_EQ(owner.succeeded, 0);
    EXPECT_FALSE(validationServer.HasWaitingConnection());
    EXPECT_EQ(manifestServer.ConnectionCount(), 6);
}

// The package is validated (and would be installed) in the buffer it was
// downloaded into: no block of its size is allocated after the download.
// Here it never matches its validation file, so each of the two attempts
// holds it until validation and the run fails with two code-7 reports.
TEST_F(LoaderSessionTest, ThePackageIsValidatedInItsDownloadBufferWithoutACopy)
{
    const std::string package(4 << 20, 'p');
    ScriptedHttpServer packageServer({{HttpStep::ReadRequest(), HttpStep::Send(HttpOk(package)), HttpStep::Close()}});
    ScriptedHttpServer validationServer(
        {{HttpStep::ReadRequest(), HttpStep::Send(HttpOk(std::string(32, 'v'))), HttpStep::Close()}});
    const std::string manifest = "<update><ver>1.0.0.2</ver><url>" + packageServer.Url("/p.7z") +
                                 "</url><url-validate>" + validationServer.Url("/p.7z.md4") + "</url-validate></update>";
    ScriptedHttpServer manifestServer({{HttpStep::ReadRequest(), HttpStep::Send(HttpOk(manifest)), HttpStep::Close()}});
    for (const ScriptedHttpServer* server : {&packageServer, &validationServer, &manifestServer})
        ASSERT_TRUE(server->IsListening()) << server->ListenError();
    AddUrl(manifestServer.Url("/update.xml"));

    g_largestAllocation = 0;
    g_watchAllocations = true;
    StartRun();
    const bool ended = PumpUntil([&] { return owner.failed > 0; }, 20s, 10ms);
    g_watchAllocations = false;
    ASSERT_TRUE(ended);
    EXPECT_EQ(packageServer.ConnectionCount(), 2);
    EXPECT_LT(g_largestAllocation.load(), package.size());
    ASSERT_TRUE(PumpUntil([&] { return reports.PacketCount() >= 2 && !Delivering(); }, 10s, 10ms));
    EXPECT_EQ(Codes(reports.Received()), std::vector<uint16_t>(2, 7));
}

// The NUL-terminated text of a version field of a report packet.
std::string VersionField(const std::string& packet, size_t recordOffset)
{
    return std::string(packet.c_str() + 28 + recordOffset);
}

// A package that matches its validation file but cannot be installed: for
// want of an archive kind, or a ZIP cut off after its first header. One
// code-9 report with both versions, as a package failing validation has, and
// the run ends as failed.
struct UninstallablePackage {
    const char* path;
    const char* bytes;
};

class InstallFailureTest : public LoaderSessionTest, public ::testing::WithParamInterface<UninstallablePackage> {};

TEST_P(InstallFailureTest, ValidPackageThatCannotBeInstalledIsReported)
{
    if (CompiledReleaseKeys().count != 0)
        GTEST_SKIP() << "a build with a release key also needs the release's signature";
    std::filesystem::create_directories(prefix.Drive('c') + "/inst");
    std::filesystem::copy_file(testsupport::SourceDir() + "/tests/fixtures/pe/en-x86_64.exe",
                               prefix.Drive('c') + "/inst/QLGridDownloader.exe");
    const std::string packagePath = GetParam().path;
    const std::string package = GetParam().bytes;
    std::string manifest;
    ScriptedHttpServer server([&](testsupport::ServerConnection& connection) {
        if (!connection.ReadRequest())
            return;
        const std::string& request = connection.Request();
        if (request.starts_with("GET " + packagePath + " "))
            connection.Send(HttpOk(package));
        else if (request.starts_with("GET /p.md4 "))
            connection.Send(HttpOk(testsupport::ChunkDigestList(package)));
        else
            connection.Send(HttpOk(manifest));
        connection.Stall();
    });
    ASSERT_TRUE(server.IsListening()) << server.ListenError();
    manifest = "<update><ver>1.0.0.2</ver><url>" + server.Url(packagePath) + "</url><url-validate>" +
               server.Url("/p.md4") + "</url-validate></update>";
    AddUrl(server.Url("/update.xml"));

    StartRun();
    ASSERT_TRUE(PumpUntil([&] { return owner.failed > 0; }, 10s, 10ms));
    ASSERT_TRUE(PumpUntil([&] { return reports.PacketCount() >= 1 && !Delivering(); }, 10s, 10ms));
    RunTicks(3);
    ASSERT_EQ(Codes(reports.Received()), std::vector<uint16_t>{ErrorInstallFailed});
    const std::string packet = SplitPackets(reports.Received().front()).front().bytes;
    EXPECT_EQ(VersionField(packet, 2), "2.3.4.5");
    EXPECT_EQ(VersionField(packet, 66), "1.0.0.2");
    EXPECT_EQ(owner.failed, 1);
    EXPECT_EQ(owner.succeeded, 0);
    EXPECT_EQ(server.ConnectionCount(), 3);
}

INSTANTIATE_TEST_SUITE_P(Packages, InstallFailureTest,
                         ::testing::Values(UninstallablePackage{"/p.cab", "not an archive of any kind"},
                                           UninstallablePackage{"/p.zip", "PK\x03\x04 and nothing more"}),
                         [](const auto& info) { return std::string(info.param.path).substr(3); });

}  // namespace
