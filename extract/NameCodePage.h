#pragma once
// Entry names in the active code page, as the file calls take them, from the
// forms archives store: UTF-8 (ZIP entries marked so) and UTF-16 (7z items,
// which libarchive hands out as wide text). The conversion is the system's,
// whatever the C library's locale on the calling thread.
#include "common/ByteString.h"

// False when utf8 is not valid UTF-8 or holds a character the code page
// cannot hold (no best-fit mapping: a name is never changed into another).
bool Utf8NameToCodePage(const ByteString& utf8, ByteString& out);

// The same for a zero-terminated wide name.
bool WideNameToCodePage(const wchar_t* wide, ByteString& out);
