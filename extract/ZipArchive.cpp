#include "extract/ZipArchive.h"

#include <unzip.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/CodePageText.h"
#include "extract/EntryPaths.h"
#include "extract/NameCodePage.h"
#include "extract/WriteAll.h"
#include "platform/LongPathFiles.h"

namespace {

constexpr unsigned kCopyBufferSize = 262144;
constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kUnixEpochSeconds = 11644473600;  // 1601-01-01 to 1970-01-01
constexpr uint16_t kExtendedTimestampId = 0x5455;   // "UT"
constexpr uLong kEncryptedFlag = 0x0001;
constexpr uLong kStoredMethod = 0;
constexpr uLong kUtf8NameFlag = 0x0800;  // general-purpose bit 11: the name is UTF-8
// A name in UTF-8 takes up to three bytes for a character that the code page
// holds in two, so it is read whole before it is measured in the code page.
constexpr size_t kMaxStoredName = 3 * kMaxPathLength;

unzFile ReaderOf(ZipArchive& archive) { return static_cast<unzFile>(archive.reader); }

// ---------------------------------------------------------------------------
// minizip's stream over the memory block

voidpf ZCALLBACK OpenBlock(voidpf opaque, const void*, int) { return opaque; }

uLong ZCALLBACK ReadBlock(voidpf, voidpf stream, void* buffer, uLong size)
{
    MemoryBlock& block = *static_cast<MemoryBlock*>(stream);
    if (block.position >= block.size)
        return 0;
    const uLong count = static_cast<uLong>(std::min<uint64_t>(size, block.size - block.position));
    char* target = static_cast<char*>(buffer);
    uLong done = 0;
    for (; done < count && block.position < block.lead; ++done, ++block.position)
        target[done] = 0;
    std::memcpy(target + done, block.data + (block.position - block.lead), count - done);
    block.position += count - done;
    return count;
}

uLong ZCALLBACK WriteBlock(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK TellBlock(voidpf, voidpf stream)
{
    return static_cast<MemoryBlock*>(stream)->position;
}

long ZCALLBACK SeekBlock(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    MemoryBlock& block = *static_cast<MemoryBlock*>(stream);
    uint64_t base = 0;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR)
        base = block.position;
    else if (origin == ZLIB_FILEFUNC_SEEK_END)
        base = block.size;
    else if (origin != ZLIB_FILEFUNC_SEEK_SET)
        return -1;
    if (offset > UINT64_MAX - base)
        return -1;
    block.position = base + offset;
    return 0;
}

int ZCALLBACK CloseBlock(voidpf, voidpf) { return 0; }
int ZCALLBACK BlockError(voidpf, voidpf) { return 0; }

// ---------------------------------------------------------------------------
// Entry descriptions

ByteString CurrentDirectoryRoot()
{
    char buffer[MAX_PATH];
    const DWORD length = GetCurrentDirectoryA(sizeof buffer, buffer);
    if (length == 0 || length >= sizeof buffer)
        return ByteString();
    ByteString root(buffer, length);
    if (!EndsWithSeparator(root))
        root += '\\';
    return root;
}

void CloseOpenEntry(ZipArchive& archive)
{
    if (archive.entryOpen) {
        unzCloseCurrentFile(ReaderOf(archive));
        archive.entryOpen = false;
    }
}

// Puts the reader on entry index: from the first entry when going backwards,
// otherwise forwards one by one.
bool MoveTo(ZipArchive& archive, int32_t index)
{
    unzFile reader = ReaderOf(archive);
    if (archive.readerIndex < 0 || index < archive.readerIndex) {
        if (unzGoToFirstFile(reader) != UNZ_OK) {
            archive.readerIndex = -1;
            return false;
        }
        archive.readerIndex = 0;
    }
    while (archive.readerIndex < index) {
        if (unzGoToNextFile(reader) != UNZ_OK) {
            archive.readerIndex = -1;
            return false;
        }
        ++archive.readerIndex;
    }
    return true;
}

// The attributes from the host system that made the entry (the high byte of
// "version made by") and the external attributes.
uint32_t EntryAttributes(uLong versionMadeBy, uLong external)
{
    const uLong host = (versionMadeBy >> 8) & 0xFF;
    if (host == 0 || host == 7 || host == 11 || host == 14) {  // DOS, Mac, NTFS, VFAT
        return external & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                           FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_ARCHIVE);
    }
    // Unix permissions in the high half: a directory, and an owner write bit.
    uint32_t attributes = FILE_ATTRIBUTE_ARCHIVE;
    if (external & (1u << 30))
        attributes |= FILE_ATTRIBUTE_DIRECTORY;
    if (!(external & (1u << 23)))
        attributes |= FILE_ATTRIBUTE_READONLY;
    return attributes;
}

