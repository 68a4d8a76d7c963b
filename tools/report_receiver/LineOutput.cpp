/*
 * Gathers lines in one buffer and writes them to the descriptor together. WriteAll empties the
 * buffer and marks what went to a regular file as unsynced. Flush then syncs once the interval has
 * passed, while Finish syncs without waiting for it.
 */
#include "LineOutput.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace receiver {

namespace {
constexpr auto SyncInterval = std::chrono::seconds(1);
}  // namespace

LineOutput::LineOutput(int fd) : fd_(fd), lastSync_(std::chrono::steady_clock::now())
{
    struct stat status {};
    // fdatasync refuses a pipe or a terminal, so such output, or one that fstat fails on, is never
    // marked as unsynced.
    syncable_ = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

void LineOutput::Add(const std::string& line)
{
    pending_ += line;
    pending_ += '\n';
}

bool LineOutput::Flush(std::string& error)
{
    if (!WriteAll(error))
        return false;
    // Checked even when this call wrote nothing: lines written 0.4 s after a sync reach the disk
    // in the first later call that finds the second over.
    if (unsynced_ && std::chrono::steady_clock::now() - lastSync_ >= SyncInterval)
        return Sync(error);
    return true;
}

bool LineOutput::Finish(std::string& error)
{
    return WriteAll(error) && (!unsynced_ || Sync(error));
}

// A pipe to a log collector may take the lines in parts, or not at once
// when it was opened non-blocking: the receiver then waits for it.
bool LineOutput::WriteAll(std::string& error)
{
    size_t written = 0;
    while (written < pending_.size()) {
        const ssize_t n = write(fd_, pending_.data() + written, pending_.size() - written);
        if (n > 0) {
            written += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd writable{fd_, POLLOUT, 0};
            // Waits without a limit; the result is not needed, as the loop just tries the write
            // again.
            poll(&writable, 1, -1);
        } else if (n == 0 || errno != EINTR) {
            error = std::string("cannot write the reports: ") +
                    (n == 0 ? "the output takes no more bytes" : std::strerror(errno));
            return false;
        }
    }
    unsynced_ = unsynced_ || (syncable_ && written > 0);
    pending_.clear();
    return true;
}

bool LineOutput::Sync(std::string& error)
{
    lastSync_ = std::chrono::steady_clock::now();
    unsynced_ = false;
    if (fdatasync(fd_) != 0) {
        error = std::string("cannot sync the reports to disk: ") + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace receiver
