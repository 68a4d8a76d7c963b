#pragma once
// Where the tests find the source tree, the build tree and built programs.
#include <string>

namespace testsupport {

std::string SourceDir();
std::string BinaryDir();
// A fresh empty folder below the build tree, unique to this test process.
std::string MakeTempDir(const std::string& label);

}  // namespace testsupport
