#include "app/qlUpdaterApp.h"

#include "app/Resource.h"
#include "app/qlUpdaterDlg.h"

namespace {
const char kInstanceMutexName[] = "QuillmereDownloaderUpdater:8030";
}

CqlUpdaterApp::CqlUpdaterApp()
{
    SetDialogTemplates(g_dialogTemplates, g_dialogTemplateCount);
}

CqlUpdaterApp::~CqlUpdaterApp()
{
    if (instanceMutex)
        CloseHandle(instanceMutex);
}

BOOL CqlUpdaterApp::InitInstance()
{
    CWinApp::InitInstance();
    SetRegistryKey("Quillmere");
    m_strProfileName = "QuillmereDownloaderUpdater";
    ParseCommandLine(cmdInfo);

    // A second updater in the same session ends here, before it makes any
    // window, thread or file. If the mutex cannot be made at all, this one
    // carries on as the only instance.
    instanceMutex = CreateMutexA(nullptr, FALSE, kInstanceMutexName);
    if (instanceMutex && GetLastError() == ERROR_ALREADY_EXISTS)
        return FALSE;

    CqlUpdaterDlg dialog;
    m_pMainWnd = &dialog;
    dialog.DoModal();
    m_pMainWnd = nullptr;
    // No message loop of the framework's own: the process ends here.
    return FALSE;
}

const CCommandLineInfoParser* GetCommandLineParams()
{
    const CqlUpdaterApp* app = dynamic_cast<const CqlUpdaterApp*>(AfxGetApp());
    return app ? &app->cmdInfo : nullptr;
}
