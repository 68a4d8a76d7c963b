#pragma once
// The registry: the real API on Windows, the POSIX layer's elsewhere.
#if defined(_WIN32)
#include "platform/win32/WindowsApi.h"
#else
#include "platform/posix/win_registry.h"
#endif
