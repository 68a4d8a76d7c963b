/*
 * Puts a version block into an ELF executable by writing it to a file beside the executable and
 * letting objcopy swap the section in place. StampElf runs the two steps in order and turns a
 * failure of either into the error text.
 */
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>

#include "Stampers.h"
#include "platform/posix/internal/ExecutableVersion.h"

extern char** environ;

namespace stamp {

namespace {

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out.flush());
}

// Returns objcopy's exit code, or -1 if it could not be started or did not exit normally.
int RunObjcopy(const std::string& executable, const std::string& blockFile)
{
    const std::string section = platform::kVersionSectionName;
    // The old section is removed first, so stamping twice does not leave two sections of the same
    // name.
    std::vector<std::string> arguments = {
        "objcopy", "--remove-section", section, "--add-section", section + "=" + blockFile,
        "--set-section-flags", section + "=noload,readonly", executable};
    // These pointers lead into the strings of arguments, which must stay unchanged until the
    // spawn.
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "objcopy", nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    pid_t waited;
    // A signal can interrupt the wait; without the retry the child's result would be lost.
    do {
        waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    return waited == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

bool StampElf(const std::string& path, const std::vector<uint8_t>& block, std::string& error)
{
    const std::string blockFile = path + ".version-block";
    if (!WriteFile(blockFile, block)) {
        error = "cannot write " + blockFile;
        return false;
    }
    const int result = RunObjcopy(path, blockFile);
    // The block file goes away whether or not objcopy succeeded.
    std::remove(blockFile.c_str());
    if (result != 0)
        error = "objcopy failed on " + path;
    return result == 0;
}

}  // namespace stamp
