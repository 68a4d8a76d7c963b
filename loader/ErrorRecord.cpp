/*
 * Builds an error report in two steps: a record holding a code and two bounded version texts, then
 * a packet with those values at fixed offsets. Both buffers are zeroed first, which supplies text
 * terminators and unused bytes.
 */
#include "loader/ErrorRecord.h"

#include <cstring>

namespace {

constexpr uint32_t PacketMessageType = 186;
constexpr uint32_t PacketHeaderValue = 256;
constexpr uint32_t PacketBodyLength = 132;  // the bytes from offset 28 to the end
// Offset and body length must change together: 28 + 132 = 160 bytes for the whole packet.
constexpr size_t PacketBodyOffset = 28;

void CopyVersion(char (&field)[ErrorVersionFieldSize], const ByteString& text)
{
    // Longer text is cut to leave the last byte alone; no terminator is written, so the field must
    // already be zeroed.
    const size_t length = text.size() < ErrorVersionFieldSize - 1 ? text.size()
                                                                  : ErrorVersionFieldSize - 1;
    std::memcpy(field, text.data(), length);
}

// Gives the same bytes on any host: 186 in 4 bytes becomes BA 00 00 00. At most 8 bytes may be
// asked for.
void PutLittleEndian(unsigned char* out, uint64_t value, size_t bytes)
{
    for (size_t i = 0; i < bytes; ++i)
        out[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

ErrorRecord MakeErrorRecord(uint16_t code, const ByteString& installedVersion,
                            const ByteString& manifestVersion)
{
    ErrorRecord record;
    std::memset(&record, 0, sizeof record);
    record.code = code;
    CopyVersion(record.installedVersion, installedVersion);
    CopyVersion(record.manifestVersion, manifestVersion);
    return record;
}

void BuildErrorReportPacket(const ErrorRecord& record, int64_t identifier,
                            unsigned char (&packet)[ErrorReportPacketSize])
{
    std::memset(packet, 0, sizeof packet);
    PutLittleEndian(packet + 0, static_cast<uint64_t>(identifier), 8);
    PutLittleEndian(packet + 8, PacketMessageType, 4);
    PutLittleEndian(packet + 12, PacketHeaderValue, 4);
    // Bytes 16 to 23 are skipped and stay zero.
    PutLittleEndian(packet + 24, PacketBodyLength, 4);
    unsigned char* body = packet + PacketBodyOffset;
    PutLittleEndian(body, record.code, 2);
    std::memcpy(body + 2, record.installedVersion, ErrorVersionFieldSize);
    std::memcpy(body + 2 + ErrorVersionFieldSize, record.manifestVersion, ErrorVersionFieldSize);
}
