#pragma once
#include "extract/ExtractAction.h"

// Extracts ZIP archives (the ZIP format, despite the name).
class CGZipExtractAction : public IExtractAction {
public:
    int32_t Extract(const char* data, int64_t size, const char* destination) override;
    ~CGZipExtractAction() override = default;
};
