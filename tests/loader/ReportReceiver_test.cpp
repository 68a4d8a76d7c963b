// The report receiver program: one JSON line and a one-byte answer per
// packet; any other input is reported, its connection dropped, and the
// receiver goes on serving.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "loader/ErrorRecord.h"
#include "tests/loader/LoaderTestSupport.h"
#include "tests/support/TestPaths.h"

namespace {

using loadertest::WaitFor;
using namespace std::chrono_literals;

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<nlohmann::json> JsonLines(const std::string& path)
{
    std::vector<nlohmann::json> lines;
    std::istringstream in(ReadFile(path));
    for (std::string line; std::getline(in, line);)
        lines.push_back(nlohmann::json::parse(line));
    return lines;
}

class ReceiverProcess {
public:
    ReceiverProcess()
    {
        const std::string folder = testsupport::MakeTempDir("report_receiver");
        output = folder + "/reports.jsonl";
        const std::string errors = folder + "/stderr.txt";
        const std::string program = testsupport::BinaryDir() + "/tools/report_receiver/report_receiver";
        std::vector<std::string> args = {program,   "--address", "127.0.0.1",    "--port", "0",
                                         "--output", output,      "--idle-seconds", "1"};
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            // No process: pid 0 would signal this test's whole process group.
            pid_ = 0;
            ADD_FAILURE() << "cannot start " << program << ": error " << spawned;
            return;
        }

        const std::string prefix = "report_receiver: listening on 127.0.0.1:";
        WaitFor([&] { return ReadFile(errors).find('\n') != std::string::npos; });
        const std::string banner = ReadFile(errors);
        if (banner.rfind(prefix, 0) == 0)
            port = std::stoi(banner.substr(prefix.size()));
    }
    ReceiverProcess(const ReceiverProcess&) = delete;
    ReceiverProcess& operator=(const ReceiverProcess&) = delete;
    ~ReceiverProcess()
    {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }

    size_t LineCount() const { return JsonLines(output).size(); }

    std::string output;
    int port = 0;

private:
    pid_t pid_ = 0;
};

// A blocking client connection whose reads give up after a while.
class Client {
public:
    explicit Client(int port)
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        timeval limit{10, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    ~Client() { close(fd_); }

    void Send(const std::string& bytes) { send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    void FinishSending() { shutdown(fd_, SHUT_WR); }
    // The next byte from the server; -1 once the server has closed (or after the time limit).
    int ReadByte()
    {
        unsigned char byte = 0;
        return recv(fd_, &byte, 1, 0) == 1 ? byte : -1;
    }
    // Whether the server closes the connection within the limit; reads from
    // now on give up after that limit.
    bool ClosedWithin(std::chrono::milliseconds limit)
    {
        const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(limit).count();
        timeval time{static_cast<time_t>(micros / 1000000), static_cast<suseconds_t>(micros % 1000000)};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &time, sizeof time);
        unsigned char byte = 0;
        const ssize_t n = recv(fd_, &byte, 1, 0);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    }

    bool connected = false;

private:
    int fd_ = -1;
};

std::string Packet(uint16_t code, const char* installed)
{
    unsigned char packet[ErrorReportPacketSize];
    BuildErrorReportPacket(MakeErrorRecord(code, installed, "2.0"), 4242, packet);
    return std::string(reinterpret_cast<const char*>(packet), sizeof packet);
}

TEST(ReportReceiverTest, DecodesEachPacketIntoAJsonLineAndAnswersIt)
{
    ReceiverProcess receiver;
    ASSERT_NE(receiver.port, 0);
    Client client(receiver.port);
    ASSERT_TRUE(client.connected);
    client.Send(Packet(8, "") + Packet(3, "1.0.0.1"));
    EXPECT_EQ(client.ReadByte(), 1);
    EXPECT_EQ(client.ReadByte(), 1);

    ASSERT_TRUE(WaitFor([&] { return receiver.LineCount() == 2; }));
    const std::vector<nlohmann::json> lines = JsonLines(receiver.output);
    EXPECT_EQ(lines[0], (nlohmann::json{{"code", 8}, {"identifier", 4242}, {"installed", ""},
                                        {"manifest", "2.0"}, {"type", 186}}));
    EXPECT_EQ(lines[1]["code"], 3);
    EXPECT_EQ(lines[1]["installed"], "1.0.0.1");
}

TEST(ReportReceiverTest, BadInputIsReportedAndDroppedWhileServingGoesOn)
{
    ReceiverProcess receiver;
    ASSERT_NE(receiver.port, 0);
    struct BadInput {
        const char* name;
        std::string bytes;
        bool finish;           // the client stops sending after the bytes
        size_t reportsBefore;  // packets decoded before the bad part
    };
    const std::vector<BadInput> inputs = {
        {"short", std::string(100, '\x01'), true, 0},
        {"garbage", std::string(160, 'x'), false, 0},
        {"packet then a short tail", Packet(1, "") + std::string(40, '\0'), true, 1},
        {"flood", std::string(1 << 20, '\xff'), false, 0},
        {"silent client", "", false, 0},
    };
    for (const BadInput& input : inputs) {
        SCOPED_TRACE(input.name);
        const size_t before = receiver.LineCount();
        Client client(receiver.port);
        ASSERT_TRUE(client.connected);
        client.Send(input.bytes);
        if (input.finish)
            client.FinishSending();
        for (size_t i = 0; i < input.reportsBefore; ++i)
            EXPECT_EQ(client.ReadByte(), 1);
        EXPECT_EQ(client.ReadByte(), -1) << "the connection is dropped";
        ASSERT_TRUE(WaitFor([&] { return receiver.LineCount() == before + input.reportsBefore + 1; }));
        EXPECT_TRUE(JsonLines(receiver.output).back().contains("error"));
    }

    Client client(receiver.port);
    client.Send(Packet(2, ""));
    EXPECT_EQ(client.ReadByte(), 1);
}

TEST(ReportReceiverTest, ATrickleThatNeverCompletesAPacketIsDroppedAsIdle)
{
    // The receiver drops a connection after one second without a whole
    // packet. This client sends a packet, then one byte at a time, each well
    // within that second, and never a whole packet again: it is dropped, or
    // a slow client could hold its connection, and the slot, for ever.
    ReceiverProcess receiver;
    ASSERT_NE(receiver.port, 0);
    Client client(receiver.port);
    ASSERT_TRUE(client.connected);
    client.Send(Packet(5, ""));
    ASSERT_EQ(client.ReadByte(), 1);

    constexpr int kBytes = 60;  // 12 s at the pace below, far beyond the limit
    int sent = 0;
    bool dropped = false;
    while (!dropped && sent < kBytes) {
        client.Send(std::string(1, '\x01'));
        ++sent;
        dropped = client.ClosedWithin(200ms);
    }
    EXPECT_TRUE(dropped) << "still connected after " << sent << " bytes";
    ASSERT_TRUE(WaitFor([&] { return receiver.LineCount() == 2; }));
    const std::vector<nlohmann::json> lines = JsonLines(receiver.output);
    EXPECT_EQ(lines[0]["code"], 5);
    EXPECT_NE(lines[1].value("error", "").find("no complete packet"), std::string::npos) << lines[1];
}

}  // namespace