// The entry's DOS date and time, taken as local time, as UTC; zero (which
// leaves a file's time as it is) when the date is not valid.
FILETIME DosTimeAsUtc(uLong dosDate)
{
    FILETIME local{};
    FILETIME utc{};
    if (!DosDateTimeToFileTime(HIWORD(dosDate), LOWORD(dosDate), &local) ||
        !LocalFileTimeToFileTime(&local, &utc))
        return FILETIME{};
    return utc;
}

FILETIME UnixTimeAsFileTime(int32_t seconds)
{
    const uint64_t ticks = static_cast<uint64_t>((seconds + kUnixEpochSeconds) * kTicksPerSecond);
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

uint32_t LoadLittleEndian(const unsigned char* bytes, int size)
{
    uint32_t value = 0;
    for (int i = 0; i < size; ++i)
        value |= uint32_t(bytes[i]) << (8 * i);
    return value;
}

// Applies the first extended-timestamp block ("UT") of the local extra field:
// after a flags byte come 32-bit Unix times, each present when its flag is
// set: bit 0 modification, bit 1 access, bit 2 creation. A time that does not
// lie within its block and the field is ignored.
void ApplyExtendedTimestamp(const std::vector<unsigned char>& field, ZipEntry& entry)
{
    if (field.size() <= 4)
        return;
    size_t offset = 0;
    while (field.size() - offset >= 4) {
        const uint32_t id = LoadLittleEndian(&field[offset], 2);
        const size_t start = offset + 4;
        const size_t size = LoadLittleEndian(&field[offset + 2], 2);
        const size_t end = std::min(field.size(), start + size);
        if (id == kExtendedTimestampId) {
            if (start >= end)
                return;
            const unsigned flags = field[start];
            FILETIME* const times[3] = {&entry.modificationTime, &entry.accessTime,
                                        &entry.creationTime};
            size_t at = start + 1;
            for (int bit = 0; bit < 3; ++bit) {
                if (!(flags & (1u << bit)))
                    continue;
                if (end - at < 4)
                    return;
                *times[bit] = UnixTimeAsFileTime(static_cast<int32_t>(LoadLittleEndian(&field[at], 4)));
                at += 4;
            }
            return;
        }
        if (end - start < size)
            return;  // the block runs past the field
        offset = end;
    }
}

// The extra field of the entry's local header; empty when the local header
// cannot be read. The entry is opened raw, which decodes nothing.
std::vector<unsigned char> LocalExtraField(unzFile reader)
{
    std::vector<unsigned char> field;
    int method = 0;
    if (unzOpenCurrentFile2(reader, &method, nullptr, 1) != UNZ_OK)
        return field;
    const int size = unzGetLocalExtrafield(reader, nullptr, 0);
    if (size > 0) {
        field.resize(static_cast<size_t>(size));
        if (unzGetLocalExtrafield(reader, field.data(), static_cast<unsigned>(size)) != size)
            field.clear();
    }
    unzCloseCurrentFile(reader);
    return field;
}

int32_t ClampedSize(ZPOS64_T size)
{
    return static_cast<int32_t>(std::min<ZPOS64_T>(size, INT32_MAX));
}

// The entry's name in the active code page: as stored, or converted from
// UTF-8 when the entry is marked so. False for a name that is too long, or
// that the code page cannot hold.
bool EntryName(const unz_file_info64& info, const char* stored, ByteString& name)
{
    // A zero byte ends the name, as it would for the file calls.
    const ByteString bytes(stored, std::find(stored, stored + info.size_filename, '\0'));
    if (info.flag & kUtf8NameFlag) {
        if (!Utf8NameToCodePage(bytes, name))
            return false;
    } else {
        name = bytes;
    }
    return name.size() <= kMaxPathLength;  // never cut a name short: the entry is refused
}

// Reads the description of the entry the reader stands on.
bool DescribeCurrentEntry(ZipArchive& archive, int32_t index, ZipEntry& entry)
{
    unzFile reader = ReaderOf(archive);
    unz_file_info64 info{};
    char stored[kMaxStoredName + 1];
    if (unzGetCurrentFileInfo64(reader, &info, stored, sizeof stored, nullptr, 0, nullptr, 0) != UNZ_OK)
        return false;
    ByteString name;
    if (info.size_filename > kMaxStoredName || !EntryName(info, stored, name))
        return false;
    entry = ZipEntry{};
    entry.index = index;
    entry.name = CleanEntryName(name);
    entry.attributes = EntryAttributes(info.version, info.external_fa);
    const FILETIME time = DosTimeAsUtc(info.dosDate);
    entry.accessTime = entry.creationTime = entry.modificationTime = time;
    ApplyExtendedTimestamp(LocalExtraField(reader), entry);
    entry.compressedSize = ClampedSize(info.compressed_size);
    entry.uncompressedSize = ClampedSize(info.uncompressed_size);
    return true;
}

// ---------------------------------------------------------------------------
// Writing one file entry

// Only stored and deflated entries without encryption can be read. minizip
// itself would open some other methods (bzip2) raw and hand out their packed
// bytes, so the method is checked here.
bool IsReadable(unzFile reader)
{
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(reader, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        return false;
    const bool known = info.compression_method == kStoredMethod || info.compression_method == Z_DEFLATED;
    return known && (info.flag & kEncryptedFlag) == 0;
}

// The target of a file entry: absolute paths stand as they are, relative ones
// are below the root. Makes sure the target's folders exist.
ByteString PrepareTarget(ZipArchive& archive, const ByteString& path)
{
    const size_t split = FindLastCharacter(path, "\\/");
    const ByteString folder = split == ByteString::npos ? ByteString() : path.substr(0, split + 1);
    const bool absolute = IsAbsolutePath(folder);
    const ByteString target = absolute ? path : archive.root + path;
    if (FitsPathLimit(target, kMaxPathLength, archive.pathAllowance) && folder != archive.ensuredFolder) {
        EnsureDirectory(absolute ? nullptr : archive.root.c_str(), folder, archive.pathAllowance);
        archive.ensuredFolder = folder;
    }
    return target;
}

// Copies the open entry into file; true when it was read to its end.
bool CopyEntry(ZipArchive& archive, HANDLE file)
{
    unzFile reader = ReaderOf(archive);
    if (!archive.copyBuffer)
        archive.copyBuffer = std::make_unique<char[]>(kCopyBufferSize);
    char* buffer = archive.copyBuffer.get();
    for (;;) {
        const int got = unzReadCurrentFile(reader, buffer, kCopyBufferSize);
        if (got < 0)
            return false;  // damaged data, or an encryption the reader reports
        if (got == 0)
            return unzeof(reader) == 1;  // nothing before the end: the data is short
        if (WriteAll(file, buffer, got) != got)
            return false;
    }
}

int ExtractFileEntry(ZipArchive& archive, const ZipEntry& entry, const ByteString& path)
{
    const ByteString target = PrepareTarget(archive, path);
    if (!FitsPathLimit(target, kMaxPathLength, archive.pathAllowance))
        return kZipFailed;
    unzFile reader = ReaderOf(archive);
    // The entry is opened before the target is touched, so that an entry that
    // cannot be read leaves an existing file as it was.
    if (!IsReadable(reader) || unzOpenCurrentFile(reader) != UNZ_OK)
        return kZipFailed;
    archive.entryOpen = true;
    const DWORD attributes = entry.attributes ? entry.attributes : FILE_ATTRIBUTE_NORMAL;
    HANDLE file = CreateFileLongA(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, attributes,
                                  nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        CloseOpenEntry(archive);
        return kZipFailed;
    }
    bool copied = CopyEntry(archive, file);
    if (copied) {
        SetFileTime(file, &entry.creationTime, &entry.accessTime, &entry.modificationTime);
        // On the disk before the install can count as done.
        copied = FlushFileBuffers(file) != FALSE;
    }
    CloseHandle(file);
    // Closing the entry checks its CRC-32: bytes that do not match are corrupt.
    archive.entryOpen = false;
    if (unzCloseCurrentFile(reader) != UNZ_OK)
        copied = false;
    return copied ? kZipOk : kZipFailed;
}

}  // namespace

ZipArchive::~ZipArchive() { CloseZip(*this); }

std::unique_ptr<ZipArchive> OpenZip(const char* data, int32_t size)
{
    if (!data || size <= 0)
        return nullptr;
    auto archive = std::make_unique<ZipArchive>();
    archive->root = CurrentDirectoryRoot();
    const bool onlyEndRecord = size >= 4 && std::memcmp(data, "PK\x05\x06", 4) == 0;
    archive->block.data = data;
    archive->block.lead = onlyEndRecord ? 1 : 0;
    archive->block.size = static_cast<uint64_t>(size) + archive->block.lead;
    zlib_filefunc64_def functions{};
    functions.zopen64_file = OpenBlock;
    functions.zread_file = ReadBlock;
    functions.zwrite_file = WriteBlock;
    functions.ztell64_file = TellBlock;
    functions.zseek64_file = SeekBlock;
    functions.zclose_file = CloseBlock;
    functions.zerror_file = BlockError;
    functions.opaque = &archive->block;
    archive->reader = unzOpen2_64(&archive->block, &functions);
    if (!archive->reader)
        return nullptr;
    unz_global_info64 info{};
    if (unzGetGlobalInfo64(ReaderOf(*archive), &info) != UNZ_OK || info.number_entry > INT32_MAX)
        return nullptr;
    archive->entryCount = static_cast<int32_t>(info.number_entry);
    return archive;
}

int GetZipEntry(ZipArchive& archive, int32_t index, ZipEntry& entry)
{
    if (index == -1) {
        entry = ZipEntry{};
        entry.index = archive.entryCount;
        return kZipOk;
    }
    if (!archive.reader || index < 0 || index >= archive.entryCount)
        return kZipFailed;
    CloseOpenEntry(archive);
    if (index == archive.describedIndex) {
        entry = archive.described;
        return kZipOk;
    }
    archive.describedIndex = -1;
    if (!MoveTo(archive, index) || !DescribeCurrentEntry(archive, index, archive.described))
        return kZipFailed;
    archive.describedIndex = index;
    entry = archive.described;
    return kZipOk;
}

int ExtractZipEntry(ZipArchive& archive, int32_t index, const ByteString& path)
{
    ZipEntry entry;
    if (GetZipEntry(archive, index, entry) != kZipOk || !FitsPathLimit(path, kMaxPathLength, archive.pathAllowance))
        return kZipFailed;
    // A name ending with a separator is a folder whatever its attributes say,
    // as some archivers leave a folder's attributes empty.
    if ((entry.attributes & FILE_ATTRIBUTE_DIRECTORY) || EndsWithSeparator(entry.name)) {
        EnsureDirectory(IsAbsolutePath(path) ? nullptr : archive.root.c_str(), path, archive.pathAllowance);
        return kZipOk;
    }
    return ExtractFileEntry(archive, entry, path);
}

void CloseZip(ZipArchive& archive)
{
    if (!archive.reader)
        return;
    CloseOpenEntry(archive);
    unzClose(ReaderOf(archive));
    archive.reader = nullptr;
}
