#pragma once
// Decodes one 160-byte report packet into a readable JSON line.
#include <cstddef>
#include <cstdint>
#include <string>

namespace receiver {

constexpr size_t PacketSize = 160;

struct DecodedReport {
    int64_t identifier = 0;
    uint32_t type = 0;
    uint16_t code = 0;
    std::string installedVersion;
    std::string manifestVersion;
};

// Checks the fixed header values and the record inside; on failure returns
// false and says what is wrong in error.
bool DecodeReportPacket(const unsigned char* data, size_t size, DecodedReport& report,
                        std::string& error);

// One JSON object on one line (no newline): identifier, type, code, installed,
// manifest, the peer that sent it ("address:port") and the time it was
// received (UTC text, see ReportTime.h). The
// line is printable ASCII: whatever bytes a version field holds, a terminal
// that shows the file sees no control character.
std::string ToJsonLine(const DecodedReport& report, const std::string& peer, const std::string& time);
// A JSON line describing bad input from a peer, with the time it was refused.
std::string ErrorJsonLine(const std::string& peer, const std::string& error, const std::string& time);

}  // namespace receiver
