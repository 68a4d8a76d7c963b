#include "extract/GZipExtractAction.h"

#include <cstdint>
#include <memory>

#include "extract/WindowsNameCheck.h"
#include "extract/ZipArchive.h"

// Writes every entry, in archive order, to destination + its cleaned name, and
// stops at the first entry that fails, or whose name Windows would read as
// another file (before anything is written for it); entries written before
// it stay.
int32_t CGZipExtractAction::Extract(const char* data, int64_t size, const char* destination)
{
    if (!data || size <= 0 || size > INT32_MAX || !destination)
        return kExtractBadArguments;
    std::unique_ptr<ZipArchive> archive = OpenZip(data, static_cast<int32_t>(size));
    if (!archive)
        return kExtractFailed;
    archive->pathAllowance = pathAllowance;
    ZipEntry entry;
    GetZipEntry(*archive, -1, entry);
    const int32_t count = entry.index;
    WindowsNameCheck names;
    for (int32_t i = 0; i < count; ++i) {
        if (GetZipEntry(*archive, i, entry) != kZipOk || names.Accept(entry.name) != WindowsNameFault::kNone ||
            ExtractZipEntry(*archive, i, destination + entry.name) != kZipOk) {
            CloseZip(*archive);
            return kExtractFailed;
        }
    }
    CloseZip(*archive);
    return kExtractSucceeded;
}
