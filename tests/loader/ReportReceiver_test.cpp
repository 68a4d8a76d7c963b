// The report receiver program: one JSON line and a one-byte answer per
// packet; any other input is reported, its connection dropped, and the
// receiver goes on serving.
#include <gtest/gtest.h>

#include "ReportTime.h"
#include "tests/loader/ReceiverTestSupport.h"

namespace {

using loadertest::WaitFor;
using namespace receivertest;
using namespace std::chrono_literals;

TEST(ReportReceiverTest, DecodesEachPacketIntoAJsonLineAndAnswersIt)
{
    ReceiverProcess receiver;
    ASSERT_NE(receiver.port, 0);
    Client client(receiver.port);
    ASSERT_TRUE(client.connected);
    // The clock is read before the send and after both answers, so the time stamped into the line
    // must lie between the two readings, ends included, since a whole exchange can fit into one
    // millisecond.
    const receiver::Milliseconds sent = receiver::NowMilliseconds();
    // Both packets leave in a single Send, so the receiver has to find the boundary between them
    // in the byte stream and answer each one.
    client.Send(Packet(8, "") + Packet(3, "1.0.0.1"));
    EXPECT_EQ(client.ReadByte(), 1);
    EXPECT_EQ(client.ReadByte(), 1);
    const receiver::Milliseconds answered = receiver::NowMilliseconds();

    // The lines are written before the answers go out.
    ASSERT_EQ(receiver.LineCount(), 2u);
    std::vector<nlohmann::json> lines = JsonLines(receiver.output);
    const auto received = receiver::ParseTimeText(lines[0].value("time", ""));
    ASSERT_TRUE(received) << lines[0];
    EXPECT_GE(*received, sent);
    EXPECT_LE(*received, answered);
    // Time and peer differ from run to run. Each is checked by itself and then erased, so that the
    // rest can be compared as one whole object, where an extra or a missing field fails too.
    lines[0].erase("time");
    // With a start position of 0, rfind can match only at the front, which makes this a prefix
    // test; the port after the colon is the system's choice.
    EXPECT_EQ(lines[0].value("peer", "").rfind("127.0.0.1:", 0), 0u) << lines[0];
    lines[0].erase("peer");
    EXPECT_EQ(lines[0], (nlohmann::json{{"code", 8}, {"identifier", 4242}, {"installed", ""},
                                        {"manifest", "2.0"}, {"type", 186}}));
    EXPECT_EQ(lines[1]["code"], 3);
    EXPECT_EQ(lines[1]["installed"], "1.0.0.1");
}

TEST(ReportReceiverTest, ALineIsPrintableAsciiWhateverBytesAVersionFieldHolds)
{
    ReceiverProcess receiver;
    ASSERT_NE(receiver.port, 0);
    Client client(receiver.port);
    // The installed text holds a line break and a JSON object, which would pass for a second line
    // if written raw. The manifest literal is split because a hex escape swallows every hex digit
    // after it: "\x9b31" would be one escape. Bytes c2 9b are U+009B in UTF-8, while ff is valid
    // nowhere in UTF-8.
    client.Send(Packet(9, "1.0\n{\"code\":1}\x1b[2J", "\xc2\x9b" "31m\x7f\xff"));
    ASSERT_EQ(client.ReadByte(), 1);

    const std::string text = ReadFile(receiver.output);
    ASSERT_FALSE(text.empty());
    // The last character is left out because it is the line's own newline; a newline any earlier
    // fails the check, as 0x0a is below 0x20.
    for (size_t i = 0; i + 1 < text.size(); ++i)
        EXPECT_TRUE(text[i] >= 0x20 && text[i] < 0x7f) << "byte " << i << " of " << text;
    const nlohmann::json line = JsonLines(receiver.output).at(0);
    EXPECT_EQ(line["code"], 9);
    // Parsing gives back the exact field, so the escaping that keeps the line printable loses
    // nothing of it.
    EXPECT_EQ(line["installed"], "1.0\n{\"code\":1}\x1b[2J");
    EXPECT_EQ(line["manifest"], "\u009b" "31m\x7f\ufffd") << "a byte that is not UTF-8 is replaced";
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
    // One receiver takes all the cases in turn, so each also shows that it survived the one
    // before. Where finish is false the client keeps its side open, and the drop has to be the
    // receiver's own decision; the silent client gives it nothing but the passing of time to go
    // by.
    const std::vector<BadInput> inputs = {
        {"short", std::string(100, '\x01'), true, 0},
        {"garbage", std::string(160, 'x'), false, 0},
        {"packet then a short tail", Packet(1, "") + std::string(40, '\0'), true, 1},
        {"flood", std::string(1 << 20, '\xff'), false, 0},
        {"silent client", "", false, 0},
    };
    for (const BadInput& input : inputs) {
        SCOPED_TRACE(input.name);
        // The output grows from case to case, so lines are counted from here. "packet then a short
        // tail" must add two: one for its decoded packet and one for the error.
        const size_t before = receiver.LineCount();
        Client client(receiver.port);
        ASSERT_TRUE(client.connected);
        client.Send(input.bytes);
        if (input.finish)
            client.FinishSending();
        // Answers to the good packets have to be read first, or the check for the dropped
        // connection would meet a 1 instead of the end.
        for (size_t i = 0; i < input.reportsBefore; ++i)
            EXPECT_EQ(client.ReadByte(), 1);
        EXPECT_EQ(client.ReadByte(), -1) << "the connection is dropped";
        // A packet's line is there once its answer has arrived, but a drop sends no answer to go
        // by, so the error line is polled for.
        ASSERT_TRUE(WaitFor([&] { return receiver.LineCount() == before + input.reportsBefore + 1; }));
        EXPECT_TRUE(JsonLines(receiver.output).back().contains("error"));
    }

    Client client(receiver.port);
    client.Send(Packet(2, ""));
    EXPECT_EQ(client.ReadByte(), 1);
}

TEST(ReportReceiverTest, AtTheConnectionLimitFurtherClientsWaitAndAreServedInTurn)
{
    // Two connections at most: a third is not refused but waits in the
    // listen queue until one of the two ends, so its packet is recorded
    // after everything the second sent before the first ended.
    ReceiverProcess receiver({"--max-connections", "2"});
    ASSERT_NE(receiver.port, 0);
    Client first(receiver.port);
    Client second(receiver.port);
    // Waiting for an answer on each of the two connections proves that both are being served, and
    // so both places taken, before the third client connects.
    first.Send(Packet(1, "first"));
    ASSERT_EQ(first.ReadByte(), 1);
    second.Send(Packet(2, "second"));
    ASSERT_EQ(second.ReadByte(), 1);

    Client third(receiver.port);
    ASSERT_TRUE(third.connected) << "the kernel completes the connection while it waits";
    third.Send(Packet(3, "third"));
    second.Send(Packet(2, "second again"));
    ASSERT_EQ(second.ReadByte(), 1);
    // Ending the first connection frees its place. The -1 confirms that the receiver has closed
    // its side, after which the third client's waiting packet can be read.
    first.FinishSending();
    EXPECT_EQ(first.ReadByte(), -1);
    EXPECT_EQ(third.ReadByte(), 1);

    std::vector<std::string> order;
    // A line without an installed field is entered as its full JSON text, so an unexpected error
    // line shows up in the failed comparison. Exactly four entries also means that the first
    // client's end, coming after a whole packet, is not reported as an error.
    for (const nlohmann::json& line : JsonLines(receiver.output))
        order.push_back(line.value("installed", line.dump()));
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "second again", "third"}));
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
        // The wait for a close also sets the pace: up to 200 ms pass between bytes, about five
        // bytes in each second of the idle limit. A receiver that restarted its clock on every
        // byte would never drop this client.
        dropped = client.ClosedWithin(200ms);
    }
    EXPECT_TRUE(dropped) << "still connected after " << sent << " bytes";
    ASSERT_TRUE(WaitFor([&] { return receiver.LineCount() == 2; }));
    const std::vector<nlohmann::json> lines = JsonLines(receiver.output);
    EXPECT_EQ(lines[0]["code"], 5);
    EXPECT_NE(lines[1].value("error", "").find("no complete packet"), std::string::npos) << lines[1];
}

}  // namespace

