#pragma once
// Stand-ins for the application framework: the application object and its
// start, command-line collection, and a modal dialog without visible parts
// whose messages are dispatched through a message map, on top of the
// window-manager layer (one hidden window on the thread that runs it).
#include <cstddef>
#include <string>

#include "platform/win32.h"

class CWnd;
class CCommandLineInfo;

// ---- message maps ----------------------------------------------------------

class CCmdTarget {
public:
    virtual ~CCmdTarget() = default;
};

// A message-map entry calls its handler through a small function made for
// the handler's signature, so the table stays typed without casts.
typedef LRESULT (*AFX_PMSG)(CWnd* window, WPARAM wParam, LPARAM lParam);

template <auto Handler>
struct AfxHandler;
template <class T, void (T::*Handler)()>
struct AfxHandler<Handler> {
    static LRESULT Call(CWnd* window, WPARAM, LPARAM)
    {
        (static_cast<T*>(window)->*Handler)();
        return 0;
    }
};
template <class T, HCURSOR (T::*Handler)()>
struct AfxHandler<Handler> {
    static LRESULT Call(CWnd* window, WPARAM, LPARAM)
    {
        return reinterpret_cast<LRESULT>((static_cast<T*>(window)->*Handler)());
    }
};
template <class T, LRESULT (T::*Handler)(WPARAM, LPARAM)>
struct AfxHandler<Handler> {
    static LRESULT Call(CWnd* window, WPARAM wParam, LPARAM lParam)
    {
        return (static_cast<T*>(window)->*Handler)(wParam, lParam);
    }
};
template <class T, void (T::*Handler)(WINDOWPOS*)>
struct AfxHandler<Handler> {
    static LRESULT Call(CWnd* window, WPARAM, LPARAM lParam)
    {
        (static_cast<T*>(window)->*Handler)(reinterpret_cast<WINDOWPOS*>(lParam));
        return 0;
    }
};

struct AFX_MSGMAP_ENTRY {
    UINT nMessage;
    AFX_PMSG pfn;  // null ends the table
};

struct AFX_MSGMAP {
    const AFX_MSGMAP* (*pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY* lpEntries;
};

#define DECLARE_MESSAGE_MAP()                              \
protected:                                                 \
    static const AFX_MSGMAP* GetThisMessageMap();          \
    const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                        \
    const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
    const AFX_MSGMAP* theClass::GetThisMessageMap()                                   \
    {                                                                                 \
        typedef theClass ThisClass;                                                   \
        typedef baseClass TheBaseClass;                                               \
        static const AFX_MSGMAP_ENTRY entries[] = {

#define END_MESSAGE_MAP()                                                          \
        {0, nullptr}};                                                             \
        static const AFX_MSGMAP map = {&TheBaseClass::GetThisMessageMap, entries}; \
        return &map;                                                               \
    }

#define AFX_MSG_ENTRY(message, handler) {message, &AfxHandler<&ThisClass::handler>::Call},

#define ON_WM_PAINT() AFX_MSG_ENTRY(WM_PAINT, OnPaint)
#define ON_WM_QUERYDRAGICON() AFX_MSG_ENTRY(WM_QUERYDRAGICON, OnQueryDragIcon)
#define ON_WM_DESTROY() AFX_MSG_ENTRY(WM_DESTROY, OnDestroy)
#define ON_WM_CLOSE() AFX_MSG_ENTRY(WM_CLOSE, OnClose)
#define ON_WM_WINDOWPOSCHANGING() AFX_MSG_ENTRY(WM_WINDOWPOSCHANGING, OnWindowPosChanging)
#define ON_MESSAGE(message, handler) AFX_MSG_ENTRY(message, handler)

// ---- painting --------------------------------------------------------------
// A hidden window is never drawn: these give the geometry a handler needs and
// draw nothing.

struct CRect {
    LONG left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};

class CPaintDC {
public:
    explicit CPaintDC(CWnd* window) : window_(window) {}
    HDC GetSafeHdc() const { return nullptr; }
    BOOL DrawIcon(int x, int y, HICON icon);

private:
    CWnd* window_;
};

// ---- windows and dialogs ---------------------------------------------------

class CWnd : public CCmdTarget {
public:
    HWND m_hWnd = nullptr;

