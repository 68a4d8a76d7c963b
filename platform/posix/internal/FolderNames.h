#pragma once
// The names of host folders, looked up without regard to letter case as
// Windows looks them up.
#include <string>

namespace platform {

// The name in folder (a host path; "" is the current folder) that differs
// from name only in the case of its ASCII letters (the first in byte order
// when there are several), or "" when there is none. A folder's listing is
// read once and then kept up to date from the kernel's notices of its
// changes (inotify), so a run of new files in one folder does not read the
// folder again for each.
std::string CaseFoldedName(const std::string& folder, const std::string& name);

}  // namespace platform
