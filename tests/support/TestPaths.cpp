#include "tests/support/TestPaths.h"

#include <atomic>
#include <filesystem>

#include "tests/support/HostSystem.h"

namespace testsupport {

std::string SourceDir() { return BuildMachinePath(QL_SOURCE_DIR); }
std::string BinaryDir() { return BuildMachinePath(QL_BINARY_DIR); }

std::string MakeTempDir(const std::string& label)
{
    static std::atomic<int> counter{0};
    std::filesystem::path dir = std::filesystem::path(TempRoot(BinaryDir())) /
        (label + "-" + std::to_string(ProcessId()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

}  // namespace testsupport
