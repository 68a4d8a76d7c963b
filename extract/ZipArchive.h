#pragma once
// Reading a ZIP archive held in memory, entry by entry, through minizip.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/ByteString.h"
#include "platform/win_file.h"

// The description of one entry.
struct ZipEntry {
    int32_t index = 0;        // entry number; for index -1 the number of entries
    ByteString name;          // cleaned name, at most 259 bytes
    uint32_t attributes = 0;  // FILE_ATTRIBUTE_ read-only, hidden, system, directory, archive
    FILETIME accessTime{};
    FILETIME creationTime{};
    FILETIME modificationTime{};
    int32_t compressedSize = 0;    // from the central directory
    int32_t uncompressedSize = 0;
};

// The archive bytes as minizip's stream: reads are cut at the end of the
// block, and a position at or beyond the end reads nothing. An archive that
// is nothing but its end record is streamed behind one zero byte: minizip
// takes an end record at position 0 for none at all.
struct MemoryBlock {
    const char* data = nullptr;
    uint64_t size = 0;      // of the stream, lead byte included
    uint64_t position = 0;
    uint64_t lead = 0;      // zero bytes streamed before data
};

// An open archive, from OpenZip to CloseZip. At most one of its entries is
// open for reading at a time.
struct ZipArchive {
    ZipArchive() = default;
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;
    ~ZipArchive();

    void* reader = nullptr;  // minizip's unzFile
    MemoryBlock block;
    ByteString root;  // the current directory when opened, ending with a separator
    size_t pathAllowance = 0;  // of the path length limits (extract/EntryPaths.h)
    int32_t entryCount = 0;
    int32_t readerIndex = -1;  // the entry the reader stands on
    bool entryOpen = false;
    int32_t describedIndex = -1;  // the last described entry, kept in described
    ZipEntry described;
    std::unique_ptr<char[]> copyBuffer;  // allocated on first use
    ByteString ensuredFolder;            // the folder the last file entry needed
};

enum { kZipOk = 0, kZipFailed = 1 };

// Opens the archive in data (size bytes); null when its central directory
// cannot be found.
std::unique_ptr<ZipArchive> OpenZip(const char* data, int32_t size);

// Describes entry index into entry; index -1 gives the entry count in
// entry.index. kZipOk, or kZipFailed for an index outside the archive, a
// damaged entry or a name longer than 259 bytes.
int GetZipEntry(ZipArchive& archive, int32_t index, ZipEntry& entry);

// Writes entry index to the file path, or creates path for a directory entry;
// kZipOk or kZipFailed.
int ExtractZipEntry(ZipArchive& archive, int32_t index, const ByteString& path);

// Closes the open entry and the reader.
void CloseZip(ZipArchive& archive);
