#include "app/ShutdownLoader.h"

#include "loader/LoadLibThread.h"
#include "loader/LoaderConfig.h"

// The order matters: whatever still runs (the error reporter, then the
// loader thread with its loader) goes before the objects it reads, the URL
// list and then the configuration. A loader thread that did not end keeps
// them.
void ShutdownLoader()
{
    ShutdownErrorReporter();
    if (!ReleaseLoadLibThread())
        return;
    ReleaseUpdateUrlList();
    ReleaseLoaderConfig();
}
