#pragma once
#include <cstdint>

#include "platform/win_kernel.h"

// Writes length bytes in pieces of at most 16 MiB, going on after partial
// writes, until all are written or a write fails; returns the bytes written.
int64_t WriteAll(HANDLE file, const char* buffer, int64_t length);
