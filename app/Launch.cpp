/*
 * Traces the start-up and starts the downloader, both fed by the application's collected
 * arguments. Each function makes its own short-lived reader and gives false when the reader or the
 * parameters are absent. The launch then checks that the path exists, puts it before the forwarded
 * arguments and creates the process.
 */
#include "app/Launch.h"

#include <memory>
#include <new>

#include "app/FileVersion.h"
#include "app/GetParam.h"
#include "app/qlUpdaterApp.h"
#include "platform/win32.h"

namespace {

std::unique_ptr<IGetParam> CreateParamReader()
{
    // A failed allocation gives null instead of an exception; both callers test for it.
    return std::unique_ptr<IGetParam>(new (std::nothrow) CQuillmereGetParam);
}

}  // namespace

bool TraceLaunch()
{
    std::unique_ptr<IGetParam> reader = CreateParamReader();
    const CCommandLineInfoParser* params = GetCommandLineParams();
    if (!reader || !params)
        return false;
    ByteString version;
    // An unreadable version leaves the text empty, and the line is still traced.
    GetOwnFileVersion(version);
    TraceLine(FormatText("[Updater] UPDATER Launch (File: %s)", version.c_str()));
    ByteString summary;
    reader->GetParamSummary(*params, summary);
    TraceLine(FormatText("[Updater] UPDATER Launch (File: %s)", summary.c_str()));
    return true;
}

bool LaunchDownloader(const ByteString& path)
{
    ByteString args;
    {
        std::unique_ptr<IGetParam> reader = CreateParamReader();
        const CCommandLineInfoParser* params = GetCommandLineParams();
        if (!reader || !params)
            return false;
        reader->GetForwardedArgs(*params, args);
    }
    if (path.empty() || _access(path.c_str(), 0) != 0)
        return false;

    // The quotes keep a path with blanks together as the new program's first argument.
    ByteString commandLine = "\"" + path + "\" " + args;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        // Nothing is reported; the trace tells why the downloader did not
        // start (a file the updater may not run gives ERROR_ACCESS_DENIED).
        TraceLine(FormatText("[Updater] UPDATER Start FAIL (Error: %u) (File: %s)",
                             static_cast<unsigned>(GetLastError()), path.c_str()));
        return true;
    }
    WaitForInputIdle(process.hProcess, INFINITE);
    // Closing the handles only gives up this process's references; the downloader runs on.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}
