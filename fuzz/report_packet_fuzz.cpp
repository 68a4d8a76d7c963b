// Feeds arbitrary bytes to the report receiver's decoder the way its server
// does: cut into 160-byte packets, with a short packet at the end. Every
// outcome must become one JSON line that reads back.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "PacketDecoder.h"

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

nlohmann::json ReadLine(const std::string& line)
{
    Check(line.find('\n') == std::string::npos);
    nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
    Check(!parsed.is_discarded() && parsed.is_object());
    return parsed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (size_t offset = 0; offset < size; offset += receiver::PacketSize) {
        const size_t length = std::min(receiver::PacketSize, size - offset);
        receiver::DecodedReport report;
        std::string error;
        if (receiver::DecodeReportPacket(data + offset, length, report, error)) {
            Check(length == receiver::PacketSize && error.empty());
            Check(report.identifier >= 0 && report.identifier <= 32767);
            Check(report.installedVersion.size() < 64 && report.manifestVersion.size() < 64);
            const nlohmann::json line =
                ReadLine(receiver::ToJsonLine(report, "127.0.0.1:1", "2026-12-14T09:14:03.123Z"));
            Check(line.at("code") == report.code && line.at("identifier") == report.identifier);
        } else {
            Check(!error.empty());
            ReadLine(receiver::ErrorJsonLine("127.0.0.1:1", error, "2026-12-14T09:14:03.123Z"));
        }
    }
    return 0;
}
