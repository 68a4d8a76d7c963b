#pragma once
// The program's arguments, its name first: on Windows split from the
// process's own command line by the Windows rules (the C run-time's argv may
// split differently), elsewhere as the C run-time passed them.
#include <string>
#include <vector>

namespace platform {

std::vector<std::string> ProgramArguments(int argc, char** argv);

}  // namespace platform