    HWND GetSafeHwnd() const { return m_hWnd; }
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    HICON SetIcon(HICON icon, BOOL bigIcon);
    DWORD GetStyle() const;
    // Changes the style bits only; the flags (no move, no redraw) have no
    // effect on a hidden window.
    BOOL ModifyStyle(DWORD remove, DWORD add, UINT flags = 0);
    void SetWindowText(LPCSTR text);
    BOOL IsIconic() const;
    void GetClientRect(CRect* rect) const;

    // Every message of the window arrives here: the message map first, then
    // the default handling.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

protected:
    static const AFX_MSGMAP* GetThisMessageMap();
    virtual const AFX_MSGMAP* GetMessageMap() const;
    virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // The default handling of the message being handled.
    LRESULT Default();

    void OnPaint();
    HCURSOR OnQueryDragIcon();
    void OnDestroy();
    void OnClose();
    void OnWindowPosChanging(WINDOWPOS* position);

private:
    struct CurrentMessage {
        UINT message = 0;
        WPARAM wParam = 0;
        LPARAM lParam = 0;
    };
    CurrentMessage current_;
};

// A dialog template: the stand-in for the application's dialog resource.
struct AFX_DIALOG_TEMPLATE {
    UINT id;
    DWORD exStyle;
    DWORD style;
    short x, y, cx, cy;  // dialog units
    LPCSTR caption;
};

class CDialog : public CWnd {
public:
    explicit CDialog(UINT templateId, CWnd* parent = nullptr);
    ~CDialog() override;

    // Creates the dialog's window from its template on this thread (hidden,
    // whatever the template's WS_VISIBLE says; it is never shown), runs
    // WM_INITDIALOG and then the thread's messages until EndDialog; destroys
    // the window (WM_DESTROY) and returns the result given to EndDialog, or
    // -1 when the dialog could not be made.
    virtual INT_PTR DoModal();
    void EndDialog(int result);

    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();

protected:
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    UINT templateId_;
    CWnd* parent_;
    bool modalRunning_ = false;
    int modalResult_ = -1;
};

// ---- the application -------------------------------------------------------

class CCommandLineInfo {
public:
    virtual ~CCommandLineInfo() = default;
    // Called for each argument after the program name, in order, with one
    // leading '-' or '/' removed (flag is then TRUE); last marks the final one.
    virtual void ParseParam(const char* param, BOOL flag, BOOL last);
};

class CWinApp : public CCmdTarget {
public:
    explicit CWinApp(LPCSTR appName = nullptr);
    ~CWinApp() override;
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    virtual BOOL InitInstance();
    // The application's message loop, entered when InitInstance succeeds.
    virtual int Run();
    virtual int ExitInstance();

    void ParseCommandLine(CCommandLineInfo& info);
    // The per-user settings location: the company key; the profile name
    // becomes the application name.
    void SetRegistryKey(LPCSTR company);
    // Icons are known by their resource id; this platform draws none.
    HICON LoadIcon(UINT id) const;
    // The application's dialog templates (its resources).
    void SetDialogTemplates(const AFX_DIALOG_TEMPLATE* templates, size_t count);
    const AFX_DIALOG_TEMPLATE* FindDialogTemplate(UINT id) const;

    CWnd* m_pMainWnd = nullptr;
    std::string m_strAppName;
    std::string m_strRegistryKey;
    std::string m_strProfileName;
    int m_argc = 0;
    char** m_argv = nullptr;

private:
    const AFX_DIALOG_TEMPLATE* templates_ = nullptr;
    size_t templateCount_ = 0;
};

// The one application object, or null before it is constructed.
CWinApp* AfxGetApp();
// The program's entry: runs the application object with the program's arguments.
int AfxWinMain(int argc, char** argv);
