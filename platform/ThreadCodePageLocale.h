#pragma once
// While an object of this class lives, library text conversions that follow
// the C library's locale (libarchive's item names, for one) give text in the
// active code page, on the calling thread only. Other threads keep their
// locale.
#if defined(_WIN32)
#include "platform/win32/ThreadCodePageLocale.h"
#else
#include "platform/posix/ThreadCodePageLocale.h"
#endif
