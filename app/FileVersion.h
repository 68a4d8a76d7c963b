#pragma once
// The "FileVersion" text of an executable's version resource.
#include "common/ByteString.h"

bool GetFileVersion(const ByteString& path, ByteString& out);
// The running updater's own file version; out is unchanged when it cannot be read.
void GetOwnFileVersion(ByteString& out);
