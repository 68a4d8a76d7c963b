/*
 * Runs the error reporter against loopback servers and checks what reaches the wire and when the
 * connection opens and closes. Report queues a record, Run pumps messages and socket ticks until a
 * condition holds, and the server's recorded bytes are then split into packets and compared.
 * Reporter, socket manager and configuration are shared objects that the fixture releases after
 * each test, so every test sets its own port before the first report.
 */
#include "loader/ErrorReporter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

#include "loader/LoaderConfig.h"
#include "tests/loader/LoaderTestSupport.h"
#include "tests/loader/LoopbackServers.h"

namespace {

using namespace loadertest;

// The test thread plays the loader thread: it owns the socket manager and
// runs its tick by hand, a little faster than the real one.
class ErrorReporterTest : public ::testing::Test {
protected:
    static constexpr auto TickEvery = 100ms;

    void SetUp() override
    {
        CSocketManager* manager = CSocketManager::Instance();
        // With both timers of the manager stopped, ticks come only from PumpUntil, so a test
        // decides whether and how fast they run.
        KillTimer(nullptr, manager->tickTimer);
        KillTimer(nullptr, manager->slowTimer);
        GetLoaderConfig()->serverAddress = "127.0.0.1";
    }
    void TearDown() override
    {
        // The reporter goes first, while the socket manager whose ticks drive it still exists.
        ReleaseErrorReporter();
        CSocketManager::ReleaseInstance();
        ReleaseLoaderConfig();
    }

