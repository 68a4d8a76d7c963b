// The run's time limit, the one place that reads the build setting: a build
// with another limit (the soak's) compiles only this file again.
#include "loader/LoaderConfig.h"

#ifndef QL_LOAD_TIMEOUT_MS
#define QL_LOAD_TIMEOUT_MS 30000
#endif

const int32_t kLoadTimeoutMs = QL_LOAD_TIMEOUT_MS;
