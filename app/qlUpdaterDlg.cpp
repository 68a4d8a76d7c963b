#include "app/qlUpdaterDlg.h"

#include "app/InstallPaths.h"
#include "app/Launch.h"
#include "app/LoaderResult.h"
#include "app/ShutdownLoader.h"
#include "loader/LoadLibThread.h"
#include "loader/LoaderConfig.h"

CqlUpdaterDlg::CqlUpdaterDlg(CWnd* parent)
    : CDialog(IDD, parent), m_hIcon(AfxGetApp() ? AfxGetApp()->LoadIcon(IDR_MAINFRAME) : nullptr)
{
}

BEGIN_MESSAGE_MAP(CqlUpdaterDlg, CDialog)
    ON_WM_PAINT()
    ON_WM_QUERYDRAGICON()
    ON_MESSAGE(WM_LOADER_RESULT, OnLoaderResult)
    ON_WM_DESTROY()
    ON_WM_CLOSE()
    ON_WM_WINDOWPOSCHANGING()
END_MESSAGE_MAP()

BOOL CqlUpdaterDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);
    ModifyStyle(WS_VISIBLE, 0);
    SetWindowText("QuillmereDownloaderUpdater");
    SetErrorMode(SEM_NOGPFAULTERRORBOX);

    // A start-up that cannot go on ends as a failed run ends: the installed
    // downloader, if there is one, is started and the dialog closes, so that
    // no invisible updater is left waiting for a result that never comes.
    if (!TraceLaunch() || !StartUpdate(m_hWnd)) {
        LaunchAndClose(GetDownloaderPath());
        return FALSE;
    }
    // The loader thread starts the run at the next message it takes.
    if (IsLoaderReady())
        g_bStartLoad = 1;
    return TRUE;
}

void CqlUpdaterDlg::OnPaint()
{
    if (!IsIconic()) {
        CDialog::OnPaint();
        return;
    }
    CPaintDC dc(this);
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
    const int cxIcon = GetSystemMetrics(SM_CXICON);
    const int cyIcon = GetSystemMetrics(SM_CYICON);
    CRect rect;
    GetClientRect(&rect);
    const int x = (rect.Width() - cxIcon + 1) / 2;
    const int y = (rect.Height() - cyIcon + 1) / 2;
    dc.DrawIcon(x, y, m_hIcon);
}

HCURSOR CqlUpdaterDlg::OnQueryDragIcon() { return static_cast<HCURSOR>(m_hIcon); }

LRESULT CqlUpdaterDlg::OnLoaderResult(WPARAM wParam, LPARAM /*lParam*/)
{
    if (wParam == LOADER_RESULT_LAUNCH) {
        ByteString target;
        GetLoaderTarget(target);
        LaunchAndClose(target);
    } else if (wParam == LOADER_RESULT_QUIT) {
        PostClose();
    }
    return 0;
}

void CqlUpdaterDlg::OnDestroy()
{
    ShutdownLoader();
    CDialog::OnDestroy();
}

void CqlUpdaterDlg::OnClose() { CDialog::OnClose(); }

void CqlUpdaterDlg::OnWindowPosChanging(WINDOWPOS* position)
{
    CDialog::OnWindowPosChanging(position);
    position->flags &= ~static_cast<UINT>(SWP_SHOWWINDOW);
}

void CqlUpdaterDlg::LaunchAndClose(const ByteString& path)
{
    if (!path.empty())
        LaunchDownloader(path);
    PostClose();
}

void CqlUpdaterDlg::PostClose() { PostMessage(WM_COMMAND, IDCANCEL, 0); }
