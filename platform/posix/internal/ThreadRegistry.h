#pragma once
// Thread identities and message queues. Every thread gets a unique non-zero
// 32-bit id the first time it asks for one; a thread started by CreateThread
// gets it before it runs, so that its creator can post to it at once. An id
// stays live until its thread ends; ids are never handed out twice while
// live. A thread's queue is made when the thread itself first needs one (its
// first message, window or timer call); until then posts to it fail, as on
// Windows. When a thread ends, its queue and its windows go with it.
#include <memory>

#include "platform/win_types.h"

namespace platform {

class ThreadQueue;

// The calling thread's id, assigned on first use.
DWORD CurrentThreadId();

// An id for a thread about to be started: live from now on. The new thread
// takes it with AdoptThreadId; if the thread cannot be started, the creator
// gives it back with ForgetThreadId.
DWORD ReserveThreadId();
void AdoptThreadId(DWORD id);
void ForgetThreadId(DWORD id);
// The calling thread is about to end: its id, queue and windows go now
// rather than when the thread's storage is torn down.
void EndCurrentThread();

// The queue of a live thread that has made one; null otherwise.
std::shared_ptr<ThreadQueue> QueueOfThread(DWORD id);
// The calling thread's queue, made if needed; null when it cannot be made.
std::shared_ptr<ThreadQueue> CurrentQueue();

}  // namespace platform
