#pragma once
// The hidden dialog: it owns the main thread's message loop, starts the
// loader, and on the loader's result starts the downloader and closes.
#include "app/Resource.h"
#include "common/ByteString.h"
#include "platform/afx.h"

class CqlUpdaterDlg : public CDialog {
public:
    explicit CqlUpdaterDlg(CWnd* parent = nullptr);

    enum { IDD = IDD_QLUPDATER_DIALOG };

protected:
    BOOL OnInitDialog() override;
    void OnPaint();
    HCURSOR OnQueryDragIcon();
    LRESULT OnLoaderResult(WPARAM wParam, LPARAM lParam);
    void OnDestroy();
    void OnClose();
    void OnWindowPosChanging(WINDOWPOS* position);

    HICON m_hIcon;

    DECLARE_MESSAGE_MAP()

private:
    // Starts the downloader at path, if any, then posts the close command.
    void LaunchAndClose(const ByteString& path);
    void PostClose();
};
