#pragma once
// The Windows-style API the system is written against. On Windows this header
// would be replaced by the platform's own headers; here platform/ implements
// the same functions, types and constants on POSIX.
#include "platform/win_types.h"
#include "platform/win_kernel.h"
#include "platform/win_user.h"
#include "platform/win_file.h"
#include "platform/win_registry.h"
#include "platform/win_version.h"
#include "platform/win_sock.h"
#include "platform/trace.h"
