#include "update/PackageInstall.h"

#include <cstring>
#include <memory>

#include "common/ByteString.h"
#include "common/CodePageText.h"
#include "extract/GZipExtractAction.h"
#include "extract/SevenZipExtractAction.h"
#include "platform/trace.h"
#include "platform/win_file.h"
#include "update/ReleaseRecord.h"
#include "update/StagedInstall.h"

namespace {

// Lower-cases the ASCII letters; other bytes, multibyte characters included,
// stay as they are.
ByteString LowerCased(const char* text)
{
    ByteString lowered(text);
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lowered;
}

bool FoundAfterFirstCharacter(const ByteString& text, const char* word)
{
    const size_t at = text.find(word);
    return at != ByteString::npos && at > 0;
}

constexpr char kSevenZipSignature[] = "7z\xBC\xAF\x27\x1C";
constexpr char kZipLocalHeader[] = "PK\x03\x04";

template <size_t N>
bool StartsWith(const char* data, int64_t size, const char (&head)[N])
{
    return data && size >= static_cast<int64_t>(N - 1) && std::memcmp(data, head, N - 1) == 0;
}

// An action for the staging folder: its paths are held to the lengths they
// will have in the install folder.
std::unique_ptr<IExtractAction> CreateAction(int kind, const ByteString& installFolder)
{
    const size_t allowance = StagingFolder(installFolder).size() - installFolder.size();
    if (kind == kArchive7z)
        return std::make_unique<C7ZipExtractAction>(allowance);
    if (kind == kArchiveZip)
        return std::make_unique<CGZipExtractAction>(allowance);
    return nullptr;
}

}  // namespace

bool CreateFolderPath(const char* path)
{
    if (!path || !*path)
        return false;
    const ByteString text(path);
    // From the second character on, and again two characters after each
    // backslash found (whole characters of the code page: a second byte of
    // 0x5C is no backslash).
    const auto after = [&text](size_t at) { return at < text.size() ? NextCharacter(text, at) : at; };
    for (size_t at = FindCharacter(text, "\\", after(0)); at != ByteString::npos;
         at = FindCharacter(text, "\\", after(after(at)))) {
        const ByteString prefix = text.substr(0, at + 1);
        if (_access(prefix.c_str(), 0) != 0 && !CreateDirectoryA(prefix.c_str(), nullptr)) {
            TraceLine(FormatText("[LIB] Create FAIL (Path:%s)", prefix.c_str()));
            return false;
        }
    }
    TraceLine(FormatText("[LIB] Create SUCCESS (Path:%s)", path));
    return true;
}

int GetArchiveType(const char* url)
{
    if (!url || !*url)
        return kArchiveUnknown;
    const ByteString lowered = LowerCased(url);
    if (FoundAfterFirstCharacter(lowered, "7z"))
        return kArchive7z;
    if (FoundAfterFirstCharacter(lowered, "zip"))
        return kArchiveZip;
    return kArchiveUnknown;
}

int GetContentArchiveType(const char* data, int64_t size)
{
    if (StartsWith(data, size, kSevenZipSignature))
        return kArchive7z;
    if (StartsWith(data, size, kZipLocalHeader))
        return kArchiveZip;
    return kArchiveUnknown;
}

// The package is extracted whole into the staging folder, then swapped in:
// a package that fails anywhere leaves the install folder as it was. A file
// in use that cannot be replaced fails the whole install; the 7z action's
// result for it (kInstallFileInUse) is kept, the ZIP action fails.
int ExtractPackage(int kind, const char* data, int64_t size, const char* folder, IInstallSwapGate* gate,
                   std::optional<uint64_t> release)
{
    if (!folder || !*folder)
        return kInstallFailed;
    const ByteString installFolder(folder);
    std::unique_ptr<IExtractAction> action = CreateAction(kind, installFolder);
    if (!action || GetContentArchiveType(data, size) != kind)
        return kInstallFailed;
    const std::unique_ptr<WorkFolderLock> owned = PrepareStaging(installFolder);
    if (!owned)
        return kInstallFailed;
    const ByteString staging = StagingFolder(installFolder);
    int32_t result = action->Extract(data, size, staging.c_str());
    action.reset();
    if (result == kExtractSucceeded && release && !WriteReleaseRecord(staging, *release))
        result = kExtractFailed;
    if (result != kExtractSucceeded) {
        DiscardStaging(installFolder);
        return result == kExtractFileInUse ? kInstallFileInUse : kInstallFailed;
    }
    const SwapResult swapped = SwapStaged(installFolder, gate);
    if (swapped == kSwapDone)
        return kInstallSucceeded;
    return swapped == kSwapInUse && kind == kArchive7z ? kInstallFileInUse : kInstallFailed;
}
