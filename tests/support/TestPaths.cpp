/*
 * Maps the build's source and binary folders to paths usable on this machine, and makes temporary
 * folders named by label, process number and a counter.
 */
#include "tests/support/TestPaths.h"

#include <atomic>
#include <filesystem>

#include "tests/support/HostSystem.h"

namespace testsupport {

std::string SourceDir() { return BuildMachinePath(QL_SOURCE_DIR); }
std::string BinaryDir() { return BuildMachinePath(QL_BINARY_DIR); }

namespace {

namespace fs = std::filesystem;

// Removes what an earlier process of the same number left, read-only files
// included (Windows deletes no read-only file).
void RemoveLeftovers(const fs::path& dir)
{
    std::error_code error, ignored;
    // A missing folder sets error and skips the loop. Links are not followed, so their targets
    // keep their permissions.
    for (fs::recursive_directory_iterator item(dir, error), end; !error && item != end; item.increment(error))
        fs::permissions(item->path(), fs::perms::owner_write, fs::perm_options::add | fs::perm_options::nofollow,
                        ignored);
    fs::remove_all(dir, ignored);
}

}  // namespace

std::string MakeTempDir(const std::string& label)
{
    // Atomic, so threads get distinct numbers: label "a" in process 42 gives "a-42-0", then
    // "a-42-1".
    static std::atomic<int> counter{0};
    const fs::path dir = fs::path(TempRoot(BinaryDir())) /
                         (label + "-" + std::to_string(ProcessId()) + "-" + std::to_string(counter++));
    RemoveLeftovers(dir);
    fs::create_directories(dir);
    return dir.string();
}

}  // namespace testsupport
