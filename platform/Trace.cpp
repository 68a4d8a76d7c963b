/*
 * Writes trace lines to the error stream when QL_TRACE_TO_STDERR is defined and otherwise drops
 * them, and formats printf-style text of any length.
 */
#include "platform/trace.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

void TraceLine(const ByteString& line)
{
#ifdef QL_TRACE_TO_STDERR
    std::fprintf(stderr, "%s\n", line.c_str());
#else
    (void)line;
#endif
}

ByteString FormatText(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // The measuring pass uses up its list, so it gets the copy. A failed or empty format gives an
    // empty string.
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    ByteString result;
    if (length > 0) {
        std::vector<char> buffer(static_cast<size_t>(length) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
        result.assign(buffer.data(), static_cast<size_t>(length));
    }
    va_end(args);
    return result;
}
