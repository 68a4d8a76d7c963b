#pragma once
// Settings of the build that the end-to-end tests read. They are compiled
// into BuildSettings.cpp alone, so a build that differs only in them (a key
// build, a build that knows a Windows build folder) compiles only that file
// again.
#include <string>

namespace e2e {

// The private key the releases are signed with, in a build with a release
// key compiled in; empty in a build without, whose releases are unsigned.
std::string SigningKey();

// The Windows build folder whose programs the Wine runs start; empty when
// none was named.
std::string WindowsBuildDir();
// The 32-bit Windows build folder, whose programs are read but not run;
// empty when none was named.
std::string WindowsI686BuildDir();

}  // namespace e2e
