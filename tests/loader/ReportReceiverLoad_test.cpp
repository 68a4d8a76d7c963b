// The report receiver under load: a burst of clients at once is served
// whole and every packet recorded once, beside a client that floods and
// clients that say nothing; and two receivers behind a TCP load balancer
// share the clients.
#include <gtest/gtest.h>

#include <filesystem>
#include <fcntl.h>
#include <memory>
#include <poll.h>

#include "tests/loader/ReceiverTestSupport.h"
#include "tests/support/NginxServer.h"

namespace {

using namespace receivertest;
using namespace std::chrono_literals;

// A long idle limit, and no limits per address: the load comes from a few
// loopback addresses, as it would from behind a balancer.
std::vector<std::string> LoadOptions()
{
    return {"--idle-seconds", "120", "--max-per-address", "0", "--packets-per-second", "0"};
}

// A client that sends a stream of valid packets without reading the
// answers, until it is told to read them: the receiver must stop reading
// from it while its answers cannot go out, and still answer every packet.
class Flooder {
public:
    // A small receive buffer makes the answers back up soon.
    Flooder(int port, int packets, const char* installed)
        : client_(port, 4096), packet_(Packet(4, installed)), packets_(packets)
    {
        fcntl(client_.Fd(), F_SETFL, O_NONBLOCK);
    }

    // Sends until the connection takes no more, or every packet has gone.
    void Fill()
    {
        while (SendSome()) {
        }
    }

    // Sends the rest while reading the answers; returns how many came.
    int Drain(std::chrono::seconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (answers_ < packets_ && std::chrono::steady_clock::now() < deadline) {
            pollfd watched{client_.Fd(), static_cast<short>(POLLIN | (sentBytes_ < TotalBytes() ? POLLOUT : 0)), 0};
            if (poll(&watched, 1, 100) <= 0)
                continue;
            if (watched.revents & POLLOUT)
                SendSome();
            char answers[4096];
            const ssize_t n = recv(client_.Fd(), answers, sizeof answers, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                break;
            answers_ += n > 0 ? static_cast<int>(n) : 0;
        }
        return answers_;
    }

private:
    size_t TotalBytes() const { return packet_.size() * static_cast<size_t>(packets_); }

    bool SendSome()
    {
        if (sentBytes_ >= TotalBytes())
            return false;
        const size_t offset = sentBytes_ % packet_.size();
        const ssize_t n = send(client_.Fd(), packet_.data() + offset, packet_.size() - offset, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sentBytes_ += static_cast<size_t>(n);
        return true;
    }

    Client client_;
    std::string packet_;
    int packets_;
    size_t sentBytes_ = 0;
    int answers_ = 0;
};

size_t LinesOf(const std::string& output, const std::string& installed)
{
    size_t count = 0;
    for (const nlohmann::json& line : JsonLines(output))
        count += line.value("installed", "") == installed;
    return count;
}

TEST(ReportReceiverLoadTest, ABurstIsServedWholeWhileOneClientFloodsAndOthersSayNothing)
{
    // The flood and the silent clients must still be there when the burst
    // ends, however slow this build is: a long idle limit.
    ReceiverProcess receiver(LoadOptions());
    ASSERT_NE(receiver.port, 0);
    std::vector<std::unique_ptr<Client>> silent;
    for (int i = 0; i < 10; ++i)
        silent.push_back(std::make_unique<Client>(receiver.port));
    constexpr int kFloodPackets = 20000;
    Flooder flooder(receiver.port, kFloodPackets, "flood");
    flooder.Fill();

    const nlohmann::json result =
        RunLoad({"--port", std::to_string(receiver.port), "--clients", "3000", "--packets", "7", "--sources", "4",
                 "--seconds", "120", "--check", receiver.output});
    ASSERT_TRUE(result.is_object());
    EXPECT_EQ(result["served_whole"], 3000) << result;
    EXPECT_EQ(result["recorded_once"], 21000) << result;
    EXPECT_EQ(result["duplicated"], 0) << result;

    EXPECT_EQ(flooder.Drain(60s), kFloodPackets);
    EXPECT_EQ(LinesOf(receiver.output, "flood"), static_cast<size_t>(kFloodPackets));
}

TEST(ReportReceiverLoadTest, WithFewDescriptorsItSaysSoAndFurtherClientsWaitTheirTurn)
{
    // 64 descriptors, which the receiver cannot raise: it serves 48
    // connections at once, and the rest of a burst of 500 wait in the listen
    // queue rather than being refused.
    ReceiverProcess receiver(LoadOptions(), {"/usr/bin/prlimit", "--nofile=64:64"});
    ASSERT_NE(receiver.port, 0);
    EXPECT_NE(ReadFile(receiver.errors).find("the open-file limit is 64 (hard limit 64): serving at most 48 "
                                             "connections at once instead of 20000"),
              std::string::npos)
        << ReadFile(receiver.errors);

    const nlohmann::json result = RunLoad({"--port", std::to_string(receiver.port), "--clients", "500", "--packets",
                                           "7", "--seconds", "120", "--check", receiver.output});
    ASSERT_TRUE(result.is_object());
    EXPECT_EQ(result["served_whole"], 500) << result;
    EXPECT_EQ(result["recorded_once"], 3500) << result;
}

TEST(ReportReceiverLoadTest, TwoReceiversBehindATcpBalancerShareTheClientsAndRecordEachPacketOnce)
{
    if (!std::filesystem::exists(testsupport::NginxServer::kProgram) ||
        !std::filesystem::exists(testsupport::NginxServer::kStreamModule))
        GTEST_SKIP() << "needs nginx and its stream module (Debian: nginx, libnginx-mod-stream; "
                        "scripts/install-deps installs them)";
    ReceiverProcess first(LoadOptions());
    ReceiverProcess second(LoadOptions());
    ASSERT_NE(first.port, 0);
    ASSERT_NE(second.port, 0);
    const std::vector<uint16_t> receivers = {static_cast<uint16_t>(first.port), static_cast<uint16_t>(second.port)};
    testsupport::NginxServer balancer(testsupport::MakeTempDir("balancer"), receivers);
    std::string error;
    ASSERT_TRUE(balancer.Start(&error)) << error;

    const nlohmann::json result =
        RunLoad({"--port", std::to_string(balancer.Port()), "--clients", "1000", "--packets", "7", "--seconds",
                 "120", "--check", first.output, second.output});
    ASSERT_TRUE(result.is_object());
    EXPECT_EQ(result["served_whole"], 1000) << result;
    EXPECT_EQ(result["recorded_once"], 7000) << result;
    EXPECT_EQ(result["duplicated"], 0) << result;
    EXPECT_GT(result["recorded_per_file"][0], 0) << result;
    EXPECT_GT(result["recorded_per_file"][1], 0) << result;
}

}  // namespace
