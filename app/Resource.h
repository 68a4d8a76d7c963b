#pragma once
// The application's resources: the dialog template and the icon.
#include <cstddef>

#include "platform/afx.h"

#define IDD_QLUPDATER_DIALOG 102
#define IDR_MAINFRAME 128

extern const AFX_DIALOG_TEMPLATE g_dialogTemplates[];
extern const size_t g_dialogTemplateCount;
