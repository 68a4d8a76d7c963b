#pragma once
// The response header of an HTTP exchange: finds where the header ends in
// the bytes received so far and splits it into its start line and fields.
// Lenient and simple: each line is split at its first space, the start line
// the same way as the fields. Only the status and Content-Length are used.
#include <cstdint>
#include <utility>
#include <vector>

#include "common/ByteString.h"

class CHTTPHeader {
public:
    // One pair per header line that contains a space; the name is the line
    // up to its first space with every ":" removed, the value the rest.
    using Field = std::pair<ByteString, ByteString>;

    // The number of bytes through the end of the first CR LF CR LF within
    // the first length bytes, or 0 when there is none.
    static int32_t FindHeaderEnd(const char* data, int32_t length);

    // Parses exactly length bytes (normally FindHeaderEnd's result). Returns
    // 0 only when data is null.
    int Parse(const char* data, int32_t length);

    // The value of the first pair whose name equals name byte for byte
    // (case-sensitive; the start line is the first pair), or none.
    const ByteString* GetField(const char* name) const;

    std::vector<Field> fields;  // in line order; the start line is the first pair
    ByteString requestTarget;  // only for a request start line
    ByteString version;        // the start line's first word, for a status line
    ByteString statusText;     // everything after the start line's first space
    int32_t statusCode = 0;    // 0 until a status line with a code was parsed

private:
    void AddLine(const ByteString& line);
    void ReadStartLine();
};
