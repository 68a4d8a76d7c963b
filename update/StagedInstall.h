#pragma once
// Installing a package all or nothing. The package is extracted in full
// into a staging folder inside the install folder's work folder; only then
// are its files moved into place, each replaced file kept aside until the
// end. A journal written before the first move tells a later run how to
// undo a swap that was cut off, so that the install folder is always found
// either as it was or with the whole package in place.
#include "common/ByteString.h"

enum SwapResult : int {
    kSwapDone = 0,
    kSwapFailed = 1,  // nothing was changed
    kSwapInUse = 2,   // a file to replace is in use by another program; nothing was changed
};

// Asked around the moves that replace the installed files, so that nobody
// starts the installed program while they happen.
class IInstallSwapGate {
public:
    // False when the files must be left as they are.
    virtual bool BeginSwap() = 0;
    virtual void EndSwap() = 0;

protected:
    ~IInstallSwapGate() = default;
};

// The work folder of an install folder (which ends with a separator), and
// the staging folder inside it that extraction writes to.
ByteString InstallWorkFolder(const ByteString& installFolder);
ByteString StagingFolder(const ByteString& installFolder);

// Whether a package entry (its name as extraction cleans it, folders
// joined with "/" or "\", a folder's name ending with one) can be staged
// below the install folder: the staged path of a file within the file
// calls' limit, and of each folder within Windows' limit for a folder
// (extract/EntryPaths.h).
enum StagingFit : int {
    kStagingFits = 0,
    kStagedFileTooLong = 1,
    kStagedFolderTooLong = 2,
};
StagingFit StagingFitOf(const ByteString& installFolder, const ByteString& entryName);

// Finishes what an earlier run left: a swap that was cut off is undone, and
// the work folder is removed. False when the install folder could not be
// brought back (the journal stays for the next run).
bool RecoverInstall(const ByteString& installFolder);

// Recovers, then makes an empty staging folder; false when either fails.
bool PrepareStaging(const ByteString& installFolder);

// Moves every staged file into the install folder, creating the folders
// they need, and removes the work folder. Any failure puts back what was
// moved. gate may be null.
SwapResult SwapStaged(const ByteString& installFolder, IInstallSwapGate* gate);

// Removes the work folder with what it holds.
void DiscardStaging(const ByteString& installFolder);
