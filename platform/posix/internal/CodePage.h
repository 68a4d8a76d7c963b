#pragma once
// The POSIX layer's active code page (see GetACP in win_kernel.h).
#include "platform/posix/win_types.h"

namespace platform {

// The code page a QLUPDATER_CODEPAGE text names: one of the supported code
// pages, 65001 for anything else.
UINT CodePageNamed(const char* text);

// Makes codePage the active one (65001 for one that is not supported) and
// returns the one before: for tests, which try several code pages in one
// process. A program takes QLUPDATER_CODEPAGE's at its first use.
UINT SetActiveCodePage(UINT codePage);

}  // namespace platform
