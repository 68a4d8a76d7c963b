#include "update/CommonSession.h"
#include "update/BinSession.h"
#include "update/XmlSession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "net/QoSSocket.h"
#include "tests/net/NetTestSupport.h"
#include "tests/support/LoopbackPorts.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TestPaths.h"

namespace {

using nettest::ManagerTest;
using nettest::PumpUntil;
using std::chrono::milliseconds;
using testsupport::HttpOk;
using testsupport::HttpResponse;
using testsupport::HttpScript;
using testsupport::HttpStep;
using testsupport::ScriptedHttpServer;

// What a download told its listener; outlives the download.
struct Outcome {
    std::vector<std::string> events;  // "done" or "failed:<reason>"
    std::string body;                 // as CheckBody saw it
    bool connected = false;
};

// A download session that records its outcome and, like the update run,
// deletes itself from inside the outcome when told to.
class Download : public CCommonSession {
public:
    Download(Outcome& outcome, std::unique_ptr<Download>& holder)
        : CCommonSession(CBinSession::MaxPackageLength), outcome(outcome), holder(holder)
    {
    }

    void OnHTTPConnected(void* context) override
    {
        outcome.connected = true;
        CCommonSession::OnHTTPConnected(context);
    }
    const CQoSSocket* Socket() const { return httpSession ? httpSession->socket : nullptr; }

    bool acceptBody = true;
    bool deleteOnOutcome = true;

protected:
    bool CheckBody(const char* data, int32_t length) override
    {
        outcome.body.assign(data, static_cast<size_t>(length));
        return acceptBody;
    }
    void NotifyFailed(int reason) override { Finish("failed:" + std::to_string(reason)); }
    void NotifyDone() override { Finish("done"); }

private:
    void Finish(const std::string& event)
    {
        outcome.events.push_back(event);
        if (deleteOnOutcome)
            holder.reset();
    }

    Outcome& outcome;
    std::unique_ptr<Download>& holder;
};

// One of the update run's own downloads, recording its outcome.
template <class Session>
class RecordingDownload : public Session {
public:
    explicit RecordingDownload(Outcome& outcome) : outcome(outcome) {}

protected:
    void NotifyFailed(int reason) override { outcome.events.push_back("failed:" + std::to_string(reason)); }
    void NotifyDone() override { outcome.events.push_back("done"); }

private:
    Outcome& outcome;
};

class CommonSessionTest : public ManagerTest {
protected:
    void TearDown() override
    {
        download.reset();
        ManagerTest::TearDown();
    }

    // The download may be gone when this returns: a connect that fails at
    // once ends in its outcome, and the outcome deletes it.
    void Start(const std::string& url, bool acceptBody = true)
    {
        outcome = Outcome{};
        download = std::make_unique<Download>(outcome, download);
        download->acceptBody = acceptBody;
        download->Start(url);
    }
    // Pumps with a tick every 50 ms (the manager's own timer is stopped)
    // until the download has an outcome, or at most ticks ticks.
    bool RunUntilOutcome(int ticks = 20)
    {
        for (int i = 0; i < ticks && outcome.events.empty(); ++i) {
            PumpUntil([&] { return !outcome.events.empty(); }, milliseconds(50));
            if (outcome.events.empty())
                Ticks(1);
        }
        return !outcome.events.empty();
    }
    // Time and ticks in which a second outcome would show.
    void RunOn(int ticks = 15)
    {
        for (int i = 0; i < ticks; ++i) {
            nettest::PumpFor(milliseconds(10));
            Ticks(1);
        }
    }

