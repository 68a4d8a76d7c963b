#pragma once
// The Windows headers, in the order Windows Sockets needs them. The build
// defines WIN32_LEAN_AND_MEAN and NOMINMAX for every file.
#include <winsock2.h>
#include <windows.h>
