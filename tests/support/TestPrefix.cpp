#include "tests/support/TestPrefix.h"

#include <cstdlib>
#include <utility>

#include "tests/support/TestPaths.h"

namespace testsupport {

ScopedPrefix::ScopedPrefix(const std::string& label) : path_(MakeTempDir(label)) { Enter(); }

ScopedPrefix::ScopedPrefix(Existing folder) : path_(std::move(folder.path)) { Enter(); }

void ScopedPrefix::Enter()
{
    if (const char* previous = std::getenv("QLUPDATER_PREFIX")) {
        previous_ = previous;
        hadPrevious_ = true;
    }
    setenv("QLUPDATER_PREFIX", path_.c_str(), 1);
}

ScopedPrefix::~ScopedPrefix()
{
    if (hadPrevious_)
        setenv("QLUPDATER_PREFIX", previous_.c_str(), 1);
    else
        unsetenv("QLUPDATER_PREFIX");
}

std::string ScopedPrefix::Drive(char letter) const
{
    return path_ + "/drive_" + letter;
}

std::string DemoDownloaderProgram()
{
    return BinaryDir() + "/tools/demo_downloader/demo_downloader";
}

std::string StampVersionProgram()
{
    return BinaryDir() + "/tools/stamp_version/stamp_version";
}

}  // namespace testsupport
