#pragma once
#include <cstddef>

#include "extract/ExtractAction.h"

// Extracts ZIP archives (the ZIP format, despite the name). The path
// allowance is as for C7ZipExtractAction.
class CGZipExtractAction : public IExtractAction {
public:
    explicit CGZipExtractAction(size_t pathAllowance = 0) : pathAllowance(pathAllowance) {}
    int32_t Extract(const char* data, int64_t size, const char* destination) override;
    ~CGZipExtractAction() override = default;

private:
    size_t pathAllowance;
};
