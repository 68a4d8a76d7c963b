// The application object, its start and the collection of its arguments.
#include "platform/afx.h"

#include <string>
#include <vector>

#include "platform/internal/ProgramArguments.h"

namespace {
CWinApp* g_app = nullptr;
}

CWinApp* AfxGetApp() { return g_app; }

void CCommandLineInfo::ParseParam(const char* /*param*/, BOOL /*flag*/, BOOL /*last*/) {}

CWinApp::CWinApp(LPCSTR appName) : m_strAppName(appName ? appName : "")
{
    // The object constructed last is the one AfxGetApp returns, so it must exist before AfxWinMain
    // runs.
    g_app = this;
}

CWinApp::~CWinApp()
{
    if (g_app == this)
        g_app = nullptr;
}

BOOL CWinApp::InitInstance() { return TRUE; }

int CWinApp::Run()
{
    MSG msg{};
    // GetMessageA gives 0 for the quit message and -1 for an error; both end the loop.
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    ExitInstance();
    return static_cast<int>(msg.wParam);
}

int CWinApp::ExitInstance() { return 0; }

void CWinApp::ParseCommandLine(CCommandLineInfo& info)
{
    for (int i = 1; i < m_argc; ++i) {
        const char* param = m_argv[i];
        // An empty argument has the terminating zero here and counts as no flag. "-x" is passed on
        // as "x" with flag TRUE.
        const BOOL flag = param[0] == '-' || param[0] == '/';
        info.ParseParam(flag ? param + 1 : param, flag, i + 1 == m_argc);
    }
}

void CWinApp::SetRegistryKey(LPCSTR company)
{
    m_strRegistryKey = company ? company : "";
    m_strProfileName = m_strAppName;
}

HICON CWinApp::LoadIcon(UINT id) const
{
    // No icon is loaded: the handle is just the id in another type.
    return reinterpret_cast<HICON>(static_cast<uintptr_t>(id));
}

void CWinApp::SetDialogTemplates(const AFX_DIALOG_TEMPLATE* templates, size_t count)
{
    // Only the pointer is kept, so the table must outlive its use by FindDialogTemplate.
    templates_ = templates;
    templateCount_ = count;
}

const AFX_DIALOG_TEMPLATE* CWinApp::FindDialogTemplate(UINT id) const
{
    for (size_t i = 0; i < templateCount_; ++i)
        if (templates_[i].id == id)
            return &templates_[i];
    return nullptr;
}

int AfxWinMain(int argc, char** argv)
{
    CWinApp* app = AfxGetApp();
    if (!app)
        return -1;
    // Static, because m_argv points into both vectors after this block. The strings are complete
    // before their addresses are taken, and the closing null pointer is not counted in m_argc.
    static std::vector<std::string> arguments;
    static std::vector<char*> pointers;
    arguments = platform::ProgramArguments(argc, argv);
    pointers.clear();
    for (std::string& argument : arguments)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    app->m_argc = static_cast<int>(arguments.size());
    app->m_argv = pointers.data();
    if (!app->InitInstance())
        return app->ExitInstance();
    return app->Run();
}
