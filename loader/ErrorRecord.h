#pragma once
// The error record (130 bytes) and the report packet (160 bytes) sent to the
// report server. Both are plain little-endian byte layouts.
#include <cstddef>
#include <cstdint>

#include "common/ByteString.h"

constexpr size_t ErrorRecordSize = 130;
constexpr size_t ErrorReportPacketSize = 160;
constexpr size_t ErrorVersionFieldSize = 64;

// Failure codes carried in a record.
enum ErrorCode : uint16_t {
    ErrorManifestConnectTimeout = 1,
    ErrorManifestFailed = 2,
    ErrorManifestRefused = 3,
    ErrorPackageFailed = 4,
    ErrorPackageConnectTimeout = 5,
    ErrorPackageRefused = 6,
    ErrorPackageInvalid = 7,
    ErrorNoDownloader = 8,
    ErrorInstallFailed = 9,  // a validated package could not be installed
};

#pragma pack(push, 1)
struct ErrorRecord {
    uint16_t code;                                 // offset 0, little-endian
    char installedVersion[ErrorVersionFieldSize];  // offset 2, NUL-terminated, rest zero
    char manifestVersion[ErrorVersionFieldSize];   // offset 66, NUL-terminated, rest zero
};
#pragma pack(pop)
static_assert(sizeof(ErrorRecord) == ErrorRecordSize, "the record is 130 bytes on the wire");

// A zeroed record with code and both version texts, each cut to 63 bytes.
ErrorRecord MakeErrorRecord(uint16_t code, const ByteString& installedVersion,
                            const ByteString& manifestVersion);

// Writes the 160-byte packet for record with the given identifier into packet.
void BuildErrorReportPacket(const ErrorRecord& record, int64_t identifier,
                            unsigned char (&packet)[ErrorReportPacketSize]);
