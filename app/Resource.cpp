/*
 * Defines the dialog template table, which has one entry; its count is computed from the array, so
 * added entries are included.
 */
#include "app/Resource.h"

namespace {
// WS_POPUP | WS_VISIBLE | WS_CAPTION | DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS
constexpr DWORD kDialogStyle = 0x90C000C8;
}  // namespace

const AFX_DIALOG_TEMPLATE g_dialogTemplates[] = {
    {IDD_QLUPDATER_DIALOG, WS_EX_APPWINDOW, kDialogStyle, 0, 0, 176, 50, "qlDownloaderUpdater"},
};
const size_t g_dialogTemplateCount = sizeof g_dialogTemplates / sizeof g_dialogTemplates[0];
