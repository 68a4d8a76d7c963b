/*
 * Checks the memory image of an error record and the 160-byte packet built around it. Records come
 * from MakeErrorRecord, go through BuildErrorReportPacket, and are compared byte by byte or handed
 * to the receiver's decoder, so the sending and receiving sides are held to one layout.
 */
#include "loader/ErrorRecord.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "PacketDecoder.h"

namespace {

TEST(ErrorRecordTest, CodeEightWithoutVersionsIsCodeBytesThenZeros)
{
    const ErrorRecord record = MakeErrorRecord(ErrorNoDownloader, "", "");
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&record);
    EXPECT_EQ(bytes[0], 0x08);
    EXPECT_EQ(bytes[1], 0x00);
    for (size_t i = 2; i < ErrorRecordSize; ++i)
        ASSERT_EQ(bytes[i], 0) << "offset " << i;
}

TEST(ErrorRecordTest, VersionsAreCutTo63BytesAndTerminated)
{
    // The version field holds 64 bytes: of the 100 characters 63 are kept, and index 63 holds the
    // terminator.
    const std::string longText(100, 'v');
    const ErrorRecord record = MakeErrorRecord(ErrorPackageInvalid, longText, "1.0.0.2");
    EXPECT_EQ(std::string(record.installedVersion), std::string(63, 'v'));
    EXPECT_EQ(record.installedVersion[63], '\0');
    EXPECT_EQ(std::string(record.manifestVersion), "1.0.0.2");
    for (size_t i = 7; i < ErrorVersionFieldSize; ++i)
        ASSERT_EQ(record.manifestVersion[i], '\0');
}

TEST(ErrorRecordTest, PacketLayoutByteForByte)
{
    // The two bytes of 0x0102 differ, so a swapped byte order would show at offsets 28 and 29.
    const ErrorRecord record = MakeErrorRecord(0x0102, "1.0.0.1", "1.0.0.2");
    unsigned char packet[ErrorReportPacketSize];
    BuildErrorReportPacket(record, 0x1234, packet);

    const unsigned char header[28] = {0x34, 0x12, 0, 0, 0, 0, 0, 0,  // identifier
                                      186, 0, 0, 0,                  // message type
                                      0x00, 0x01, 0, 0,              // 256
                                      0, 0, 0, 0, 0, 0, 0, 0,        // two zero words
                                      132, 0, 0, 0};                 // body length
    EXPECT_EQ(std::memcmp(packet, header, sizeof header), 0);
    EXPECT_EQ(std::memcmp(packet + 28, &record, ErrorRecordSize), 0);
    EXPECT_EQ(packet[28], 0x02);  // code, low byte first
    EXPECT_EQ(packet[29], 0x01);
    // The code takes 2 bytes and each version 64, so they end at 28 + 130 = 158; the last two of
    // the 132 body bytes stay zero.
    EXPECT_EQ(packet[158], 0);
    EXPECT_EQ(packet[159], 0);
}

TEST(ErrorRecordTest, ReportReceiverDecodesWhatTheUpdaterBuilds)
{
    const ErrorRecord record = MakeErrorRecord(ErrorPackageInvalid, "1.0.0.1", "1.0.0.2");
    unsigned char packet[ErrorReportPacketSize];
    BuildErrorReportPacket(record, 32767, packet);

    receiver::DecodedReport report;
    std::string error;
    ASSERT_TRUE(receiver::DecodeReportPacket(packet, sizeof packet, report, error)) << error;
    EXPECT_EQ(report.identifier, 32767);
    EXPECT_EQ(report.code, 7);
    EXPECT_EQ(report.installedVersion, "1.0.0.1");
    EXPECT_EQ(report.manifestVersion, "1.0.0.2");

    packet[8] = 187;  // a wrong message type is bad input, not a report
    EXPECT_FALSE(receiver::DecodeReportPacket(packet, sizeof packet, report, error));
    EXPECT_FALSE(receiver::DecodeReportPacket(packet, 159, report, error));
}

}  // namespace
