// The test servers themselves: the scripted server's steps and the fault
// scripts of the misbehaving server.
#include "tests/support/HttpFaults.h"
#include "tests/support/LoopbackPorts.h"
#include "tests/support/ScriptedHttpServer.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/servers/LoopbackClient.h"
#include "tests/support/HostSystem.h"

namespace testsupport {
namespace {

using namespace std::chrono_literals;

const std::string kRequest = "GET /x HTTP/1.1\r\nHost: here\r\nConnection: close\r\n\r\n";

TEST(ScriptedHttpServerTest, AnswersEachConnectionFromItsScriptAndRecordsTheRequest)
{
    ScriptedHttpServer server({
        {HttpStep::ReadRequest(), HttpStep::Send("first")},
        {HttpStep::ReadRequest(), HttpStep::SendBytewise("second", 1ms)},
    });
    // Three connections meet two scripts: the third gets the second script again, as the last one
    // goes on serving later connections. The requests differ so that the recorded list also shows
    // their order.
    const std::string requests[] = {kRequest, "GET /y HTTP/1.1\r\n\r\n", "GET /z HTTP/1.1\r\n\r\n"};
    const std::string replies[] = {"first", "second", "second"};
    for (int i = 0; i < 3; ++i) {
        LoopbackClient client(server.Port());
        ASSERT_TRUE(client.Connected());
        ASSERT_TRUE(client.Send(requests[i]));
        EXPECT_EQ(client.Receive(), replies[i]);
        EXPECT_FALSE(client.reset);
    }
    // The client can see the end of its reply before the server has counted the connection as
    // finished, so the list is compared after the wait.
    ASSERT_TRUE(server.WaitForFinished(3, 30s));
    EXPECT_EQ(server.Requests(), std::vector<std::string>(std::begin(requests), std::end(requests)));
}

TEST(ScriptedHttpServerTest, EndsConnectionsWithAFinOrAReset)
{
    // Connections take these scripts in order. The send after Close must have no effect, as the
    // first reply has to be exactly "bye".
    ScriptedHttpServer server({
        {HttpStep::ReadRequest(), HttpStep::Send("bye"), HttpStep::Close(), HttpStep::Send("never")},
        {HttpStep::ReadRequest(), HttpStep::Send("cut"), HttpStep::Reset()},
        {HttpStep::Close()},
    });
    struct Case {
        std::string reply;
        bool reset;
    };
    const Case cases[] = {{"bye", false}, {"", true}, {"", false}};
    for (const Case& test : cases) {
        LoopbackClient client(server.Port());
        ASSERT_TRUE(client.Send(kRequest));
        // The reset may overtake the bytes sent before it.
        std::string reply = client.Receive();
        // Wine's recv reports a reset that follows data as an orderly
        // close, where Windows reports WSAECONNRESET.
        if (test.reset && testsupport::RunningUnderWine())
            continue;
        EXPECT_EQ(client.reset, test.reset);
        // A reset can discard bytes the client has not read yet, so the reply is compared just for
        // orderly closes.
        if (!test.reset) {
            EXPECT_EQ(reply, test.reply);
        }
    }
}

TEST(ScriptedHttpServerTest, StallLastsUntilTheClientClosesOrTheServerStops)
{
    auto server = std::make_unique<ScriptedHttpServer>(
        std::vector<HttpScript>{{HttpStep::ReadRequest(), HttpStep::Send("part"), HttpStep::Stall()}});
    {
        LoopbackClient leaving(server->Port());
        ASSERT_TRUE(leaving.Send(kRequest));
        // Asks for exactly the 4 bytes of "part": during the stall nothing more arrives, and an
        // open-ended Receive would block until its time limit. Leaving the block closes the
        // client, which ends the stall.
        EXPECT_EQ(leaving.Receive(4), "part");
    }
    EXPECT_TRUE(server->WaitForFinished(1, 30s));

    LoopbackClient waiting(server->Port());
    ASSERT_TRUE(waiting.Send(kRequest));
    EXPECT_EQ(waiting.Receive(4), "part");
    // The second connection stays in its stall, so the test waits for connections begun, not
    // finished ones, before it destroys the server.
    ASSERT_TRUE(server->WaitForConnections(2, 30s));
    server.reset();
    EXPECT_EQ(waiting.Receive(), "");
    EXPECT_FALSE(waiting.reset);
}

TEST(ScriptedHttpServerTest, StopListeningRefusesLaterConnections)
{
    ScriptedHttpServer server({{HttpStep::Close()}});
    EXPECT_TRUE(AcceptsConnections("127.0.0.1", server.Port()));
    // The server object stays alive, so the refusal comes from StopListening and not from its
    // destructor.
    server.StopListening();
    EXPECT_FALSE(AcceptsConnections("127.0.0.1", server.Port()));
    EXPECT_FALSE(AcceptsConnections("127.0.0.1", UnusedLoopbackPort()));
}

// Flattens a script into one string that a test can compare with a literal. Sent bytes stand as
// they are and the other steps become bracketed marks, so sending "ab" and then stalling gives
// "ab[stall]". Two sends in a row read the same as one.
std::string Describe(const HttpScript& script)
{
    std::string text;
    for (const HttpStep& step : script) {
        switch (step.action) {
        case HttpStep::Action::ReadRequest:
            text += "[read]";
            break;
        case HttpStep::Action::Send:
            text += step.bytes;
            break;
        case HttpStep::Action::SendBytewise:
            text += "[bytewise " + std::to_string(step.interval.count()) + "ms]" + step.bytes;
            break;
        case HttpStep::Action::Stall:
            text += "[stall]";
            break;
        case HttpStep::Action::Close:
            text += "[close]";
            break;
        case HttpStep::Action::Reset:
            text += "[reset]";
            break;
        }
    }
    return text;
}

TEST(HttpFaultsTest, AppliesEachFaultToTheResponse)
{
    const std::string body = "0123456789";
    const std::string header = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n";  // 39 bytes
    struct Case {
        HttpFaultOptions options;
        std::string script;
    };
    auto options = [](HttpFault fault, std::optional<size_t> at = {}, std::optional<int64_t> length = {},
                      bool hold = false) {
        HttpFaultOptions result;
        result.fault = fault;
        result.at = at;
        result.length = length;
        result.hold = hold;
        return result;
    };
    // Positions for CloseAt and ResetAt count from the start of the response, those for StallBody
    // from the start of the body. With a 39-byte header and a 10-byte body the defaults are 39 / 2
    // = 19 for StallHeader and 49 / 2 = 24 for CloseAt, and WrongLength announces 10 + 1 = 11. A
    // stall position of 1000 is cut to 38 or 9, one byte short of the end, so that the header or
    // body never completes. With hold set, WrongLength ends in a stall instead of a close.
    const Case cases[] = {
        {options(HttpFault::None), header + body},
        {options(HttpFault::Refuse), "[reset]"},
        {options(HttpFault::StallHeader), header.substr(0, 19) + "[stall]"},
        {options(HttpFault::StallHeader, 1000), header.substr(0, 38) + "[stall]"},
        {options(HttpFault::StallBody, 3), header + "012[stall]"},
        {options(HttpFault::StallBody, 0), header + "[stall]"},
        {options(HttpFault::StallBody, 1000), header + body.substr(0, body.size() - 1) + "[stall]"},
        {options(HttpFault::CloseAt), (header + body).substr(0, 24) + "[close]"},
        {options(HttpFault::ResetAt, 40), header + "0[reset]"},
        {options(HttpFault::WrongLength), "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n" + body + "[close]"},
        {options(HttpFault::WrongLength, {}, -5, true),
         "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n" + body + "[stall]"},
        {options(HttpFault::HugeLength), "HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\n" + body + "[close]"},
        {options(HttpFault::BadStatus),
         "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 10\r\n\r\n" + body + "[close]"},
        {options(HttpFault::Trickle), "[bytewise 100ms]" + header + body},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.script);
        EXPECT_EQ(Describe(FaultyResponse(test.options, body)), test.script);
    }
    for (const std::string& name : HttpFaultNames())
        EXPECT_TRUE(HttpFaultNamed(name).has_value()) << name;
    EXPECT_FALSE(HttpFaultNamed("stall").has_value());
}

}  // namespace
}  // namespace testsupport
