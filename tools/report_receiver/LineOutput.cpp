/*
 * Collects lines in memory and writes them to a descriptor together, cutting a regular file back
 * if it runs out of room midway. Callers Add lines and then Flush; Finish belongs before
 * destruction, because the destructor writes nothing. Reopen moves on to a new file at the same
 * path. Syncs made by Flush are spaced by SyncInterval, with unsynced_ telling whether written
 * data still waits for one.
 */
#include "LineOutput.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace receiver {

namespace {

constexpr auto SyncInterval = std::chrono::seconds(1);

bool IsRegularFile(int fd)
{
    struct stat status {};
    return fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

// The disk, a quota or the file-size limit takes no more: a state that
// passes, unlike a failing device.
bool IsOutOfRoom(int error)
{
    return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

}  // namespace

// ownsFd_ reads path_ after the move, so path_ has to be declared ahead of it in the class. With
// an empty path the descriptor stays the caller's and is not closed here.
LineOutput::LineOutput(int fd, std::string path)
    : fd_(fd), path_(std::move(path)), ownsFd_(!path_.empty()), syncable_(IsRegularFile(fd)),
      lastSync_(std::chrono::steady_clock::now())
{
}

LineOutput::~LineOutput()
{
    if (ownsFd_)
        close(fd_);
}

void LineOutput::Add(const std::string& line)
{
    pending_ += line;
    pending_ += '\n';
}

LineOutput::Result LineOutput::Flush(std::string& error)
{
    const Result written = WriteAll(error);
    if (written != Result::Written)
        return written;
    if (unsynced_ && std::chrono::steady_clock::now() - lastSync_ >= SyncInterval && !Sync(error))
        return Result::Failed;
    return Result::Written;
}

// Syncs without waiting for the interval, and counts a lack of room as failure.
bool LineOutput::Finish(std::string& error)
{
    return WriteAll(error) == Result::Written && (!unsynced_ || Sync(error));
}

bool LineOutput::Reopen(std::string& error)
{
    if (path_.empty())
        return true;
    // Opened before the old file is closed, so a failure here leaves the old one in use. Lines
    // still pending go to the new file.
    const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot open " + path_ + " again: " + std::strerror(errno) + "; writing on to the file open before";
        return false;
    }
    // A failed sync concerns the old file only: the switch goes ahead and the result is false.
    const bool synced = !unsynced_ || Sync(error);
    if (ownsFd_)
        close(fd_);
    fd_ = fd;
    ownsFd_ = true;
    syncable_ = IsRegularFile(fd);
    return synced;
}

// A pipe to a log collector may take the lines in parts, or not at once
// when it was opened non-blocking: the receiver then waits for it.
LineOutput::Result LineOutput::WriteAll(std::string& error)
{
    // One writer appends: where the file ends now is where this flush began.
    struct stat before {};
    const bool undoable = syncable_ && fstat(fd_, &before) == 0;
    size_t written = 0;
    while (written < pending_.size()) {
        const ssize_t n = write(fd_, pending_.data() + written, pending_.size() - written);
        if (n > 0) {
            written += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd writable{fd_, POLLOUT, 0};
            // The result is not needed, as the loop simply tries the write again.
            poll(&writable, 1, -1);
        } else if (n == 0 || errno != EINTR) {
            const int failure = n == 0 ? ENOSPC : errno;
            error = std::string("cannot write the reports: ") + std::strerror(failure);
            // The lines are dropped, not kept for a later flush.
            pending_.clear();
            if (!IsOutOfRoom(failure) || !undoable)
                return Result::Failed;
            // Undoes the whole flush: if the file had 1000 bytes and 300 of 500 were added, it
            // goes back to 1000.
            if (written > 0 && ftruncate(fd_, before.st_size) != 0) {
                error += std::string(", and cannot cut off the part of a line written: ") + std::strerror(errno);
                return Result::Failed;
            }
            return Result::NoRoom;
        }
    }
    unsynced_ = unsynced_ || (syncable_ && written > 0);
    pending_.clear();
    return Result::Written;
}

bool LineOutput::Sync(std::string& error)
{
    // Time and flag are set before the attempt, so a failed sync is not repeated until more has
    // been written.
    lastSync_ = std::chrono::steady_clock::now();
    unsynced_ = false;
    if (fdatasync(fd_) != 0) {
        error = std::string("cannot sync the reports to disk: ") + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace receiver
