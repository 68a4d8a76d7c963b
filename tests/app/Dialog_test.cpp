#include <string>
#include <thread>
#include <vector>

#include "app/Launch.h"
#include "app/LoaderResult.h"
#include "app/qlUpdaterDlg.h"
#include "loader/LoadLibThread.h"
#include "loader/LoaderConfig.h"
#include "tests/app/AppFixture.h"

namespace {

using Args = std::vector<std::string>;

constexpr UINT WM_PROBE = WM_USER + 1;
constexpr WPARAM kProbe = 0xFFFF;
constexpr WPARAM kClose = 0xFFFE;

// The updater's dialog, run modally on the test's thread. Once it has
// started up, another thread posts the messages under test; a probe message
// in between shows whether the dialog was still there.
class ProbeDlg : public CqlUpdaterDlg {
public:
    explicit ProbeDlg(std::vector<WPARAM> results) : results_(std::move(results)) {}
    ~ProbeDlg() override
    {
        if (poster_.joinable())
            poster_.join();
    }

    bool initialised = false;
    bool visibleAtStart = false;
    bool foregroundAtStart = false;
    bool probed = false;
    bool hasTarget = false;
    ByteString target;
    DWORD styleAfterInit = 0;
    WINDOWPOS position{};

protected:
    BOOL OnInitDialog() override
    {
        visibleAtStart = IsWindowVisible(m_hWnd) != FALSE;
        foregroundAtStart = GetForegroundWindow() == m_hWnd;
        const BOOL result = CqlUpdaterDlg::OnInitDialog();
        initialised = true;
        styleAfterInit = GetStyle();
        position = WINDOWPOS{m_hWnd, nullptr, 5, 6, 70, 80, SWP_SHOWWINDOW | 0x0001};
        SendMessage(WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&position));
        hasTarget = GetLoaderTarget(target);

        HWND window = m_hWnd;
        poster_ = std::thread([window, results = results_] {
            for (WPARAM result : results) {
                const UINT message = result == kProbe ? WM_PROBE : result == kClose ? WM_CLOSE : WM_LOADER_RESULT;
                ::PostMessageA(window, message, result == kClose ? 0 : result, 0);
            }
        });
        return result;
    }

    LRESULT OnProbe(WPARAM, LPARAM)
    {
        probed = true;
        return 0;
    }

    DECLARE_MESSAGE_MAP()

private:
    std::vector<WPARAM> results_;
    std::thread poster_;
};

BEGIN_MESSAGE_MAP(ProbeDlg, CqlUpdaterDlg)
    ON_MESSAGE(WM_PROBE, OnProbe)
END_MESSAGE_MAP()

// The windows of this process shown or made the foreground window while it
// lives, as the window-event hooks tell them. The POSIX layer and Windows
// raise both events; Wine 8 raises neither, so the dialog also looks at
// itself when it starts up.
class ShownWindows {
public:
    ShownWindows()
    {
        for (DWORD event : {EVENT_OBJECT_SHOW, EVENT_SYSTEM_FOREGROUND})
            hooks_.push_back(SetWinEventHook(event, event, nullptr, Record, GetCurrentProcessId(), 0,
                                             WINEVENT_OUTOFCONTEXT));
        events().clear();
    }
    ~ShownWindows()
    {
        for (HWINEVENTHOOK hook : hooks_)
            UnhookWinEvent(hook);
    }
    bool Hooked() const { return hooks_[0] && hooks_[1]; }
    // Takes the events still queued for this thread first.
    std::vector<DWORD> Events() const
    {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
        return events();
    }

private:
    static std::vector<DWORD>& events()
    {
        static std::vector<DWORD> seen;
        return seen;
    }
    static void CALLBACK Record(HWINEVENTHOOK, DWORD event, HWND, LONG object, LONG, DWORD, DWORD)
    {
        if (object == OBJID_WINDOW)
            events().push_back(event);
    }
    std::vector<HWINEVENTHOOK> hooks_;
};

class DialogTest : public apptest::AppFixture {
protected:
    std::string downloader;
    const Args params = {"p0", "p 1", "q\"2", "", "4", "5", "6", "7", "8"};

