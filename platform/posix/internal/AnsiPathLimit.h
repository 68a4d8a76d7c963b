#pragma once
// The limit Windows sets on the paths of its "A" file calls, which the
// layer's "A" calls keep (platform/LongPathFiles.h has the calls without it).
// Windows counts the path's UTF-16 units, the layer its bytes: in a
// double-byte code page the layer refuses some paths Windows takes, never
// the other way round.
#include <cstddef>
#include <cstring>

#include "platform/win_file.h"

namespace platform {

// The longest path an "A" call takes, and the longest CreateDirectoryA
// takes (room left for an 8.3 name below the folder).
constexpr size_t kAnsiPathLimit = MAX_PATH - 1;
constexpr size_t kAnsiFolderPathLimit = MAX_PATH - 12;

// False, with ERROR_FILENAME_EXCED_RANGE, for a path longer than limit; a
// null path is left for the call to refuse.
inline bool WithinAnsiLimit(const char* path, size_t limit = kAnsiPathLimit)
{
    if (!path || std::strlen(path) <= limit)
        return true;
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
}

}  // namespace platform
