/*
 * Turns one raw packet into a DecodedReport, and a report or a refusal into one line of JSON.
 * DecodeReportPacket checks the size before anything else, so the fixed offsets after it stay
 * inside the data; the header, the trailing bytes and the two texts follow, and the first mismatch
 * ends the decoding with its message. Nothing is kept between calls.
 */
#include "PacketDecoder.h"

#include <cstring>
#include <nlohmann/json.hpp>

namespace receiver {

namespace {

constexpr uint32_t ExpectedType = 186;
constexpr uint32_t ExpectedSecondWord = 256;
constexpr uint32_t ExpectedBodyLength = 132;
constexpr size_t BodyOffset = 28;
constexpr size_t VersionFieldSize = 64;

// Byte i lands at bit 8 * i whatever the host's byte order: BA 00 00 00 gives 186. The cast comes
// before the shift because a promoted int could not be shifted by 32 or more; bytes may be 8 at
// most.
uint64_t LittleEndian(const unsigned char* p, size_t bytes)
{
    uint64_t value = 0;
    for (size_t i = 0; i < bytes; ++i)
        value |= static_cast<uint64_t>(p[i]) << (8 * i);
    return value;
}

// A version field holds a NUL-terminated text; everything after the NUL is zero.
bool ReadVersionField(const unsigned char* field, std::string& text)
{
    // 64 bytes without a NUL are refused, so a text has at most 63 bytes; an empty one is
    // accepted.
    const void* nul = std::memchr(field, 0, VersionFieldSize);
    if (!nul)
        return false;
    const size_t length = static_cast<size_t>(static_cast<const unsigned char*>(nul) - field);
    for (size_t i = length; i < VersionFieldSize; ++i)
        if (field[i] != 0)
            return false;
    text.assign(reinterpret_cast<const char*>(field), length);
    return true;
}

}  // namespace

bool DecodeReportPacket(const unsigned char* data, size_t size, DecodedReport& report,
                        std::string& error)
{
    if (size != PacketSize) {
        error = "packet of " + std::to_string(size) + " bytes, expected 160";
        return false;
    }
    // Read unsigned, so a value with the top bit set fails the range check instead of turning
    // negative.
    const uint64_t identifier = LittleEndian(data, 8);
    if (identifier > 32767) {
        error = "identifier out of range";
        return false;
    }
    // Fields are filled as the checks go on: after a failure, report may be partly set.
    report.identifier = static_cast<int64_t>(identifier);
    report.type = static_cast<uint32_t>(LittleEndian(data + 8, 4));
    if (report.type != ExpectedType || LittleEndian(data + 12, 4) != ExpectedSecondWord ||
        LittleEndian(data + 16, 4) != 0 || LittleEndian(data + 20, 4) != 0) {
        error = "unexpected header values";
        return false;
    }
    if (LittleEndian(data + 24, 4) != ExpectedBodyLength) {
        error = "body length is not 132";
        return false;
    }
    // The body's code and two version fields end at 28 + 2 + 64 + 64 = 158; these two bytes
    // complete its 132.
    if (data[158] != 0 || data[159] != 0) {
        error = "trailing bytes are not zero";
        return false;
    }
    const unsigned char* body = data + BodyOffset;
    report.code = static_cast<uint16_t>(LittleEndian(body, 2));
    if (!ReadVersionField(body + 2, report.installedVersion) ||
        !ReadVersionField(body + 2 + VersionFieldSize, report.manifestVersion)) {
        error = "version field is not a terminated text";
        return false;
    }
    return true;
}

std::string ToJsonLine(const DecodedReport& report, const std::string& peer, const std::string& time)
{
    nlohmann::json line = {{"identifier", report.identifier},
                           {"type", report.type},
                           {"code", report.code},
                           {"installed", report.installedVersion},
                           {"manifest", report.manifestVersion},
                           {"peer", peer},
                           {"time", time}};
    // Invalid UTF-8 becomes a replacement character; the default handler would throw. The library
    // sorts the keys by name, so the order above is not the order written.
    return line.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

std::string ErrorJsonLine(const std::string& peer, const std::string& error, const std::string& time)
{
    nlohmann::json line = {{"error", error}, {"peer", peer}, {"time", time}};
    return line.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

}  // namespace receiver
