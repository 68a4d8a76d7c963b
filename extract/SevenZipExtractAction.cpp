#include "extract/SevenZipExtractAction.h"

#include <archive.h>
#include <archive_entry.h>

#include "common/CodePageText.h"
#include "extract/EntryPaths.h"
#include "extract/NameCodePage.h"
#include "extract/WindowsNameCheck.h"
#include "extract/WriteAll.h"
#include "platform/LongPathFiles.h"
#include "platform/ThreadCodePageLocale.h"

namespace {

// The decoder hands out a file item block by block (64 KiB each). The blocks
// of an item are gathered until the item is complete, so that an item that
// fails to decode leaves an existing file as it was; an item larger than this
// is written block by block once this much has been decoded, which keeps the
// memory of an extraction small whatever sizes the archive holds.
constexpr size_t kGatheredLimit = 1 << 20;

struct Walk {
    const char* destination;
    size_t allowance;          // of the path length limits (extract/EntryPaths.h)
    ByteString gathered;       // the decoded start of the current item
    ByteString ensuredFolder;  // the folder the last item needed
    WindowsNameCheck names;    // the names met so far
};

// The target of an item: destination + the item's folders + "\" + its file
// name. Every folder of the item is created.
ByteString PrepareTarget(Walk& walk, const ByteString& name)
{
    const size_t split = FindLastCharacter(name, "\\/");
    if (split == ByteString::npos)
        return walk.destination + name;
    const ByteString folder = name.substr(0, split);
    if (folder != walk.ensuredFolder) {
        EnsureDirectory(walk.destination, folder, walk.allowance);
        walk.ensuredFolder = folder;
    }
    return walk.destination + folder + "\\" + name.substr(split + 1);
}

// Creates the target for writing, readers allowed: kExtractSucceeded with
// file set, kExtractFileInUse when another program holds it, or
// kExtractFailed.
int32_t CreateTarget(const ByteString& target, HANDLE& file)
{
    file = CreateFileLongA(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE)
        return kExtractSucceeded;
    return GetLastError() == ERROR_SHARING_VIOLATION ? kExtractFileInUse : kExtractFailed;
}

bool Write(HANDLE file, const char* data, size_t length)
{
    return WriteAll(file, data, static_cast<int64_t>(length)) == static_cast<int64_t>(length);
}

// Closes a written file; a file written whole is first put on the disk, so
// that an install never counts as done before its data is there.
int32_t Close(HANDLE file, int32_t result)
{
    const bool flushed = result != kExtractSucceeded || FlushFileBuffers(file);
    const bool closed = CloseHandle(file) != FALSE;
    return closed && flushed ? result : kExtractFailed;
}

// Decodes the rest of the current item without keeping it. The decoder
// checks the item's CRC-32 with its last block, and tells a mismatch as a
// warning: any status but ARCHIVE_OK fails the item. Skipping would not check.
bool DecodeRest(struct archive* reader)
{
    for (;;) {
        const void* block = nullptr;
        size_t length = 0;
        la_int64_t offset = 0;
        const int status = archive_read_data_block(reader, &block, &length, &offset);
        if (status == ARCHIVE_EOF)
            return true;
        if (status != ARCHIVE_OK)
            return false;
    }
}

// A target in use is left as it was; the rest of its item is still decoded,
// as a damaged item fails the walk whether or not its target is in use.
int32_t SkipInUseItem(struct archive* reader)
{
    return DecodeRest(reader) ? kExtractFileInUse : kExtractFailed;
}

// Writes a complete item that was gathered whole.
int32_t WriteGathered(const ByteString& target, const ByteString& gathered)
{
    HANDLE file = INVALID_HANDLE_VALUE;
    const int32_t created = CreateTarget(target, file);
    if (created != kExtractSucceeded)
        return created;
    return Close(file, Write(file, gathered.data(), gathered.size()) ? kExtractSucceeded : kExtractFailed);
}

// Decodes the current item and writes it to target; an ExtractResult. A
// decoding failure (damaged data, a CRC-32 mismatch, an encrypted item) fails.
int32_t DecodeAndWrite(struct archive* reader, const ByteString& target, Walk& walk)
{
    walk.gathered.clear();
    HANDLE file = INVALID_HANDLE_VALUE;
    la_int64_t decoded = 0;
    for (;;) {
        const void* block = nullptr;
        size_t length = 0;
        la_int64_t offset = 0;
        const int status = archive_read_data_block(reader, &block, &length, &offset);
        if (status == ARCHIVE_EOF)
            break;
        if (status != ARCHIVE_OK || offset != decoded)
            return file == INVALID_HANDLE_VALUE ? kExtractFailed : Close(file, kExtractFailed);
        decoded += static_cast<la_int64_t>(length);
        const char* bytes = static_cast<const char*>(block);
        if (file == INVALID_HANDLE_VALUE) {
            if (walk.gathered.size() + length <= kGatheredLimit) {
                walk.gathered.append(bytes, length);
                continue;
            }
            const int32_t created = CreateTarget(target, file);
            if (created == kExtractFileInUse)
                return SkipInUseItem(reader);
            if (created != kExtractSucceeded)
                return created;
            if (!Write(file, walk.gathered.data(), walk.gathered.size()))
                return Close(file, kExtractFailed);
        }
        if (!Write(file, bytes, length))
            return Close(file, kExtractFailed);
    }
    if (file != INVALID_HANDLE_VALUE)
        return Close(file, kExtractSucceeded);
    return WriteGathered(target, walk.gathered);
}

// One file item; an ExtractResult.
int32_t ExtractItem(struct archive* reader, struct archive_entry* item, int headerStatus, Walk& walk)
{
    // The name as the archive stores it, in UTF-16, converted to the active
    // code page, as the file calls take it. A name the code page cannot hold
    // fails the walk: the item would otherwise be lost, or land elsewhere.
    const wchar_t* wide = archive_entry_pathname_w(item);
    if (!wide && headerStatus == ARCHIVE_WARN)
        return kExtractFailed;  // a name that could not be read, rather than none
    ByteString name;
    if (wide && !WideNameToCodePage(wide, name))
        return kExtractFailed;
    if (name.empty())
        return DecodeRest(reader) ? kExtractSucceeded : kExtractFailed;
    const ByteString cleaned = CleanEntryName(name);
    if (walk.names.Accept(cleaned) != WindowsNameFault::kNone)
        return kExtractFailed;
    const ByteString target = PrepareTarget(walk, cleaned);
    if (!FitsPathLimit(target, kMaxPathLength, walk.allowance))
        return kExtractFailed;
    // A link is written as a plain file holding its target, never as a link.
    const char* link = archive_entry_symlink_utf8(item);
    if (archive_entry_filetype(item) == AE_IFLNK && link) {
        if (!DecodeRest(reader))
            return kExtractFailed;
        return WriteGathered(target, link);
    }
    return DecodeAndWrite(reader, target, walk);
}

// Walks the items of an opened archive whose first header has been read;
// directory items are skipped.
int32_t WalkItems(struct archive* reader, struct archive_entry* item, int status,
                  const char* destination, size_t allowance)
{
    Walk walk{destination, allowance, ByteString(), ByteString(), WindowsNameCheck()};
    int32_t result = kExtractSucceeded;
    for (; status == ARCHIVE_OK || status == ARCHIVE_WARN;
         status = archive_read_next_header(reader, &item)) {
        if (archive_entry_filetype(item) == AE_IFDIR)
            continue;
        const int32_t extracted = ExtractItem(reader, item, status, walk);
        if (extracted == kExtractFailed)
            return kExtractFailed;
        if (extracted == kExtractFileInUse)
            result = kExtractFileInUse;
    }
    return status == ARCHIVE_EOF ? result : kExtractFailed;
}

}  // namespace

