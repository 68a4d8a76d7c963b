#include "tests/support/TestPaths.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace testsupport {

std::string SourceDir() { return QL_SOURCE_DIR; }
std::string BinaryDir() { return QL_BINARY_DIR; }

std::string MakeTempDir(const std::string& label)
{
    static std::atomic<int> counter{0};
    std::filesystem::path dir = std::filesystem::path(BinaryDir()) / "test-tmp" /
        (label + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

}  // namespace testsupport
