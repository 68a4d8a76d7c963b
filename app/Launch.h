#pragma once
// The launch trace at start-up and the start of the downloader with the
// forwarded parameters.
#include "common/ByteString.h"

// Composes the launch trace lines (own file version, parameter summary).
bool TraceLaunch();
// Starts the downloader at path with the nine forwarded parameters and
// waits until it has started; false when nothing could be started.
bool LaunchDownloader(const ByteString& path);
