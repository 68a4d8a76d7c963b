#include "loader/LoaderConfig.h"

#include <memory>

#include "app/InstallPaths.h"
#include "common/CodePageText.h"
#include "loader/LoadLibThread.h"

namespace {

std::unique_ptr<LoaderConfig> g_loaderConfig;
std::unique_ptr<UpdateUrlList> g_updateUrlList;

const char kManifestUrl[] = "http://" QL_UPDATE_HOST "/qlgrid/QLDownloader/QLDownloader_Update.xml";

}  // namespace

LoaderConfig* GetLoaderConfig()
{
    if (!g_loaderConfig)
        g_loaderConfig = std::make_unique<LoaderConfig>();
    return g_loaderConfig.get();
}

void ReleaseLoaderConfig() { g_loaderConfig.reset(); }

void SplitTargetPath(const ByteString& path, LoaderConfig* config)
{
    if (path.empty())
        return;
    const size_t backslash = FindLastCharacter(path, "\\");
    if (backslash == ByteString::npos)
        return;
    config->installFolder = path.substr(0, backslash);
    config->fileName = path.substr(backslash + 1);
}

ByteString UpdateUrlList::NextUrl()
{
    if (urls.Count() == 0)
        return ByteString();
    const ByteString url = urls.At(cursor);
    ++cursor;
    // Wrapping here keeps the cursor a valid index for the next call; with one URL it stays at 0.
    if (cursor >= urls.Count())
        cursor = 0;
    return url;
}

UpdateUrlList* GetUpdateUrlList()
{
    if (!g_updateUrlList)
        g_updateUrlList = std::make_unique<UpdateUrlList>();
    return g_updateUrlList.get();
}

void AddUrl(const ByteString& url) { GetUpdateUrlList()->AddUrl(url); }

void ReleaseUpdateUrlList()
{
    if (g_updateUrlList)
        g_updateUrlList->Clear();
    g_updateUrlList.reset();
}

bool StartUpdate(HWND window)
{
    const ByteString path = GetDownloaderPath();
    SplitTargetPath(path, GetLoaderConfig());
    AddUrl(kManifestUrl);
    LoaderConfig* config = GetLoaderConfig();
    config->serverAddress = QL_REPORT_ADDRESS;
    config->serverPort = ReportServerPort;
    return StartLoader(window);
}
