#pragma once
// Trace lines are composed by the system and discarded; a build option sends
// them to standard error for debugging.
#include "common/ByteString.h"

void TraceLine(const ByteString& line);
// printf-style composition of a trace line.
ByteString FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
