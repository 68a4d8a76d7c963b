/*
 * Turns optional build macros into run-time strings, so callers need no #ifdef of their own.
 */
#include "tests/e2e/BuildSettings.h"

namespace e2e {

std::string SigningKey()
{
#ifdef QL_RELEASE_PRIVATE_KEY
    return QL_RELEASE_PRIVATE_KEY;
#else
    return "";
#endif
}

std::string WindowsBuildDir()
{
#ifdef QL_WINDOWS_BUILD_DIR
    // The definition must carry its own quotes, since a bare path would not compile.
    return QL_WINDOWS_BUILD_DIR;
#else
    return "";
#endif
}

std::string WindowsI686BuildDir()
{
#ifdef QL_WINDOWS_I686_BUILD_DIR
    return QL_WINDOWS_I686_BUILD_DIR;
#else
    return "";
#endif
}

}  // namespace e2e
