#pragma once
// The open sockets by handle. Handle values count up in steps of four and
// are not reused, so a handle never names two sockets (a notification still
// queued for a closed socket cannot be taken for a newer one), and none is
// INVALID_SOCKET or 0, whatever descriptor numbers the system hands out.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/posix/internal/AsyncSocket.h"

namespace platform {

SOCKET AddSocket(int fd, SocketPhase phase);
std::shared_ptr<AsyncSocket> FindSocket(SOCKET handle);
std::shared_ptr<AsyncSocket> RemoveSocket(SOCKET handle);

// The sockets a thread's wait reported (by handle), on that thread.
void DeliverSocketEvents(const std::vector<uint64_t>& handles);

}  // namespace platform
