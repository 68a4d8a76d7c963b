#pragma once
// Where the tests find the source tree, the build tree and built programs,
// as paths the test program can open (HostSystem.h: BuildMachinePath).
#include <string>

namespace testsupport {

std::string SourceDir();
std::string BinaryDir();
// A fresh empty folder, unique to this test process: below the build tree
// on Linux, below the user's temporary folder on Windows.
std::string MakeTempDir(const std::string& label);

}  // namespace testsupport
