/*
 * Asks for the wanted soft limit first, falls back to the hard limit when that is refused, and
 * reports what the system then has in force.
 */
#include "OpenFileLimit.h"

#include <limits>
#include <sys/resource.h>

namespace receiver {

OpenFileLimit RaiseOpenFileLimit(long wanted)
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    const rlim_t target = static_cast<rlim_t>(wanted);
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < target) {
        // With soft 1024, hard 4096 and wanted 65536 this asks for 65536 as both; when that is
        // refused, the next try is 4096 for both.
        rlimit raised{target, limit.rlim_max == RLIM_INFINITY || limit.rlim_max > target ? limit.rlim_max : target};
        if (setrlimit(RLIMIT_NOFILE, &raised) != 0) {
            raised = {limit.rlim_max, limit.rlim_max};
            setrlimit(RLIMIT_NOFILE, &raised);
        }
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    const auto asLong = [](rlim_t value) {
        return value == RLIM_INFINITY ? std::numeric_limits<long>::max() : static_cast<long>(value);
    };
    return {asLong(limit.rlim_cur), asLong(limit.rlim_max)};
}

}  // namespace receiver
