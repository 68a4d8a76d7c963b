#pragma once
// Faults that a misbehaving HTTP server applies to a response, as scripts
// for ScriptedHttpServer. Used by tools/misbehaving_server.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ScriptedHttpServer.h"

namespace testsupport {

enum class HttpFault {
    None,         // a correct 200 response
    Refuse,       // connects are refused (server-wide); as a response, a RST
    StallHeader,  // part of the header, then silence
    StallBody,    // the header and part of the body, then silence
    CloseAt,      // the first bytes of the response, then a FIN
    ResetAt,      // the first bytes of the response, then a RST
    WrongLength,  // the body under a Content-Length that is not its size
    HugeLength,   // the body under a Content-Length far beyond it
    BadStatus,    // the body under a status other than 200
    Trickle,      // the whole response, one byte at a time, slowly
};

struct HttpFaultOptions {
    HttpFault fault = HttpFault::None;
    // Byte count for StallHeader (of the header), StallBody (of the body),
    // CloseAt and ResetAt (of the whole response). Default: half.
    std::optional<size_t> at;
    // The announced length for WrongLength (default: the size plus one) and
    // HugeLength (default: 99999999999).
    std::optional<int64_t> length;
    std::string status = "500 Internal Server Error";  // for BadStatus
    std::chrono::milliseconds interval{100};         // for Trickle
    // After WrongLength, HugeLength and BadStatus: keep the connection open
    // (until the client closes it) instead of closing it.
    bool hold = false;
};

// The fault's name as given on a command line ("none", "refuse",
// "stall-header", "stall-body", "close-at", "reset-at", "wrong-length",
// "huge-length", "bad-status", "trickle"), or none.
std::optional<HttpFault> HttpFaultNamed(const std::string& name);
std::vector<std::string> HttpFaultNames();

// The script that answers a request for body with the fault applied.
HttpScript FaultyResponse(const HttpFaultOptions& options, const std::string& body);

}  // namespace testsupport