    Outcome outcome;
    std::unique_ptr<Download> download;
};

TEST_F(CommonSessionTest, EachResponseEndsInAtMostOneOutcome)
{
    struct Case {
        const char* what;
        HttpScript script;
        std::vector<std::string> events;
        std::string body = {};
    };
    const std::string request = "GET /file HTTP/1.1\r\n";
    const Case cases[] = {
        {"complete", {HttpStep::ReadRequest(), HttpStep::Send(HttpOk("hello world"))}, {"done"}, "hello world"},
        {"redirect",
         {HttpStep::ReadRequest(), HttpStep::Send(HttpResponse("302 Found", {"Location: /elsewhere", "Content-Length: 0"}, ""))},
         {"failed:7"}},
        {"not found", {HttpStep::ReadRequest(), HttpStep::Send(HttpResponse("404 Not Found", {"Content-Length: 3"}, "no!"))},
         {"failed:7"}},
        {"partial content", {HttpStep::ReadRequest(), HttpStep::Send(HttpResponse("206 Partial Content", {"Content-Length: 3"}, "abc"))},
         {"failed:7"}},
        {"chunked", {HttpStep::ReadRequest(), HttpStep::Send(HttpResponse("200 OK", {"Transfer-Encoding: chunked"}, "3\r\nabc\r\n0\r\n\r\n"))},
         {"failed:9"}},
        {"stall in the header", {HttpStep::ReadRequest(), HttpStep::Send("HTTP/1.1 200 OK\r\nContent-Le"), HttpStep::Stall()},
         {"failed:4"}},
        {"stall in the body",
         {HttpStep::ReadRequest(), HttpStep::Send(HttpResponse("200 OK", {"Content-Length: 10"}, "abc")), HttpStep::Stall()},
         {"failed:4"}},
        {"accepted, never answered", {HttpStep::ReadRequest(), HttpStep::Stall()}, {"failed:4"}},
        {"close before the request is read", {HttpStep::Close()}, {"failed:1"}},
        {"close before the header", {HttpStep::ReadRequest(), HttpStep::Send("HTTP/1.1 200"), HttpStep::Close()},
         {"failed:1"}},
        {"reset before the header", {HttpStep::ReadRequest(), HttpStep::Reset()}, {"failed:1"}},
        {"close in the body",
         {HttpStep::ReadRequest(), HttpStep::Send(HttpResponse("200 OK", {"Content-Length: 10"}, "abc")), HttpStep::Close()},
         {}},
        {"body longer than announced",
         {HttpStep::ReadRequest(), HttpStep::Send(HttpResponse("200 OK", {"Content-Length: 3"}, "abcdef")), HttpStep::Stall()},
         {"done"}, "abc"},
        {"single bytes", {HttpStep::ReadRequest(), HttpStep::SendBytewise(HttpOk("one byte at a time"))}, {"done"},
         "one byte at a time"},
        {"zero length", {HttpStep::ReadRequest(), HttpStep::Send(HttpOk("")), HttpStep::Stall()}, {"failed:4"}},
        {"negative length", {HttpStep::ReadRequest(), HttpStep::Send(HttpResponse("200 OK", {"Content-Length: -5"}, "")), HttpStep::Stall()},
         {"failed:12"}},
        {"length beyond any body", {HttpStep::ReadRequest(), HttpStep::Send(HttpResponse("200 OK", {"Content-Length: 99999999999"}, "abc")), HttpStep::Stall()},
         {"failed:12"}},
        {"length of 2 GiB", {HttpStep::ReadRequest(), HttpStep::Send(HttpResponse("200 OK", {"Content-Length: 2147483648"}, "abc")), HttpStep::Stall()},
         {"failed:12"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        ScriptedHttpServer server({test.script});
        ASSERT_TRUE(server.IsListening()) << server.ListenError();
        Start(server.Url("/file"));
        const bool ended = RunUntilOutcome();
        EXPECT_EQ(ended, !test.events.empty());
        RunOn();
        EXPECT_EQ(outcome.events, test.events);
        if (test.events == std::vector<std::string>{"done"}) {
            EXPECT_EQ(outcome.body, test.body);
        }
        if (server.ConnectionCount() > 0 && !server.Requests()[0].empty()) {
            EXPECT_TRUE(server.Requests()[0].starts_with(request));
        }
        download.reset();
        RunOn(3);
        EXPECT_EQ(outcome.events, test.events);
    }
}

// Each download has its own cap: a body of the cap's length is taken (the
// stalled transfer then fails with 4), one byte more is refused with 12.
TEST_F(CommonSessionTest, EachDownloadRefusesALengthBeyondItsOwnCap)
{
    using Maker = std::function<std::unique_ptr<CCommonSession>(Outcome&)>;
    struct Case {
        const char* what;
        Maker make;
        int64_t cap;
    };
    const Case cases[] = {
        {"manifest", [](Outcome& o) { return std::make_unique<RecordingDownload<CXmlSession>>(o); }, 1 << 20},
        {"validation file", [](Outcome& o) { return std::make_unique<RecordingDownload<CBinValidSession>>(o); },
         16 * 2048 + 16},
        {"package", [](Outcome& o) { return std::make_unique<RecordingDownload<CBinSession>>(o); },
         int64_t{1} << 30},
    };
    for (const Case& test : cases) {
        for (const int64_t extra : {0, 1}) {
            SCOPED_TRACE(std::string(test.what) + (extra ? " above its cap" : " at its cap"));
            const std::string length = "Content-Length: " + std::to_string(test.cap + extra);
            ScriptedHttpServer server(
                {{HttpStep::ReadRequest(), HttpStep::Send(HttpResponse("200 OK", {length}, "abc")), HttpStep::Stall()}});
            outcome = Outcome{};
            std::unique_ptr<CCommonSession> session = test.make(outcome);
            session->Start(server.Url("/file"));
            EXPECT_TRUE(RunUntilOutcome());
            EXPECT_EQ(outcome.events, std::vector<std::string>{extra ? "failed:12" : "failed:4"});
        }
    }
}

TEST_F(CommonSessionTest, ABodyRefusedByTheCheckFailsWithElevenAfterTheCheck)
{
    ScriptedHttpServer server({{HttpStep::ReadRequest(), HttpStep::Send(HttpOk("not a manifest"))}});
    Start(server.Url("/file"), false);
    ASSERT_TRUE(RunUntilOutcome());
    EXPECT_EQ(outcome.events, std::vector<std::string>{"failed:11"});
    EXPECT_EQ(outcome.body, "not a manifest");
}

TEST_F(CommonSessionTest, ConnectFailuresAreReportedOnceWithTheirOwnReason)
{
    struct Case {
        const char* what;
        std::function<std::string()> url;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"refused", [] { return "http://127.0.0.1:" + std::to_string(testsupport::UnusedLoopbackPort()) + "/f"; },
         {"failed:1"}},
        {"unknown host", [] { return std::string("http://no-such-host.invalid/f"); }, {"failed:1"}},
        {"no handle: empty host", [] { return std::string("http:///f"); }, {"failed:2"}},
        {"empty url", [] { return std::string(); }, {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        Start(test.url());
        RunUntilOutcome(12);
        RunOn();
        EXPECT_EQ(outcome.events, test.events);
    }
}

// Deleting a download that is still waiting raises nothing, whatever comes
// from the server afterwards.
TEST_F(CommonSessionTest, DeletingARunningDownloadIsSilent)
{
    for (const bool inBody : {false, true}) {
        SCOPED_TRACE(inBody ? "in the body" : "awaiting the header");
        HttpScript script{HttpStep::ReadRequest()};
        if (inBody)
            script.push_back(HttpStep::Send(HttpResponse("200 OK", {"Content-Length: 10"}, "abc")));
        script.push_back(HttpStep::Stall());
        ScriptedHttpServer server({script});
        Start(server.Url("/file"));
        ASSERT_TRUE(PumpUntil([&] { return outcome.connected; }));
        Ticks(1);
        if (inBody) {
            ASSERT_TRUE(PumpUntil([&] { return download->Socket() && download->Socket()->consumedInWindow > 3; }));
        }
        download.reset();
        RunOn();
        EXPECT_TRUE(outcome.events.empty());
    }
}

std::string RandomBytes(size_t length)
{
    std::mt19937_64 generator(length);
    std::string bytes(length, '\0');
    for (size_t i = 0; i + 8 <= length; i += 8) {
        const uint64_t value = generator();
        std::memcpy(&bytes[i], &value, 8);
    }
    return bytes;
}

TEST_F(CommonSessionTest, DownloadsFromNginxAreByteIdentical)
{
    const std::string root = testsupport::MakeTempDir("common-session-www");
    const std::vector<std::pair<std::string, std::string>> files = {
        {"small.xml", "<?xml version=\"1.0\"?><update ver=\"1, 0, 0, 2\"/>"},
        {"large.bin", RandomBytes(64u << 20)},
    };
    for (const auto& [name, bytes] : files)
        std::ofstream(root + "/" + name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    testsupport::NginxServer nginx(root, testsupport::MakeTempDir("common-session-nginx"));
    std::string error;
    ASSERT_TRUE(nginx.Start(&error)) << error;

    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        Start(nginx.Url("/" + name));
        ASSERT_TRUE(RunUntilOutcome(200));
        EXPECT_EQ(outcome.events, std::vector<std::string>{"done"});
        EXPECT_TRUE(outcome.body == bytes);
    }
}

}  // namespace
