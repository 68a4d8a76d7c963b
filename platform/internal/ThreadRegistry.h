#pragma once
// Thread identities. Every thread gets a unique non-zero 32-bit id the first
// time it asks for one; a thread started by CreateThread gets it before it
// runs, so that its creator can post to it at once. An id stays live until
// its thread ends; ids are never handed out twice while live.
#include "platform/win_types.h"

namespace platform {

// The calling thread's id, assigned on first use.
DWORD CurrentThreadId();

// An id for a thread about to be started: live from now on. The new thread
// takes it with AdoptThreadId; if the thread cannot be started, the creator
// gives it back with ForgetThreadId.
DWORD ReserveThreadId();
void AdoptThreadId(DWORD id);
void ForgetThreadId(DWORD id);

// True while the thread with this id has not ended.
bool IsLiveThread(DWORD id);

}  // namespace platform
