/*
 * Ignores argc and argv and splits the process's own command line text into arguments instead.
 */
#include "platform/internal/ProgramArguments.h"

#include "platform/internal/CommandLine.h"
#include "platform/win32/WindowsApi.h"

namespace platform {

std::vector<std::string> ProgramArguments(int /*argc*/, char** /*argv*/)
{
    return SplitCommandLine(GetCommandLineA());
}

}  // namespace platform