    void SetUp() override
    {
        apptest::AppFixture::SetUp();
        WriteDefaultPath(prefix.DrivePath('d', "Games"));
        downloader = InstallDownloader('d', "Games\\QuillmereDownLoaderNet\\QLGridDownloader.exe");
        SetArguments(params);
    }

    // Starts the downloader once more and waits for its record: a start by
    // the dialog, which came first, has been recorded by then too.
    std::vector<nlohmann::json> LaunchesAfterASentinel(size_t fromDialog)
    {
        LaunchDownloader(downloader);
        return WaitForLaunches(fromDialog + 1);
    }
};

TEST_F(DialogTest, StartsHiddenAndKeepsThePositionRequestWithoutShowing)
{
    ProbeDlg dialog({LOADER_RESULT_QUIT});
    EXPECT_EQ(IDCANCEL, dialog.DoModal());
    ASSERT_TRUE(dialog.initialised);
    EXPECT_EQ(0u, dialog.styleAfterInit & WS_VISIBLE);
    EXPECT_EQ(0x0001u, dialog.position.flags) << "only the show request is cleared";
    EXPECT_EQ(5, dialog.position.x);
    EXPECT_EQ(80, dialog.position.cy);
}

TEST_F(DialogTest, IsNeverShownNorMadeTheForegroundWindowFromCreationToDestruction)
{
    ShownWindows shown;
    ASSERT_TRUE(shown.Hooked());
    ProbeDlg dialog({kProbe, LOADER_RESULT_LAUNCH});
    EXPECT_EQ(IDCANCEL, dialog.DoModal());
    ASSERT_TRUE(dialog.probed);
    EXPECT_FALSE(dialog.visibleAtStart);
    EXPECT_FALSE(dialog.foregroundAtStart);
    EXPECT_EQ(std::vector<DWORD>{}, shown.Events());
}

TEST_F(DialogTest, QuitClosesWithoutStartingAnythingAndOtherResultsAreIgnored)
{
    ProbeDlg dialog({0, 259, kProbe, LOADER_RESULT_QUIT});
    EXPECT_EQ(IDCANCEL, dialog.DoModal());
    EXPECT_TRUE(dialog.probed) << "0 and 259 closed the dialog";
    EXPECT_EQ(1u, LaunchesAfterASentinel(0).size());
    EXPECT_TRUE(GetLoaderConfig()->installFolder.empty()) << "the configuration is released at WM_DESTROY";
}

TEST_F(DialogTest, ClosingTheWindowEndsTheDialogAsCancel)
{
    ProbeDlg dialog({kClose, kProbe});
    EXPECT_EQ(IDCANCEL, dialog.DoModal());
    EXPECT_FALSE(dialog.probed);
    EXPECT_EQ(1u, LaunchesAfterASentinel(0).size());
}

TEST_F(DialogTest, LaunchStartsTheLoaderTargetWithTheForwardedParametersThenCloses)
{
    ProbeDlg dialog({LOADER_RESULT_LAUNCH});
    EXPECT_EQ(IDCANCEL, dialog.DoModal());

    // Without a loader there is no target, and nothing is started.
    const auto launches = LaunchesAfterASentinel(dialog.hasTarget ? 1 : 0);
    ASSERT_EQ(dialog.hasTarget ? 2u : 1u, launches.size());
    if (dialog.hasTarget) {
        EXPECT_EQ(dialog.target, launches[0]["program"]);
        EXPECT_EQ(params, apptest::RecordedArguments(launches[0]));
    }
}

}  // namespace

namespace {

// Without the updater's application object there are no arguments to trace,
// so the start-up cannot go on: the dialog closes by itself instead of
// waiting for a result that no loader will send.
TEST_F(DialogTest, AStartUpThatCannotGoOnClosesTheDialog)
{
    app.reset();
    CWinApp plainApp;
    plainApp.SetDialogTemplates(g_dialogTemplates, g_dialogTemplateCount);
    ProbeDlg dialog({});
    EXPECT_EQ(IDCANCEL, dialog.DoModal());
    EXPECT_TRUE(dialog.initialised);
}

}  // namespace
