#pragma once
// While an object of this class lives, libarchive hands out the wide names of
// 7z items (archive_entry_pathname_w) whole, on the calling thread only,
// whatever the C library's locale of the process. Other threads keep their
// locale.
#if defined(_WIN32)
#include "platform/win32/ThreadCodePageLocale.h"
#else
#include "platform/posix/ThreadCodePageLocale.h"
#endif
