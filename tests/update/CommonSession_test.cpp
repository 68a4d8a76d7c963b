/*
 * Runs downloads against scripted loopback servers and compares the recorded events, "done" or
 * "failed:" with a reason number, with what each response should lead to. A test starts a
 * download, pumps until an outcome appears or the wait runs out, then usually runs on so that a
 * second outcome would show. The fixture's outcome and download members are shared by the helpers,
 * and tests that build their own session record into the same outcome. Servers are locals of the
 * loop body, so they outlive the download that is deleted inside it.
 */
#include "update/CommonSession.h"
#include "update/BinSession.h"
#include "update/XmlSession.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/LoopbackPorts.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/update/CommonSessionFixture.h"

namespace {

using commonsessiontest::CommonSessionTest;
using commonsessiontest::Outcome;
using commonsessiontest::RecordingDownload;
using nettest::PumpUntil;
using testsupport::HttpOk;
using testsupport::HttpResponse;
using testsupport::HttpScript;
using testsupport::HttpStep;
using testsupport::ScriptedHttpServer;

// Each script is played by a fresh server, and the list of events must match exactly, both after
// the transfer and after the download is deleted.
TEST_F(CommonSessionTest, EachResponseEndsInAtMostOneOutcome)
{
    // An empty events list means that no outcome may be raised. The body is compared for "done"
    // cases alone, so failing cases leave it out.
    struct Case {
        const char* what;
        HttpScript script;
        std::vector<std::string> events;
        std::string body = {};
    };
    const std::string request = "GET /file HTTP/1.1\r\n";
    // The reasons expected here: 1 for a connection lost before the header is complete, 4 for a
    // stall, 7 for a status other than 200, 9 for a chunked reply and 12 for a refused length.
    // Closing after 3 of 10 body bytes raises nothing, and a length of 0 ends like a stall instead
    // of in "done". With a length of 3 and "abcdef" sent, the body is "abc". The 2 GiB case,
    // 2147483648, is one more than a signed 32-bit integer holds.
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
        // The wait gives up by itself, which the case without any outcome relies on; there ended
        // must be false.
        const bool ended = RunUntilOutcome();
        EXPECT_EQ(ended, !test.events.empty());
        // Leaves time for a second outcome. Comparing straight after the first one would miss a
        // duplicate.
        RunOn();
        EXPECT_EQ(outcome.events, test.events);
        if (test.events == std::vector<std::string>{"done"}) {
            EXPECT_EQ(outcome.body, test.body);
        }
        // A server that closes before reading has no request text to compare, and Requests()[0]
        // may be read only once a connection exists.
        if (server.ConnectionCount() > 0 && !server.Requests()[0].empty()) {
            EXPECT_TRUE(server.Requests()[0].starts_with(request));
        }
        // Deletes the download while its server still lives, then runs on: neither the deletion
        // nor late data may add an event.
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
    // make builds a session of the type under test that records into the given outcome; cap is the
    // largest Content-Length it accepts.
    struct Case {
        const char* what;
        Maker make;
        int64_t cap;
    };
    // The validation file's cap is 32784 bytes, 2048 digests of 16 bytes and a closing one of 16.
    // With one digest for 524288 bytes of package, 2048 digests cover exactly 1 GiB, which is the
    // package cap, so the two have to change together.
    const Case cases[] = {
        {"manifest", [](Outcome& o) { return std::make_unique<RecordingDownload<CXmlSession>>(o); }, 1 << 20},
        {"validation file", [](Outcome& o) { return std::make_unique<RecordingDownload<CBinValidSession>>(o); },
         16 * 2048 + 16},
        {"package", [](Outcome& o) { return std::make_unique<RecordingDownload<CBinSession>>(o); },
         int64_t{1} << 30},
    };
    for (const Case& test : cases) {
        // For the manifest this announces 1048576 and then 1048577 bytes. The server sends just
        // "abc" both times, so the result depends on the announced length and not on the data.
        for (const int64_t extra : {0, 1}) {
            SCOPED_TRACE(std::string(test.what) + (extra ? " above its cap" : " at its cap"));
            const std::string length = "Content-Length: " + std::to_string(test.cap + extra);
            ScriptedHttpServer server(
                {{HttpStep::ReadRequest(), HttpStep::Send(HttpResponse("200 OK", {length}, "abc")), HttpStep::Stall()}});
            // Cleared before the session is made, since the previous round's events would
            // otherwise remain. The session is declared after the server and is therefore
            // destroyed before it.
            outcome = Outcome{};
            std::unique_ptr<CCommonSession> session = test.make(outcome);
            session->Start(server.Url("/file"));
            EXPECT_TRUE(RunUntilOutcome());
            EXPECT_EQ(outcome.events, std::vector<std::string>{extra ? "failed:12" : "failed:4"});
        }
    }
}

// Passing false to Start makes the body check refuse. The whole body is still recorded, which
// shows that the check saw it before failure 11 was raised.
TEST_F(CommonSessionTest, ABodyRefusedByTheCheckFailsWithElevenAfterTheCheck)
{
    ScriptedHttpServer server({{HttpStep::ReadRequest(), HttpStep::Send(HttpOk("not a manifest"))}});
    Start(server.Url("/file"), false);
    ASSERT_TRUE(RunUntilOutcome());
    EXPECT_EQ(outcome.events, std::vector<std::string>{"failed:11"});
    EXPECT_EQ(outcome.body, "not a manifest");
}

// A refused port and an unknown host both give reason 1, a URL with an empty host gives 2, and an
// empty URL raises nothing at all.
TEST_F(CommonSessionTest, ConnectFailuresAreReportedOnceWithTheirOwnReason)
{
    // url is a function so that the unused port is looked up just before its case runs, which
    // leaves little time for another program to take it.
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
        // The result is not asserted, because the empty URL never produces an outcome; the event
        // list below decides for all four cases.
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
        // Both scripts end in a stall, so the server never completes the response and the download
        // is still waiting when it is deleted.
        HttpScript script{HttpStep::ReadRequest()};
        if (inBody)
            script.push_back(HttpStep::Send(HttpResponse("200 OK", {"Content-Length: 10"}, "abc")));
        script.push_back(HttpStep::Stall());
        ScriptedHttpServer server({script});
        Start(server.Url("/file"));
        ASSERT_TRUE(PumpUntil([&] { return outcome.connected; }));
        Ticks(1);
        if (inBody) {
            // Waits until a socket exists and has consumed more than three bytes, so part of the
            // response was read before the deletion. The download cannot finish by itself, as just
            // 3 of the 10 announced bytes are sent.
            ASSERT_TRUE(PumpUntil([&] { return download->Socket() && download->Socket()->consumedInWindow > 3; }));
        }
        download.reset();
        RunOn();
        EXPECT_TRUE(outcome.events.empty());
    }
}

}  // namespace
