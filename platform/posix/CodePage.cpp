// The active code page of the POSIX layer: UTF-8.
#include "platform/win_kernel.h"

BOOL WINAPI IsDBCSLeadByte(BYTE) { return FALSE; }
