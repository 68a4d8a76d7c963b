#pragma once
#include <cstddef>

#include "extract/ExtractAction.h"

// Extracts 7z archives. The path allowance is what the path length limits
// do not count of each path (extract/EntryPaths.h): the extra length of a
// staging folder over the folder the files will stand in.
class C7ZipExtractAction : public IExtractAction {
public:
    explicit C7ZipExtractAction(size_t pathAllowance = 0) : pathAllowance(pathAllowance) {}
    int32_t Extract(const char* data, int64_t size, const char* destination) override;
    ~C7ZipExtractAction() override = default;

private:
    size_t pathAllowance;
};

// Decodes the file items of the 7z archive in data (size bytes) in archive
// order and writes each below destination; returns an ExtractResult.
int32_t Extract7z(const char* destination, const char* data, int32_t size, size_t pathAllowance = 0);
