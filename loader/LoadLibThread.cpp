#include "loader/LoadLibThread.h"

#include "loader/LoaderConfig.h"

std::atomic<int32_t> g_bStartLoad{0};

bool StartLoader(HWND /*window*/)
{
    const LoaderConfig* config = GetLoaderConfig();
    if (config->installFolder.empty() || config->fileName.empty() || GetUpdateUrlList()->Count() == 0)
        return false;
    return !config->serverAddress.empty() && config->serverPort > 0;
}

bool IsLoaderReady() { return false; }

bool GetLoaderTarget(ByteString& /*out*/) { return false; }
