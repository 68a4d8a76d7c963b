#pragma once
// Installing a package all or nothing. The package is extracted in full
// into a staging folder inside the install folder's work folder; only then
// are its files moved into place, each replaced file kept aside until the
// end. A journal written before the first move tells a later run how to
// undo a swap that was cut off, so that the install folder is always found
// either as it was or with the whole package in place.
#include <memory>

#include "common/ByteString.h"
#include "update/WorkFolderLock.h"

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
// joined with "/" or "\", a folder's name ending with one) can be installed
// below the install folder: the path of a file within the file calls'
// limit, and of each folder within Windows' limit for a folder
// (extract/EntryPaths.h). Staging costs no length: the extraction holds
// each staged path to the length it will have in the install folder, and
// every call on the work folder takes paths of any length
// (platform/LongPathFiles.h).
enum InstallPathFit : int {
    kInstallPathFits = 0,
    kFilePathTooLong = 1,
    kFolderPathTooLong = 2,
};
InstallPathFit InstallPathFitOf(const ByteString& installFolder, const ByteString& entryName);

enum RecoveryResult : int {
    kRecoveredWhole = 0,     // the install folder holds a whole release
    kRecoveredUnproven = 1,  // a journal that could not be read was set aside: the last install may be
                             // half done, and only a whole package installed again proves the folder
    kRecoveryUnfinished = 2, // a swap left could not be undone yet (a file in use); its journal stays
    kRecoveryNotOwned = 3,   // another run works in the work folder, which was left alone
};

// Finishes what an earlier run left, unless another run owns the work
// folder: a swap that was cut off is undone, and the work folder is removed. A journal that cannot be read, or names a path
// the swap could not have touched, is set aside (kept for support) rather
// than followed.
RecoveryResult RecoverInstall(const ByteString& installFolder);

// Takes the work folder, recovers, then makes an empty staging folder; null
// when any of it fails. The work folder is the caller's for as long as it
// keeps the lock: staging, swapping and discarding are done under it.
std::unique_ptr<WorkFolderLock> PrepareStaging(const ByteString& installFolder);

// Moves every staged file into the install folder, creating the folders
// they need, and removes the work folder. Any failure puts back what was
// moved. gate may be null.
SwapResult SwapStaged(const ByteString& installFolder, IInstallSwapGate* gate);

// Removes what the work folder holds but for the owner's lock, a journal set
// aside and the commit record of a journal that stays, then the folder
// itself when nothing is left in it.
void DiscardStaging(const ByteString& installFolder);
