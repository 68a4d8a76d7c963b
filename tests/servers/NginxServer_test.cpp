// The nginx fixture: Linux only, as nginx runs on the Linux side.
#include "tests/support/NginxServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/servers/LoopbackClient.h"
#include "tests/support/LoopbackPorts.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TestPaths.h"

namespace testsupport {
namespace {

using namespace std::chrono_literals;

TEST(NginxServerTest, ServesAFolderLogsRequestsAndStops)
{
    const std::string root = MakeTempDir("nginx-root");
    std::filesystem::create_directories(root + "/qlgrid");
    std::ofstream(root + "/qlgrid/a.xml") << "<update/>";

    NginxServer server(root, MakeTempDir("nginx-work"));
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;

    LoopbackClient found(server.Port());
    // Connection: close makes nginx end the connection after the reply, which is what lets Receive
    // return.
    ASSERT_TRUE(found.Send("GET /qlgrid/a.xml HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    std::string reply = found.Receive();
    EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
    // The file holds 9 bytes, so the header must announce 9 and the last 9 bytes of the reply must
    // be the file's text.
    EXPECT_NE(reply.find("\r\nContent-Length: 9\r\n"), std::string::npos) << reply;
    EXPECT_EQ(reply.substr(reply.size() - 9), "<update/>");

    LoopbackClient missing(server.Port());
    ASSERT_TRUE(missing.Send("GET /none HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    EXPECT_EQ(missing.Receive().rfind("HTTP/1.1 404", 0), 0u);

    // nginx writes a log line once a request is finished, which can be after the client has the
    // whole reply, so the log is read only when both lines are there.
    ASSERT_TRUE(server.WaitForAccessLogLines(2, 30s));
    EXPECT_EQ(server.RequestedPaths(), (std::vector<std::string>{"/qlgrid/a.xml", "/none"}));
    EXPECT_EQ(server.AccessLogLines().at(0), "GET /qlgrid/a.xml 200 9");

    server.Stop();
    EXPECT_FALSE(server.IsRunning());
    EXPECT_FALSE(AcceptsConnections("127.0.0.1", server.Port()));
}

TEST(NginxServerTest, ReportsAPortItCannotBind)
{
    // The scripted server is declared first and lives to the end of the test, so its port is taken
    // for the whole of Start.
    ScriptedHttpServer occupant({{HttpStep::Close()}});
    NginxServer server(MakeTempDir("nginx-root"), MakeTempDir("nginx-work"), occupant.Port());
    std::string error;
    EXPECT_FALSE(server.Start(&error));
    EXPECT_NE(error.find("Address already in use"), std::string::npos) << error;
    EXPECT_FALSE(server.IsRunning());
}

}  // namespace
}  // namespace testsupport
