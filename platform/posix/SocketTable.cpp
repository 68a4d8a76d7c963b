/*
 * Maps the SOCKET handles given to callers to shared AsyncSocket objects and passes readiness
 * events on to them. One table, guarded by a mutex, serves the whole process. Lookups return a
 * shared_ptr, so a socket removed by one thread stays alive while another still uses it, and
 * OnReady runs without the table's lock.
 */
#include "platform/posix/internal/SocketTable.h"

#include <mutex>
#include <unordered_map>

namespace platform {
namespace {

class SocketTable {
public:
    SOCKET Add(int fd, SocketPhase phase)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        SOCKET handle = next_;
        // Handles run 0x104, 0x108, 0x10C and so on; a removed one is not put back into use, so a
        // late event cannot reach a newer socket.
        next_ += 4;
        sockets_.emplace(handle, std::make_shared<AsyncSocket>(handle, fd, phase));
        return handle;
    }

    std::shared_ptr<AsyncSocket> Find(SOCKET handle)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = sockets_.find(handle);
        return it == sockets_.end() ? nullptr : it->second;
    }

    std::shared_ptr<AsyncSocket> Remove(SOCKET handle)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = sockets_.find(handle);
        if (it == sockets_.end())
            return nullptr;
        // Taken out of the map first, so that the last reference is dropped by the caller and not
        // under the lock.
        std::shared_ptr<AsyncSocket> socket = std::move(it->second);
        sockets_.erase(it);
        return socket;
    }

private:
    std::mutex mutex_;
    std::unordered_map<SOCKET, std::shared_ptr<AsyncSocket>> sockets_;
    SOCKET next_ = 0x104;
};

// Never destroyed: sockets may still be closed while the process exits.
SocketTable& Table()
{
    static SocketTable* table = new SocketTable;
    return *table;
}

}  // namespace

SOCKET AddSocket(int fd, SocketPhase phase) { return Table().Add(fd, phase); }

std::shared_ptr<AsyncSocket> FindSocket(SOCKET handle) { return Table().Find(handle); }

std::shared_ptr<AsyncSocket> RemoveSocket(SOCKET handle) { return Table().Remove(handle); }

void DeliverSocketEvents(const std::vector<uint64_t>& handles)
{
    for (uint64_t handle : handles) {
        // A handle closed since its event was collected is skipped.
        if (std::shared_ptr<AsyncSocket> socket = FindSocket(SOCKET(handle)))
            socket->OnReady();
    }
}

}  // namespace platform
