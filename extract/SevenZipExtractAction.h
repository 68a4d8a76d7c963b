#pragma once
#include "extract/ExtractAction.h"

// Extracts 7z archives.
class C7ZipExtractAction : public IExtractAction {
public:
    int32_t Extract(const char* data, int64_t size, const char* destination) override;
    ~C7ZipExtractAction() override = default;
};

// Decodes the file items of the 7z archive in data (size bytes) in archive
// order and writes each below destination; returns an ExtractResult.
int32_t Extract7z(const char* destination, const char* data, int32_t size);
