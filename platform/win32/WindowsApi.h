#pragma once
// The Windows headers, in the order Windows Sockets needs them. The build
// defines WIN32_LEAN_AND_MEAN and NOMINMAX for every file.
#include <winsock2.h>
#include <windows.h>
// The run-time library calls the system uses beside the API: _access and
// _beginthreadex.
#include <io.h>
#include <process.h>
