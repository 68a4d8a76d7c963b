#pragma once
// Installing a validated package: the install folder, the archive kind and
// the extraction.
#include <cstdint>
#include <optional>

class IInstallSwapGate;

// Archive kinds.
enum ArchiveType : int {
    kArchiveUnknown = 0,
    kArchive7z = 1,
    kArchiveZip = 2,
};

// Results of ExtractPackage.
enum {
    kInstallSucceeded = 0,
    kInstallFailed = 5,       // unknown archive kind, or the archive could not be extracted
    kInstallFileInUse = 6,    // a file in use by another program could not be replaced; nothing was installed
};

// Creates every missing directory along path whose name ends with a
// backslash, outer first; true when they all exist afterwards.
bool CreateFolderPath(const char* path);

// The archive kind named by the package URL: "7z" after its first character
// makes a 7z archive, otherwise "zip" after its first character a ZIP archive
// (letter case ignored; the whole URL is searched, not only the extension).
int GetArchiveType(const char* url);

// The archive kind the package's first bytes say it is: the 7z signature
// (37 7A BC AF 27 1C) or a ZIP local file header ("PK\3\4") at offset 0;
// anything else is of no kind.
int GetContentArchiveType(const char* data, int64_t size);

// Unpacks the package (size bytes) of the given kind into folder, which ends
// with a backslash: every file of the package or, on any failure, none
// (update/StagedInstall.h). A package whose first bytes are not of that kind
// fails before anything is written. gate, when given, is asked before the
// installed files are replaced. With a release sequence number, the record
// of the installed release (update/ReleaseRecord.h) is staged with the
// package's files and installed with them.
int ExtractPackage(int kind, const char* data, int64_t size, const char* folder,
                   IInstallSwapGate* gate = nullptr, std::optional<uint64_t> release = std::nullopt);
