#include "update/LoaderSession.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "loader/ErrorReporter.h"
#include "loader/LoaderConfig.h"
#include "tests/loader/LoaderTestSupport.h"
#include "tests/loader/LoopbackServers.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TestPrefix.h"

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
        session->Load("C:\\inst\\", "C:\\inst\\QLGridDownloader.exe");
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

// The package URL fails at once on every attempt (no connection can have
// its port). The sixth failure ends the run, and nothing starts after that:
// the validation download of the last attempt never connects, so no seventh
// report and no second outcome follow, however long the run is left.
TEST_F(LoaderSessionTest, PackageUrlFailingAtOnceEndsTheRunWithSixReports)
{
    StallingServer validationServer;
    const std::string manifest = "<update><ver>1.0.0.2</ver><url>http://127.0.0.1:70000/p.7z</url>"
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

}  // namespace
