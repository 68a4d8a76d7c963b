#include "app/PathGetters.h"

#include "app/InstallPaths.h"
#include "common/CodePageText.h"
#include "loader/LoaderConfig.h"

namespace {

// Both folder names end with a backslash, so a file name can be appended directly.
const char kDownloaderFolder[] = "QuillmereDownLoaderNet\\";
const char kGlobalFolder[] = "QuillmereDownLoaderGlb\\";

void InstallFolder(ByteString& out, const char* folder)
{
    // The root replaces whatever out held, so a reused string does not grow.
    GetInstallRoot(out);
    out += folder;
}

bool EndsWithBackslash(const ByteString& text) { return EndsWithCharacter(text, "\\"); }

}  // namespace

void CGetQuillmerePathEx::GetFolder(ByteString& out) { GetBaseFolder(out); }
void CGetQuillmerePathEx::GetBaseFolder(ByteString& out) { InstallFolder(out, kDownloaderFolder); }
void CGetQuillmerePathEx::GetFilePath(ByteString& out)
{
    GetBaseFolder(out);
    out += "GridDownloadLib.dll";
}

void CGetQLUpdaterPath::GetFolder(ByteString& out) { GetBaseFolder(out); }
void CGetQLUpdaterPath::GetBaseFolder(ByteString& out) { InstallFolder(out, kDownloaderFolder); }
void CGetQLUpdaterPath::GetFilePath(ByteString& out)
{
    GetBaseFolder(out);
    out += "QLGridDownloader.exe";
}

void CGetZAVUpdaterPath::GetFolder(ByteString& out) { GetBaseFolder(out); }
void CGetZAVUpdaterPath::GetBaseFolder(ByteString& out) { InstallFolder(out, kDownloaderFolder); }
void CGetZAVUpdaterPath::GetFilePath(ByteString& out)
{
    GetBaseFolder(out);
    out += "ZAVGridDownloader.exe";
}

void CGetQuillmereGlbPath::GetFolder(ByteString& out) { GetBaseFolder(out); }
void CGetQuillmereGlbPath::GetBaseFolder(ByteString& out) { InstallFolder(out, kGlobalFolder); }
void CGetQuillmereGlbPath::GetFilePath(ByteString& out)
{
    GetBaseFolder(out);
    out += "GridDownloadLibGlb.dll";
}

void CGetPreSetPath::GetFolder(ByteString& out) { GetBaseFolder(out); }

void CGetPreSetPath::GetBaseFolder(ByteString& out)
{
    // Without a configured folder the caller's own text serves as the folder, and an empty one
    // stays empty. A configured "D:\Games" comes out as "D:\Games\".
    const LoaderConfig* config = GetLoaderConfig();
    if (!config->installFolder.empty())
        out = config->installFolder;
    if (!out.empty() && !EndsWithBackslash(out))
        out += '\\';
}

void CGetPreSetPath::GetFilePath(ByteString& out)
{
    const LoaderConfig* config = GetLoaderConfig();
    // Without a file name there is no path to build, and out is left untouched.
    if (config->fileName.empty())
        return;
    GetBaseFolder(out);
    if (out.empty())
        return;
    if (!EndsWithBackslash(out))
        out += '\\';
    out += config->fileName;
}

CGetPathEx* CreatePathGetter(int32_t kind)
{
    switch (kind) {
    case 0:
        return new CGetQuillmerePathEx;
    case 1:
        return new CGetQLUpdaterPath;
    case 2:
        return new CGetZAVUpdaterPath;
    case 3:
        return new CGetQuillmereGlbPath;
    case 4:
        return new CGetPreSetPath;
    default:
        return nullptr;
    }
}
