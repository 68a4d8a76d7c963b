#pragma once
// The collector of the updater's arguments: every argument, in order, each
// stripped of one leading '-' or '/' by the framework.
#include <cstdint>

#include "common/ByteString.h"
#include "common/StringList.h"
#include "platform/afx.h"

class CCommandLineInfoParser : public CCommandLineInfo {
public:
    // Keeps every argument; the flag and last marks are not needed.
    void ParseParam(const char* param, BOOL flag, BOOL last) override;

    CStringList params;
};

// The i-th collected argument, or the empty string past the end.
const ByteString& ParamAt(const CCommandLineInfoParser& source, int32_t index);