    static void UsePort(int port) { GetLoaderConfig()->serverPort = static_cast<uint32_t>(port); }
    static void Report(uint16_t code, const char* installed = "", const char* manifest = "")
    {
        ReportErrorRecord(MakeErrorRecord(code, installed, manifest));
    }
    // Also false when there is no reporter, so it can be asked after a release.
    static bool Delivering()
    {
        const CErrorReporter* reporter = FindErrorReporter();
        return reporter && reporter->IsDelivering();
    }
    static bool Run(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s)
    {
        return PumpUntil(done, limit, TickEvery);
    }
};

TEST(PacketIdentifierTest, SameSecondSameIdentifierAndAlwaysInRange)
{
    const std::time_t now = std::time(nullptr);
    EXPECT_EQ(DrawPacketIdentifier(now), DrawPacketIdentifier(now));
    // Zero and 0x7FFFFFFF are the ends of the non-negative 32-bit range; the identifier must stay
    // within 0 to 32767 there too.
    for (std::time_t seconds : {std::time_t{0}, now, now + 1, std::time_t{0x7FFFFFFF}}) {
        const int64_t identifier = DrawPacketIdentifier(seconds);
        EXPECT_GE(identifier, 0);
        EXPECT_LE(identifier, 32767);
    }
}

TEST_F(ErrorReporterTest, CodeEightWithoutVersionsOnTheWire)
{
    RecordingReportServer server;
    UsePort(server.Port());
    // The identifier depends on the second in which it is drawn. The clock may move on during
    // delivery, so the times before and after are both kept and either one's identifier is
    // accepted.
    const std::time_t before = std::time(nullptr);
    Report(ErrorNoDownloader);
    ASSERT_TRUE(Run([&] { return server.PacketCount() == 1 && !Delivering(); }));
    const std::time_t after = std::time(nullptr);

    const std::string bytes = server.Received().at(0);
    ASSERT_EQ(bytes.size(), ErrorReportPacketSize);
    const int64_t identifier = static_cast<int64_t>(LittleEndian(bytes, 0, 8));
    EXPECT_TRUE(identifier == DrawPacketIdentifier(before) ||
                identifier == DrawPacketIdentifier(after));
    // These 20 bytes follow the 8-byte identifier and end at 8 + 20 = 28, where the record begins.
    const unsigned char header[20] = {186, 0, 0, 0, 0x00, 0x01, 0, 0, 0, 0,
                                      0,   0, 0, 0, 0,    0,    132, 0, 0, 0};
    EXPECT_EQ(std::memcmp(bytes.data() + 8, header, sizeof header), 0);
    EXPECT_EQ(bytes[28], 0x08);
    // Starting at 29 takes in the high byte of the code as well as both empty versions and the
    // tail.
    for (size_t i = 29; i < ErrorReportPacketSize; ++i)
        ASSERT_EQ(bytes[i], 0) << "offset " << i;
}

TEST_F(ErrorReporterTest, RecordsQueuedBeforeTheConnectionGoOutInOrderOnOneConnection)
{
    RecordingReportServer server;
    UsePort(server.Port());
    const std::time_t before = std::time(nullptr);
    // No message is pumped between these calls, so all three records are waiting before the
    // connection can make progress.
    Report(1, "1.0.0.1", "");
    Report(2, "1.0.0.1", "2.0.0.0");
    Report(3);
    ASSERT_TRUE(Run([&] { return server.PacketCount() == 3 && !Delivering(); }));
    const std::time_t after = std::time(nullptr);

    // Received holds one string per connection, so a size of 1 means all three packets shared one.
    ASSERT_EQ(server.Received().size(), 1u);
    const std::vector<ReceivedPacket> packets = SplitPackets(server.Received()[0]);
    EXPECT_EQ(Codes(server.Received()), (std::vector<uint16_t>{1, 2, 3}));
    // The installed version starts after the header and code, at 28 + 2 = 30, and the manifest
    // version 64 bytes later, at 94. Reading as C strings stops at each field's terminator.
    EXPECT_STREQ(packets[1].bytes.c_str() + 30, "1.0.0.1");
    EXPECT_STREQ(packets[1].bytes.c_str() + 94, "2.0.0.0");
    // Identifiers can be predicted only if the whole exchange fell within one second; otherwise
    // this check is left out.
    if (before == after) {
        for (const ReceivedPacket& packet : packets)
            EXPECT_EQ(packet.identifier, DrawPacketIdentifier(before));
    }
    EXPECT_TRUE(Run([&] { return server.AllClosedByPeer(); }));
}

// While the server has not answered every packet, a new record joins the
// open connection; the last answer closes it, and the next record opens a
// new one.
TEST_F(ErrorReporterTest, ConnectionStaysUntilEveryPacketIsAnsweredThenANewOneOpens)
{
    RecordingReportServer server(ServerBehaviour::HoldAnswers);
    UsePort(server.Port());
    Report(4);
    ASSERT_TRUE(Run([&] { return server.PacketCount() == 1; }));
    Report(5);
    ASSERT_TRUE(Run([&] { return server.PacketCount() == 2; }));
    EXPECT_EQ(server.Received().size(), 1u);

    // One answer comes; the loop runs on without ticks (no idle judgement)
    // long enough for the reporter to see it.
    server.ReleaseAnswers(1);
    ASSERT_TRUE(Run([&] { return server.AnswersSent() == 1; }));
    // This wait ends early only if the connection closes, which the next line would report;
    // otherwise it lasts the full 300 ms.
    PumpUntil([] { return !Delivering(); }, 300ms);
    EXPECT_TRUE(Delivering()) << "closed with an unanswered packet";

    server.ReleaseAnswers();
    ASSERT_TRUE(Run([&] { return !Delivering() && server.AllClosedByPeer(); }));
    Report(6);
    // PacketCount runs over both connections: two packets on the first and one on the second make
    // 3.
    ASSERT_TRUE(Run([&] { return server.PacketCount() == 3 && !Delivering(); }));
    ASSERT_EQ(server.Received().size(), 2u);
    EXPECT_EQ(Codes({server.Received()[0]}), (std::vector<uint16_t>{4, 5}));
    EXPECT_EQ(Codes({server.Received()[1]}), (std::vector<uint16_t>{6}));
}

// Whatever the server does, the reporter ends its connection, sends nothing
// twice, and does not lose its packet to an answer that came too early.
struct FaultCase {
    const char* name;
    ServerBehaviour behaviour;
    // The exact total the server must have recorded once the connection is over; a higher count
    // would mean a packet was sent again.
    size_t packetsDelivered;
};

// GoogleTest finds this overload by argument type and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const FaultCase& fault, std::ostream* out) { *out << fault.name; }

class ErrorReporterFaultTest : public ErrorReporterTest,
                               public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ErrorReporterFaultTest, ConnectionEndsAndNothingIsSentTwice)
{
    RecordingReportServer server(GetParam().behaviour);
    UsePort(server.Port());
    Report(7);
    // Both ends must be finished before counting, or a late packet could be missed.
    ASSERT_TRUE(Run([&] { return !Delivering() && server.AllClosed(); }, 15s));
    EXPECT_EQ(server.PacketCount(), GetParam().packetsDelivered);
    EXPECT_EQ(server.Received().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, ErrorReporterFaultTest,
    ::testing::Values(FaultCase{"NeverAnswers", ServerBehaviour::NeverAnswer, 1},
                      FaultCase{"AnswersGarbageAtOnce", ServerBehaviour::AnswerGarbage, 1},
                      FaultCase{"AnswersWithoutEnd", ServerBehaviour::AnswerWithoutEnd, 1},
                      FaultCase{"ClosesAtOnce", ServerBehaviour::CloseAtOnce, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ErrorReporterTest, RefusedConnectionKeepsTheRecordForTheNextConnection)
{
    UsePort(RefusingPort());
    Report(1);
    ASSERT_TRUE(Run([] { return !Delivering(); }));
    // The refused connection is over, yet record 1 is still queued; the reporter does not retry
    // until another record arrives.
    EXPECT_EQ(FindErrorReporter()->queue.Count(), 1);

    RecordingReportServer server;
    UsePort(server.Port());
    // The new report opens the connection that also carries the old record, which goes out first:
    // codes 1, then 2.
    Report(2);
    ASSERT_TRUE(Run([&] { return server.PacketCount() == 2 && !Delivering(); }));
    EXPECT_EQ(Codes(server.Received()), (std::vector<uint16_t>{1, 2}));
}

TEST_F(ErrorReporterTest, WithoutEndpointRecordsAreDroppedAndNoConnectionOpens)
{
    GetLoaderConfig()->serverAddress.clear();
    UsePort(40131);
    Report(1);
    // Nothing is pumped before these checks, so the record must already be dropped when Report
    // returns.
    EXPECT_FALSE(Delivering());
    EXPECT_TRUE(FindErrorReporter()->queue.IsEmpty());
}

TEST_F(ErrorReporterTest, DestroyedWhileConnectingSendsNothing)
{
    RecordingReportServer server;
    UsePort(server.Port());
    Report(1);
    Report(2);
    ASSERT_TRUE(Delivering());
    ReleaseErrorReporter();
    // The condition never holds, so this pumps for the full 300 ms, giving anything left over from
    // the released reporter time to show up at the server.
    PumpUntil([] { return false; }, 300ms, TickEvery);
    EXPECT_EQ(server.PacketCount(), 0u);
}

}  // namespace
