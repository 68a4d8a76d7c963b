#pragma once
// The loader's result message to the dialog, always posted, never sent:
// wParam LOADER_RESULT_LAUNCH starts the downloader and closes,
// LOADER_RESULT_QUIT only closes; lParam is 0.
#include "platform/win_user.h"

constexpr UINT WM_LOADER_RESULT = WM_USER + 5000;
constexpr WPARAM LOADER_RESULT_LAUNCH = 257;
constexpr WPARAM LOADER_RESULT_QUIT = 258;
