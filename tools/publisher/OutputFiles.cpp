#include "OutputFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace publisher {

namespace {

std::string Failure(const std::string& what, const std::string& path)
{
    return "cannot " + what + " " + path + ": " + std::strerror(errno);
}

bool WriteAll(int fd, const std::string& content)
{
    size_t written = 0;
    while (written < content.size()) {
        const ssize_t result = write(fd, content.data() + written, content.size() - written);
        if (result < 0 && errno == EINTR)
            continue;
        if (result <= 0)
            return false;
        written += static_cast<size_t>(result);
    }
    return true;
}

// Writes the content into a new file beside path (created here, so no link
// is followed), on disk before it takes path's place.
std::string Replace(const std::string& path, const std::string& content)
{
    std::string temporary = path + ".new-XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0)
        return Failure("create a file beside", path);
    const bool written = WriteAll(fd, content) && fchmod(fd, 0644) == 0 && fsync(fd) == 0;
    const std::string failed = written ? "" : Failure("write", temporary);
    close(fd);
    if (!failed.empty() || rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string reason = failed.empty() ? Failure("rename a new file to", path) : failed;
        unlink(temporary.c_str());
        return reason;
    }
    return "";
}

}  // namespace

void OutputFiles::Write(const std::string& path, const std::string& content)
{
    outputs_.push_back({path, content, false});
}

void OutputFiles::Remove(const std::string& path) { outputs_.push_back({path, "", true}); }

std::string OutputFiles::Check() const
{
    for (const Output& output : outputs_) {
        struct stat status {};
        if (lstat(output.path.c_str(), &status) == 0) {
            if (output.remove && !S_ISDIR(status.st_mode))
                continue;  // removing a link removes the link itself
            if (S_ISLNK(status.st_mode))
                return output.path + " is a symbolic link; the publisher never writes through one: remove it, or "
                                     "name the file it points to";
            if (!S_ISREG(status.st_mode))
                return output.path + " exists and is not a plain file";
        } else if (output.remove) {
            continue;
        }
        const std::filesystem::path folder = std::filesystem::path(output.path).parent_path();
        const std::string where = folder.empty() ? "." : folder.string();
        if (access(where.c_str(), W_OK | X_OK) != 0)
            return Failure("write into the folder", where);
    }
    return "";
}

std::string OutputFiles::Commit() const
{
    for (const Output& output : outputs_) {
        if (output.remove) {
            if (unlink(output.path.c_str()) != 0 && errno != ENOENT)
                return Failure("remove", output.path);
            continue;
        }
        const std::string failed = Replace(output.path, output.content);
        if (!failed.empty())
            return failed;
    }
    return "";
}

}  // namespace publisher