namespace {

TEST(ReportReceiverTest, WrongInputToTheSummaryIsAClearErrorAndAFailure)
{
    const std::string folder = testsupport::MakeTempDir("summary_input");
    const std::string other = folder + "/other.jsonl";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the tool reads it.
    std::ofstream(other) << "{\"message\":\"a JSON line of another program\"}\n";
    const std::string empty = folder + "/empty.jsonl";
    // Braces are needed here: with parentheses the statement would declare a variable called empty
    // instead of creating the file.
    std::ofstream{empty};
    std::ofstream(folder + "/good.jsonl")
        << R"({"code":3,"identifier":1,"installed":"1.0","manifest":"","time":"2026-12-14T09:00:00.000Z","type":186})"
        << "\n";
    const std::string good = folder + "/good.jsonl";
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* says;
    };
    // Exit code 1 goes with files that cannot be used or written, 2 with arguments that make no
    // sense. A window whose start equals its end is refused like a reversed one, because the end
    // is not part of it. One foreign file fails the run even beside a good one, whereas an empty
    // file beside a good one is accepted.
    const std::vector<Case> cases = {
        {{"--summary", "/etc/passwd"}, 1, "/etc/passwd is not a file of the receiver's lines"},
        {{"--summary", good, other}, 1, "is not a file of the receiver's lines (none of its 1 lines is one)"},
        {{"--summary", folder}, 1, "is a folder"},
        {{"--summary", folder + "/missing"}, 1, "cannot read"},
        {{"--summary", good, "--from", "2026-12-14T10:00", "--to", "2026-12-14T09:00"}, 2,
         "the window is empty: its start (2026-12-14T10:00:00.000Z) is not before its end (2026-12-14T09:00:00.000Z)"},
        {{"--summary", good, "--from", "2026-12-14T09:00", "--to", "2026-12-14T09:00"}, 2, "the window is empty"},
        {{"--summary", good, "--from", "noon"}, 2, "not a time: noon"},
        {{"--summary", good, "--from", "2026-12-14T08:00", "--to", "2026-12-14T10:00"}, 0, ""},
        {{"--summary", empty, good}, 0, ""},
        {{"--summary", good, "--access-log", "/etc/passwd"}, 1, "/etc/passwd is not an access log of the combined"},
        {{"--summary", good, "--access-log", folder}, 1, "cannot read the access log"},
        {{"--summary", good, "--html", folder + "/missing/health.html"}, 1, "cannot write"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {ToolPath("report_receiver")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun run = RunTool(args);
        SCOPED_TRACE(run.errors);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.args.back();
        EXPECT_NE(run.errors.find(c.says), std::string::npos) << c.args.back();
        // The comparison works both ways: a failure must leave the output empty, and a success
        // must print something.
        EXPECT_EQ(run.output.empty(), c.exitCode != 0) << "a failure prints no summary";
    }
}

}  // namespace

namespace {

// The lines of one source, told apart by their installed version.
std::vector<nlohmann::json> LinesOf(const std::string& path, const std::string& installed)
{
    // File order is kept, so the front and back of the result are the first and last lines written
    // for that version; the packet rate test measures between them.
    std::vector<nlohmann::json> lines;
    for (const nlohmann::json& line : JsonLines(path))
        if (line.value("installed", "") == installed)
            lines.push_back(line);
    return lines;
}

TEST(ReportReceiverTest, AnAddressAtItsLimitLosesItsConnectionIdleLongestAndNoOtherAddressWaits)
{
    // The long idle limit keeps idle drops out of this test, so that a connection can be lost only
    // to the limit per address.
    ReceiverProcess receiver({"--idle-seconds", "60", "--max-per-address", "2"});
    ASSERT_NE(receiver.port, 0);
    Client first(receiver.port, 0, "127.0.0.2");
    Client second(receiver.port, 0, "127.0.0.2");
    // The second sends first, so the first has gone longer without a packet.
    second.Send(Packet(2, "second"));
    ASSERT_EQ(second.ReadByte(), 1);
    first.Send(Packet(2, "first"));
    ASSERT_EQ(first.ReadByte(), 1);
    // This packet settles who is idle longest: the first connection's latest packet now lies
    // before the second's, so the first must go when a third one arrives.
    second.Send(Packet(2, "second"));
    ASSERT_EQ(second.ReadByte(), 1);
    Client elsewhere(receiver.port, 0, "127.0.0.3");
    Client elsewhereToo(receiver.port, 0, "127.0.0.3");
    elsewhere.Send(Packet(3, "elsewhere"));
    ASSERT_EQ(elsewhere.ReadByte(), 1);

    Client third(receiver.port, 0, "127.0.0.2");
    third.Send(Packet(2, "third"));
    EXPECT_EQ(third.ReadByte(), 1) << "the new connection is served";
    EXPECT_TRUE(first.ClosedWithin(std::chrono::seconds(10))) << "the one idle longest is dropped";
    second.Send(Packet(2, "second"));
    EXPECT_EQ(second.ReadByte(), 1);
    elsewhereToo.Send(Packet(3, "elsewhere"));
    EXPECT_EQ(elsewhereToo.ReadByte(), 1) << "another address keeps both its connections";

    // Seven packets are recorded, three of them from the second client and one from each of the
    // other four, plus one line for the drop.
    ASSERT_TRUE(WaitFor([&] { return receiver.LineCount() == 8; }));
    nlohmann::json dropped;
    for (const nlohmann::json& line : JsonLines(receiver.output))
        if (line.contains("error"))
            dropped = line;
    EXPECT_EQ(dropped.value("error", ""), "more than 2 connections from one address: the one idle longest dropped");
    EXPECT_EQ(dropped.value("peer", "").rfind("127.0.0.2:", 0), 0u) << dropped;
    EXPECT_NE(ReadFile(receiver.errors).find("127.0.0.2 opened more than 2 connections at once"), std::string::npos);
}

TEST(ReportReceiverTest, AnAddressBeyondItsPacketsASecondWaitsWhileOthersAreServed)
{
    ReceiverProcess receiver({"--idle-seconds", "60", "--packets-per-second", "3"});
    ASSERT_NE(receiver.port, 0);
    Client flooder(receiver.port, 0, "127.0.0.2");
    std::string packets;
    for (int i = 0; i < 7; ++i)
        packets += Packet(4, "flood");
    flooder.Send(packets);
    Client other(receiver.port, 0, "127.0.0.3");
    other.Send(Packet(1, "other"));
    // This answer is awaited before any of the flooder's are read, while the flooder still has
    // packets held back.
    EXPECT_EQ(other.ReadByte(), 1);
    for (int i = 0; i < 7; ++i)
        ASSERT_EQ(flooder.ReadByte(), 1) << "every packet is answered in the end, " << i;

    // Three a second: the first and the seventh are two seconds apart, less
    // what the clocks' reading between passes takes.
    const std::vector<nlohmann::json> flood = LinesOf(receiver.output, "flood");
    ASSERT_EQ(flood.size(), 7u);
    const auto first = receiver::ParseTimeText(flood.front().value("time", ""));
    const auto last = receiver::ParseTimeText(flood.back().value("time", ""));
    ASSERT_TRUE(first && last);
    // At three a second, packets 1 to 3 pass at once, 4 to 6 a second later and 7 a second after
    // that, nominally 2000 ms in all. The bound of 900 leaves room for timing and still rules out
    // seven packets handled in one burst.
    EXPECT_GE(*last - *first, 900) << flood.front() << flood.back();
    EXPECT_NE(ReadFile(receiver.errors).find("127.0.0.2 sent more than 3 packets in a second"), std::string::npos);
}

// Sends one packet on a connection of its own; whether it was answered.
bool Answered(const ReceiverProcess& receiver, const char* installed)
{
    // Every call opens a new connection, so a refusal that costs one connection cannot affect the
    // next try. Anything but a 1, such as the -1 of a closed connection, counts as not answered.
    Client client(receiver.port);
    client.Send(Packet(4, installed));
    return client.ReadByte() == 1;
}

TEST(ReportReceiverTest, AFullOutputRefusesPacketsUnansweredKeepsWholeLinesAndResumesAndReopens)
{
    // The file-size limit stands in for a full disk: the write fails the same
    // way, after writing what fits (part of a line).
    ReceiverProcess receiver({"--idle-seconds", "60"}, {"/usr/bin/prlimit", "--fsize=1500", "--"});
    ASSERT_NE(receiver.port, 0);
    int answered = 0;
    // The cap of 30 ends the loop if the limit never takes effect. The attempt that stops the loop
    // is itself a refused packet, so with the two tries below it makes the 3 that the resume
    // message counts.
    while (answered < 30 && Answered(receiver, "filling"))
        ++answered;
    ASSERT_LT(answered, 30) << "the output never filled";
    EXPECT_FALSE(Answered(receiver, "refused"));
    EXPECT_FALSE(Answered(receiver, "refused"));

    const std::string text = ReadFile(receiver.output);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n') << "no part of a line";
    EXPECT_EQ(JsonLines(receiver.output).size(), static_cast<size_t>(answered)) << "every answered packet, no other";
    const std::string notice = "cannot write the reports: File too large: packets are refused without an answer";
    const std::string errors = ReadFile(receiver.errors);
    EXPECT_NE(errors.find(notice), std::string::npos) << errors;
    EXPECT_EQ(errors.find(notice), errors.rfind(notice)) << "once a minute, not once a packet";

    // Room again: the next packet is written and answered.
    ASSERT_EQ(truncate(receiver.output.c_str(), 0), 0);
    EXPECT_TRUE(Answered(receiver, "after room"));
    EXPECT_EQ(LinesOf(receiver.output, "after room").size(), 1u);
    EXPECT_NE(ReadFile(receiver.errors).find("the reports are written again, after 3 packets refused"), std::string::npos)
        << ReadFile(receiver.errors);

    // Rotation: the file is moved away and SIGHUP opens the path anew.
    const std::string rotated = receiver.output + ".1";
    // A rename does not disturb an open file: until SIGHUP is handled, the receiver would go on
    // writing to the moved one.
    ASSERT_EQ(rename(receiver.output.c_str(), rotated.c_str()), 0);
    receiver.Signal(SIGHUP);
    // The path exists again only once the receiver has reopened it. A packet sent before that
    // could still land in the rotated file.
    ASSERT_TRUE(WaitFor([&] { return access(receiver.output.c_str(), F_OK) == 0; }));
    EXPECT_TRUE(Answered(receiver, "after rotation"));
    EXPECT_EQ(LinesOf(receiver.output, "after rotation").size(), 1u);
    // The one line is "after room", because the truncation had removed everything before it.
    EXPECT_EQ(JsonLines(rotated).size(), 1u) << "the rotated file keeps what it had";
}

}  // namespace
