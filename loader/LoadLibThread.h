#pragma once
// The points where the loader thread plugs into the dialog: starting it,
// the start request, whether its loader is there, and the loader's target.
#include <atomic>
#include <cstdint>

#include "common/ByteString.h"
#include "platform/win_types.h"

// Set by the dialog to ask the loader thread to start the update run.
extern std::atomic<int32_t> g_bStartLoad;

// Checks the configuration and starts the loader thread; false when the
// configuration is incomplete.
bool StartLoader(HWND window);
// True when the loader thread holder exists and holds its loader.
bool IsLoaderReady();
// Copies the loader's target file; false, out unchanged, without a loader.
bool GetLoaderTarget(ByteString& out);
