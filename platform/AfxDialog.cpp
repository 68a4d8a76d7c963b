// Windows with message maps, and the modal dialog on a hidden window.
#include "platform/afx.h"

namespace {

const char kDialogClass[] = "AfxDialogWindow";

// Every framework window's procedure: the window object is the window's
// user data.
LRESULT CALLBACK AfxWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Null until DoModal has stored the object, so messages sent during window creation get the
    // system's default handling.
    CWnd* object = reinterpret_cast<CWnd*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
    if (!object)
        return ::DefWindowProcA(window, message, wParam, lParam);
    return object->WindowProc(message, wParam, lParam);
}

bool RegisterDialogClass()
{
    // Registration is tried once; a failure is remembered and makes every later DoModal return -1.
    static const bool registered = [] {
        WNDCLASSEXA windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = AfxWndProc;
        windowClass.lpszClassName = kDialogClass;
        return RegisterClassExA(&windowClass) != 0;
    }();
    return registered;
}

}  // namespace

BOOL CPaintDC::DrawIcon(int /*x*/, int /*y*/, HICON /*icon*/)
{
    return window_ != nullptr;
}

// ---- CWnd ------------------------------------------------------------------

const AFX_MSGMAP* CWnd::GetThisMessageMap()
{
    // The root of the map chain. An entry with a null handler ends a list, and the missing base
    // getter ends the walk in OnWndMsg.
    static const AFX_MSGMAP_ENTRY entries[] = {{0, nullptr}};
    static const AFX_MSGMAP map = {nullptr, entries};
    return &map;
}

const AFX_MSGMAP* CWnd::GetMessageMap() const { return GetThisMessageMap(); }

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    return ::PostMessageA(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    return ::SendMessageA(m_hWnd, message, wParam, lParam);
}

HICON CWnd::SetIcon(HICON icon, BOOL bigIcon)
{
    return reinterpret_cast<HICON>(
        SendMessage(WM_SETICON, bigIcon ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
}

DWORD CWnd::GetStyle() const { return static_cast<DWORD>(GetWindowLongA(m_hWnd, GWL_STYLE)); }

BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT /*flags*/)
{
    const DWORD style = GetStyle();
    // Bits are removed first and then added, so a bit named in both ends up set: style 5, remove
    // 1, add 2 gives 6. An unchanged style returns FALSE and is not written.
    const DWORD changed = (style & ~remove) | add;
    if (changed == style)
        return FALSE;
    SetWindowLongA(m_hWnd, GWL_STYLE, static_cast<LONG>(changed));
    return TRUE;
}

void CWnd::SetWindowText(LPCSTR text) { ::SetWindowTextA(m_hWnd, text); }

BOOL CWnd::IsIconic() const { return (GetStyle() & WS_MINIMIZE) != 0; }

void CWnd::GetClientRect(CRect* rect) const
{
    // A hidden window has no client area to speak of.
    *rect = CRect{};
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // A handler may cause another message to this window before it returns. Saving the outer
    // message and restoring it afterwards lets Default() still forward the right one. The object
    // is touched after the handler, so a handler must not delete it.
    const CurrentMessage outer = current_;
    current_ = {message, wParam, lParam};
    LRESULT result = 0;
    if (!OnWndMsg(message, wParam, lParam, &result))
        result = DefWindowProc(message, wParam, lParam);
    current_ = outer;
    return result;
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    // OnCommand sees a command first; only one it declines is looked up in the message maps.
    if (message == WM_COMMAND && OnCommand(wParam, lParam)) {
        *result = 0;
        return TRUE;
    }
    // The walk goes from the most derived class to its bases and stops at the first match, so a
    // derived entry hides a base entry for the same message.
    for (const AFX_MSGMAP* map = GetMessageMap(); map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* entry = map->lpEntries; entry->pfn; ++entry) {
            if (entry->nMessage == message) {
                *result = entry->pfn(this, wParam, lParam);
                return TRUE;
            }
        }
    }
    return FALSE;
}

BOOL CWnd::OnCommand(WPARAM /*wParam*/, LPARAM /*lParam*/) { return FALSE; }

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    return ::DefWindowProcA(m_hWnd, message, wParam, lParam);
}

