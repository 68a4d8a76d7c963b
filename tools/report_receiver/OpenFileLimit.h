#pragma once
// Raising the process's own open-file limit: each connection holds one
// descriptor, so the limit bounds how many clients are served at once.
#include <string>

namespace receiver {

struct OpenFileLimit {
    long soft = 0;  // in force after the call; the largest long when unlimited
    long hard = 0;
};

// Raises the soft limit to wanted, beyond the hard limit too where the
// process may (CAP_SYS_RESOURCE, up to fs.nr_open), else as far as the hard
// limit; returns the limits then in force.
OpenFileLimit RaiseOpenFileLimit(long wanted);

}  // namespace receiver