int32_t C7ZipExtractAction::Extract(const char* data, int64_t size, const char* destination)
{
    if (!data || size <= 0 || size > INT32_MAX || !destination || !*destination)
        return kExtractBadArguments;
    return Extract7z(destination, data, static_cast<int32_t>(size), pathAllowance);
}

int32_t Extract7z(const char* destination, const char* data, int32_t size, size_t pathAllowance)
{
    if (!destination || !*destination)
        return kExtractBadArguments;
    if (!data || size <= 0)
        return kExtractOpenFailed;
    // Item names are stored as UTF-16; libarchive hands them out whole as
    // wide text while this object lives.
    const platform::ThreadCodePageLocale wideNames;
    struct archive* reader = archive_read_new();
    if (!reader)
        return kExtractOpenFailed;
    struct archive_entry* item = nullptr;
    int32_t result = kExtractOpenFailed;
    if (archive_read_support_format_7zip(reader) == ARCHIVE_OK &&
        archive_read_open_memory(reader, data, static_cast<size_t>(size)) == ARCHIVE_OK) {
        const int status = archive_read_next_header(reader, &item);
        if (status == ARCHIVE_EOF)
            result = kExtractSucceeded;
        else if (status == ARCHIVE_OK || status == ARCHIVE_WARN)
            result = WalkItems(reader, item, status, destination, pathAllowance);
    }
    archive_read_free(reader);
    return result;
}
