#include "extract/SevenZipExtractAction.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <new>

#include "extract/EntryPaths.h"
#include "extract/WriteAll.h"
#include "platform/internal/ThreadUtf8Locale.h"
#include "platform/win_file.h"

namespace {

// The decoded bytes of a file item are gathered before its target is touched,
// so that an item that fails to decode leaves an existing file as it was. The
// first reservation is capped: a header may claim any size.
constexpr la_int64_t kLargestFirstReservation = 64 << 20;

// Decodes the current item into decoded; false when decoding fails (damaged
// data, a CRC-32 mismatch, an encrypted item, no memory).
bool DecodeItem(struct archive* reader, struct archive_entry* item, ByteString& decoded)
{
    decoded.clear();
    try {
        if (archive_entry_size_is_set(item) && archive_entry_size(item) > 0)
            decoded.reserve(static_cast<size_t>(
                std::min(archive_entry_size(item), kLargestFirstReservation)));
        for (;;) {
            const void* block = nullptr;
            size_t length = 0;
            la_int64_t offset = 0;
            const int status = archive_read_data_block(reader, &block, &length, &offset);
            if (status == ARCHIVE_EOF)
                break;
            if (status < ARCHIVE_WARN || offset != static_cast<la_int64_t>(decoded.size()))
                return false;
            decoded.append(static_cast<const char*>(block), length);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    // A link is written as a plain file holding its target, never as a link.
    const char* link = archive_entry_symlink_utf8(item);
    if (decoded.empty() && link)
        decoded = link;
    return true;
}

// The target of an item: destination + the item's folders + "\" + its file
// name. Every folder of the item is created.
ByteString PrepareTarget(const char* destination, const ByteString& name, ByteString& ensuredFolder)
{
    const size_t split = name.find_last_of("\\/");
    if (split == ByteString::npos)
        return destination + name;
    const ByteString folder = name.substr(0, split);
    if (folder != ensuredFolder) {
        EnsureDirectory(destination, folder);
        ensuredFolder = folder;
    }
    return destination + folder + "\\" + name.substr(split + 1);
}

// Writes one decoded file; an ExtractResult.
int32_t WriteItem(const char* destination, const ByteString& name, const ByteString& decoded,
                  ByteString& ensuredFolder)
{
    const ByteString target = PrepareTarget(destination, CleanEntryName(name), ensuredFolder);
    if (target.size() > kMaxPathLength)
        return kExtractFailed;
    HANDLE file = CreateFileA(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_SHARING_VIOLATION ? kExtractFileInUse : kExtractFailed;
    const int64_t length = static_cast<int64_t>(decoded.size());
    const bool written = WriteAll(file, decoded.data(), length) == length;
    const bool closed = CloseHandle(file) != FALSE;
    return written && closed ? kExtractSucceeded : kExtractFailed;
}

// Walks the items of an opened archive whose first header has been read.
int32_t WalkItems(struct archive* reader, struct archive_entry* item, int firstStatus,
                  const char* destination)
{
    int32_t result = kExtractSucceeded;
    ByteString decoded;
    ByteString ensuredFolder;
    int status = firstStatus;
    for (; status == ARCHIVE_OK || status == ARCHIVE_WARN;
         status = archive_read_next_header(reader, &item)) {
        if (archive_entry_filetype(item) == AE_IFDIR)
            continue;
        if (!DecodeItem(reader, item, decoded))
            return kExtractFailed;
        const char* name = archive_entry_pathname_utf8(item);
        if (!name && status == ARCHIVE_WARN)
            return kExtractFailed;  // a name that could not be read, rather than none
        if (!name || !*name)
            continue;
        const int32_t written = WriteItem(destination, name, decoded, ensuredFolder);
        if (written == kExtractFailed)
            return kExtractFailed;
        if (written == kExtractFileInUse)
            result = kExtractFileInUse;
    }
    return status == ARCHIVE_EOF ? result : kExtractFailed;
}

}  // namespace

int32_t C7ZipExtractAction::Extract(const char* data, int64_t size, const char* destination)
{
    if (!data || size <= 0 || size > INT32_MAX || !destination || !*destination)
        return kExtractBadArguments;
    return Extract7z(destination, data, static_cast<int32_t>(size));
}

int32_t Extract7z(const char* destination, const char* data, int32_t size)
{
    if (!destination || !*destination)
        return kExtractBadArguments;
    if (!data || size <= 0)
        return kExtractOpenFailed;
    // Item names are stored as UTF-16; libarchive converts them by the locale.
    const platform::ThreadUtf8Locale utf8Names;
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
            result = WalkItems(reader, item, status, destination);
    }
    archive_read_free(reader);
    return result;
}
