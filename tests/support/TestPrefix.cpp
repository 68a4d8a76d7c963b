/*
 * Pairs a folder with an IsolatedMachine built on it for the object's lifetime, and derives drive
 * and program paths from folder names.
 */
#include "tests/support/TestPrefix.h"

#include <cctype>
#include <utility>

#include "tests/support/HostSystem.h"
#include "tests/support/TestPaths.h"

namespace testsupport {

// path_ is declared before machine_, so it is ready when the machine is built from it.
ScopedPrefix::ScopedPrefix(const std::string& label)
    : path_(MakeTempDir(label)), machine_(std::make_unique<IsolatedMachine>(path_))
{
}

ScopedPrefix::ScopedPrefix(Existing folder)
    : path_(std::move(folder.path)), machine_(std::make_unique<IsolatedMachine>(path_))
{
}

// Defined here because the header only forward-declares IsolatedMachine, and unique_ptr needs the
// full type to delete it.
ScopedPrefix::~ScopedPrefix() = default;

std::string ScopedPrefix::Drive(char letter) const
{
    // The cast matters because tolower is undefined for negative char values.
    return path_ + "/drive_" + static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
}

std::string ScopedPrefix::DrivePath(char letter, const std::string& relative) const
{
    return PathOnDrive(letter, Drive(letter), relative);
}

std::string DemoDownloaderProgram()
{
    return BinaryDir() + "/tools/demo_downloader/demo_downloader" QL_EXECUTABLE_SUFFIX;
}

std::string StampVersionProgram()
{
    return BinaryDir() + "/tools/stamp_version/stamp_version";
}

}  // namespace testsupport
