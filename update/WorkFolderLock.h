#pragma once
// Ownership of an install folder's work folder: a lock file inside it, held
// open without sharing for as long as a run works there. No other run can
// open or delete it, so a run that owns the work folder is the only one that
// recovers, stages or swaps through it.
#include "common/ByteString.h"
#include "platform/win_types.h"

// The lock file's name inside the work folder.
constexpr char kWorkFolderLockName[] = "lock";

class WorkFolderLock {
public:
    // Takes the work folder (a path that ends with a separator); with
    // create, the folder is made first when it is missing.
    WorkFolderLock(const ByteString& workFolder, bool create);
    // Lets the folder go: the lock file is deleted, and so is the work
    // folder when nothing else is left in it.
    ~WorkFolderLock();
    WorkFolderLock(const WorkFolderLock&) = delete;
    WorkFolderLock& operator=(const WorkFolderLock&) = delete;

    // False when another run owns the folder, or it could not be made.
    bool Owned() const;

private:
    ByteString folder;
    HANDLE file;
};
