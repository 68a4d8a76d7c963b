// The run-time library's access test on the mapped host path; it goes
// through GetFileAttributesA on Windows, and keeps its limit on the path.
#include <unistd.h>

#include "platform/posix/Paths.h"
#include "platform/posix/internal/AnsiPathLimit.h"
#include "platform/win_file.h"

int _access(const char* path, int mode)
{
    if (!path || !platform::WithinAnsiLimit(path))
        return -1;
    int hostMode = F_OK;
    if (mode & 2)
        hostMode |= W_OK;
    if (mode & 4)
        hostMode |= R_OK;
    return access(platform::ToHostPath(path).c_str(), hostMode) == 0 ? 0 : -1;
}