// Forwards the message WindowProc is handling at the moment, with its original parameters. The
// default handlers below rely on this, so they make sense only while a message is being
// dispatched.
LRESULT CWnd::Default() { return DefWindowProc(current_.message, current_.wParam, current_.lParam); }

void CWnd::OnPaint() { Default(); }
HCURSOR CWnd::OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(Default()); }
void CWnd::OnDestroy() { Default(); }
void CWnd::OnClose() { Default(); }
void CWnd::OnWindowPosChanging(WINDOWPOS* /*position*/) { Default(); }

// ---- CDialog ---------------------------------------------------------------

CDialog::CDialog(UINT templateId, CWnd* parent) : templateId_(templateId), parent_(parent) {}

CDialog::~CDialog()
{
    // The user data is cleared first, so the messages DestroyWindow sends no longer reach this
    // object, whose derived parts are already destroyed.
    if (m_hWnd && IsWindow(m_hWnd)) {
        ::SetWindowLongPtrA(m_hWnd, GWLP_USERDATA, 0);
        DestroyWindow(m_hWnd);
    }
}

INT_PTR CDialog::DoModal()
{
    const CWinApp* app = AfxGetApp();
    const AFX_DIALOG_TEMPLATE* dialogTemplate = app ? app->FindDialogTemplate(templateId_) : nullptr;
    if (!dialogTemplate || !RegisterDialogClass())
        return -1;
    // The window is made hidden whatever the template says: a window
    // created visible is shown and activated before the dialog is attached
    // to it, so its WM_WINDOWPOSCHANGING handling could not keep it hidden.
    // Nothing here shows it later.
    HWND window = CreateWindowExA(dialogTemplate->exStyle, kDialogClass, dialogTemplate->caption,
                                  dialogTemplate->style & ~DWORD(WS_VISIBLE), dialogTemplate->x, dialogTemplate->y, dialogTemplate->cx,
                                  dialogTemplate->cy, parent_ ? parent_->m_hWnd : nullptr, nullptr, nullptr, nullptr);
    if (!window)
        return -1;
    m_hWnd = window;
    ::SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    ::SetWindowTextA(window, dialogTemplate->caption);

    modalRunning_ = true;
    modalResult_ = -1;
    SendMessage(WM_INITDIALOG, 0, 0);
    MSG msg{};
    while (modalRunning_ && IsWindow(window)) {
        const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
        if (got == 0) {
            // The quit message belongs to the loop outside the dialog.
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        if (got < 0)
            break;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    modalRunning_ = false;
    if (IsWindow(window))
        DestroyWindow(window);
    m_hWnd = nullptr;
    return modalResult_;
}

void CDialog::EndDialog(int result)
{
    // Only records the result and stops the loop. DoModal destroys the window later, so the
    // calling handler still has a valid one.
    modalResult_ = result;
    modalRunning_ = false;
}

BOOL CDialog::OnInitDialog() { return TRUE; }
void CDialog::OnOK() { EndDialog(IDOK); }
void CDialog::OnCancel() { EndDialog(IDCANCEL); }

BOOL CDialog::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    // Handled ahead of the maps, so a map entry for WM_INITDIALOG is never reached.
    if (message == WM_INITDIALOG) {
        *result = OnInitDialog();
        return TRUE;
    }
    return CWnd::OnWndMsg(message, wParam, lParam, result);
}

BOOL CDialog::OnCommand(WPARAM wParam, LPARAM /*lParam*/)
{
    // The low word is the command id; other ids return FALSE and go on to the message maps.
    switch (LOWORD(wParam)) {
    case IDOK:
        OnOK();
        return TRUE;
    case IDCANCEL:
        OnCancel();
        return TRUE;
    default:
        return FALSE;
    }
}

// The dialog's default handling: closing the window is a Cancel.
LRESULT CDialog::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CLOSE) {
        // Sent as a command, so that overrides of OnCommand and OnCancel take part. A map entry
        // for WM_CLOSE comes first and gets here only through Default().
        SendMessage(WM_COMMAND, IDCANCEL, 0);
        return 0;
    }
    return CWnd::DefWindowProc(message, wParam, lParam);
}
