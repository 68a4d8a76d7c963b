/*
 * Copies argv[0] through argv[argc - 1] into strings, leaving out the terminating null pointer.
 */
#include "platform/internal/ProgramArguments.h"

namespace platform {

std::vector<std::string> ProgramArguments(int argc, char** argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

}  // namespace platform
