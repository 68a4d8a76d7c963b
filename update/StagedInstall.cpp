#include "update/StagedInstall.h"

#include <algorithm>
#include <string_view>

#include "common/CodePageText.h"
#include "extract/EntryPaths.h"
#include "platform/LongPathFiles.h"
#include "update/FolderTree.h"
#include "update/InstallJournal.h"
#include "update/WorkFolderLock.h"

namespace {

constexpr char kWorkFolderName[] = "~qlupdate";

ByteString JournalPath(const ByteString& install) { return InstallWorkFolder(install) + "journal"; }
ByteString BackupFolder(const ByteString& install) { return InstallWorkFolder(install) + "old\\"; }
// A journal that could not be read, set aside: while it is there, no run
// takes the install folder as whole. The next install that succeeds gives it
// its kept name.
ByteString SetAsideJournalPath(const ByteString& install) { return JournalPath(install) + ".unreadable"; }
ByteString KeptJournalPath(const ByteString& install) { return SetAsideJournalPath(install) + ".old"; }
ByteString CommitRecordPath(const ByteString& install) { return JournalPath(install) + ".committed"; }

// ---------------------------------------------------------------------------
// Planning: what the install folder holds of the package's paths, and
// whether each file there could be replaced (the test the extraction itself
// would have met: opening it for writing, readers allowed).

bool IsWorkFolderPath(const ByteString& path)
{
    const ByteString head = path.substr(0, FindCharacter(path, "\\/"));
    return head.size() == sizeof kWorkFolderName - 1 &&
           std::equal(head.begin(), head.end(), kWorkFolderName, [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
           });
}

// A name that stays in its folder: not empty, not made of dots and spaces
// alone (".." and the forms Windows trims to it), no drive or stream colon
// and no control character.
bool IsPlainName(std::string_view name)
{
    const bool dotsAndSpaces = name.find_first_not_of(". ") == std::string_view::npos;
    return !dotsAndSpaces && std::none_of(name.begin(), name.end(), [](char c) {
        return c == ':' || static_cast<unsigned char>(c) < 0x20;
    });
}

// Paths the journal can hold and the swap and its undoing may touch:
// relative, below the install folder and outside its work folder.
bool IsPlannable(const ByteString& path)
{
    std::string_view rest(path);
    for (;;) {
        const size_t separator = FindCharacter(rest, "\\/");
        if (!IsPlainName(rest.substr(0, separator)))
            return false;
        if (separator == std::string_view::npos)
            break;
        rest.remove_prefix(separator + 1);
    }
    return !IsWorkFolderPath(path);
}

bool IsPlannable(const SwapPlan& plan)
{
    return std::all_of(plan.begin(), plan.end(), [](const SwapEntry& entry) { return IsPlannable(entry.path); });
}

SwapResult CheckReplaceable(const ByteString& target)
{
    HANDLE file = CreateFileLongA(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_SHARING_VIOLATION ? kSwapInUse : kSwapFailed;
    CloseHandle(file);
    return kSwapDone;
}

SwapResult MakePlan(const ByteString& install, const FolderTree& tree, SwapPlan& plan)
{
    for (const ByteString& folder : tree.folders) {
        const ByteString target = install + folder;
        if (!IsPlannable(folder) || (PathExists(target) && !IsFolder(target)))
            return kSwapFailed;
        plan.push_back(SwapEntry{true, IsFolder(target), folder});
    }
    for (const ByteString& file : tree.files) {
        const ByteString target = install + file;
        if (!IsPlannable(file))
            return kSwapFailed;
        const bool existed = PathExists(target);
        if (existed) {
            const SwapResult replaceable = CheckReplaceable(target);
            if (replaceable != kSwapDone)
                return replaceable;
        }
        plan.push_back(SwapEntry{false, existed, file});
    }
    return kSwapDone;
}

// The folders of the backups, made before the journal: the swap itself
// only renames.
bool MakeBackupFolders(const ByteString& install, const FolderTree& tree)
{
    const ByteString backups = BackupFolder(install);
    if (!CreateDirectoryLongA(backups.c_str(), nullptr))
        return false;
    for (const ByteString& folder : tree.folders)
        if (!CreateDirectoryLongA((backups + folder).c_str(), nullptr))
            return false;
    return true;
}

// ---------------------------------------------------------------------------
// Moving in, and putting back

// Moves a file, by a copy where it goes to another volume (a folder of the
// install can be a mount point or a junction); returns once the move is on
// the disk.
bool MoveAnywhere(const ByteString& from, const ByteString& to, DWORD flags)
{
    return MoveFileExLongA(from.c_str(), to.c_str(), flags | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH) != FALSE;
}

// Puts the staged file in the place of the installed one, which goes to
// backup: the new file keeps the old one's security and attributes. Across
// volumes, which ReplaceFileA does not take (and where it renamed nothing),
// both are moved, by copy.
bool ReplaceInstalled(const ByteString& target, const ByteString& staged, const ByteString& backup)
{
    if (ReplaceFileLongA(target.c_str(), staged.c_str(), backup.c_str(),
                         REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_WRITE_THROUGH, nullptr, nullptr))
        return true;
    const DWORD error = GetLastError();
    if (error != ERROR_UNABLE_TO_MOVE_REPLACEMENT && error != ERROR_NOT_SAME_DEVICE)
        return false;
    return MoveAnywhere(target, backup, 0) && MoveAnywhere(staged, target, 0);
}

// Makes the new folders and moves each file in, the file it replaces aside
// first. False at the first failure, with its error as the last error.
bool MoveIn(const ByteString& install, const SwapPlan& plan)
{
    const ByteString staging = StagingFolder(install);
    const ByteString backups = BackupFolder(install);
    for (const SwapEntry& entry : plan) {
        const ByteString target = install + entry.path;
        if (entry.folder) {
            if (!entry.existed && !CreateDirectoryLongA(target.c_str(), nullptr))
                return false;
            continue;
        }
        const ByteString staged = staging + entry.path;
        if (entry.existed ? !ReplaceInstalled(target, staged, backups + entry.path)
                          : !MoveAnywhere(staged, target, 0))
            return false;
    }
    return true;
}

// Undoes what a swap of plan did, whatever point it reached: the files set
// aside go back, the files moved in where none was go, and so do the new
// folders. Running it again after it was cut off is harmless.
bool Undo(const ByteString& install, const SwapPlan& plan)
{
    const ByteString staging = StagingFolder(install);
    const ByteString backups = BackupFolder(install);
    bool undone = true;
    for (auto entry = plan.rbegin(); entry != plan.rend(); ++entry) {
        const ByteString target = install + entry->path;
        if (entry->folder) {
            if (!entry->existed)
                RemoveDirectoryLongA(target.c_str());
            continue;
        }
        const ByteString backup = backups + entry->path;
        if (PathExists(backup)) {
            SetFileAttributesLongA(target.c_str(), FILE_ATTRIBUTE_NORMAL);
            undone = MoveAnywhere(backup, target, MOVEFILE_REPLACE_EXISTING) && undone;
        } else if (!entry->existed && !PathExists(staging + entry->path) && PathExists(target)) {
            SetFileAttributesLongA(target.c_str(), FILE_ATTRIBUTE_NORMAL);
            undone = DeleteFileLongA(target.c_str()) && undone;
        }
    }
    return undone;
}

SwapResult ResultOfError(DWORD error)
{
    return error == ERROR_SHARING_VIOLATION ? kSwapInUse : kSwapFailed;
}

// Once every file is in place the install has happened. Deleting the
// journal says so; a journal that cannot be deleted (another program holds
// it) gets a commit record beside it, which keeps every later run from
// undoing the swap. With neither, the swap is undone now.
bool Commit(const ByteString& install, const SwapPlan& plan)
{
    const ByteString journal = JournalPath(install);
    if (DeleteFileLongA(journal.c_str()) || WriteCommitRecord(CommitRecordPath(install)))
        return true;
    if (Undo(install, plan))
        DeleteFileLongA(journal.c_str());
    return false;
}

// The swap proper, journal first. The journal stays only when a failed
// swap could not be undone, or beside the commit record.
SwapResult Swap(const ByteString& install, const SwapPlan& plan)
{
    if (!WriteJournal(JournalPath(install), plan))
        return kSwapFailed;
    if (MoveIn(install, plan))
        return Commit(install, plan) ? kSwapDone : kSwapFailed;
    const SwapResult failed = ResultOfError(GetLastError());
    if (Undo(install, plan))
        DeleteFileLongA(JournalPath(install).c_str());
    return failed;
}

// Whether what the journal tells of is over: no journal, or a committed swap.
bool SwapOver(const ByteString& install)
{
    return !PathExists(JournalPath(install)) || PathExists(CommitRecordPath(install));
}

// Undoes the swap the journal tells of and deletes the journal, or sets
// aside a journal that is no whole journal or names a path no swap could
// have touched. False when the journal stays with a swap still to undo.
bool FinishJournal(const ByteString& install)
{
    if (SwapOver(install))
        return true;
    const ByteString journal = JournalPath(install);
    SwapPlan plan;
    const JournalReadResult read = ReadJournal(journal, plan);
    if (read == kJournalNotOpened)
        return false;
    if (read == kJournalMalformed || !IsPlannable(plan))
        return MoveFileExLongA(journal.c_str(), SetAsideJournalPath(install).c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    return Undo(install, plan) && DeleteFileLongA(journal.c_str());
}

// The names in the work folder that a discard leaves: the lock of the run
// that owns it, the journals set aside, and the commit record (which goes
// only after the journal it stands for).
bool OutlivesDiscard(const ByteString& install, const ByteString& name)
{
    const ByteString path = InstallWorkFolder(install) + name;
    return name == kWorkFolderLockName || path == SetAsideJournalPath(install) || path == KeptJournalPath(install) ||
           path == CommitRecordPath(install);
}

// The recovery proper, by the run that owns the work folder.
RecoveryResult RecoverOwned(const ByteString& install)
{
    if (PathExists(JournalPath(install)) && !FinishJournal(install))
        return kRecoveryUnfinished;
    DiscardStaging(install);
    return PathExists(SetAsideJournalPath(install)) ? kRecoveredUnproven : kRecoveredWhole;
}

}  // namespace

ByteString InstallWorkFolder(const ByteString& installFolder)
{
    return installFolder + kWorkFolderName + "\\";
}

ByteString StagingFolder(const ByteString& installFolder)
{
    return InstallWorkFolder(installFolder) + "new\\";
}

InstallPathFit InstallPathFitOf(const ByteString& installFolder, const ByteString& entryName)
{
    const ByteString installed = installFolder + entryName;
    const size_t end = installed.find_last_not_of("\\/");
    const size_t folderEnd = EndsWithSeparator(entryName)
                                 ? end + 1
                                 : FindLastCharacter(std::string_view(installed).substr(0, end + 1), "\\/");
    if (folderEnd != ByteString::npos && folderEnd > kMaxFolderPathLength)
        return kFolderPathTooLong;
    return EndsWithSeparator(entryName) || installed.size() <= kMaxPathLength ? kInstallPathFits : kFilePathTooLong;
}

namespace {

// A work folder that is a link (a symbolic link, junction or mount point)
// was made by no run: it goes as itself, before anything is locked, listed
// or removed through it, and what it points to stays.
void RemoveWorkFolderLink(const ByteString& work)
{
    const ByteString path = work.substr(0, work.size() - 1);
    const DWORD attributes = GetFileAttributesLongA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        RemoveFolderTree(work);
}

}  // namespace

RecoveryResult RecoverInstall(const ByteString& installFolder)
{
    const ByteString work = InstallWorkFolder(installFolder);
    RemoveWorkFolderLink(work);
    if (!PathExists(work))
        return kRecoveredWhole;
    const WorkFolderLock lock(work, false);
    if (!lock.Owned())
        return PathExists(work) ? kRecoveryNotOwned : kRecoveredWhole;
    return RecoverOwned(installFolder);
}

std::unique_ptr<WorkFolderLock> PrepareStaging(const ByteString& installFolder)
{
    RemoveWorkFolderLink(InstallWorkFolder(installFolder));
    auto lock = std::make_unique<WorkFolderLock>(InstallWorkFolder(installFolder), true);
    if (!lock->Owned())
        return nullptr;
    const RecoveryResult recovered = RecoverOwned(installFolder);
    if (recovered != kRecoveredWhole && recovered != kRecoveredUnproven)
        return nullptr;
    if (PathExists(JournalPath(installFolder)) || PathExists(CommitRecordPath(installFolder)))
        return nullptr;  // a committed swap's journal or record that is still held
    if (!CreateDirectoryLongA(StagingFolder(installFolder).c_str(), nullptr))
        return nullptr;
    return lock;
}

SwapResult SwapStaged(const ByteString& installFolder, IInstallSwapGate* gate)
{
    FolderTree tree;
    SwapPlan plan;
    SwapResult result = kSwapFailed;
    if (ListFolderTree(StagingFolder(installFolder), tree)) {
        result = MakePlan(installFolder, tree, plan);
        if (result == kSwapDone && !MakeBackupFolders(installFolder, tree))
            result = kSwapFailed;
    }
    if (result == kSwapDone) {
        if (!gate || gate->BeginSwap()) {
            result = Swap(installFolder, plan);
            if (gate)
                gate->EndSwap();
        } else {
            result = kSwapFailed;
        }
    }
    if (result == kSwapDone && PathExists(SetAsideJournalPath(installFolder)))
        MoveFileExLongA(SetAsideJournalPath(installFolder).c_str(), KeptJournalPath(installFolder).c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (SwapOver(installFolder))
        DiscardStaging(installFolder);
    return result;
}

void DiscardStaging(const ByteString& installFolder)
{
    const ByteString work = InstallWorkFolder(installFolder);
    FolderTree tree;
    ListFolderTree(work, tree);
    for (const ByteString& folder : tree.folders)
        if (FindCharacter(folder, "\\") == ByteString::npos)
            RemoveFolderTree(work + folder + "\\");
    for (const ByteString& file : tree.files) {
        const ByteString path = work + file;
        if (FindCharacter(file, "\\") == ByteString::npos && !OutlivesDiscard(installFolder, file)) {
            SetFileAttributesLongA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileLongA(path.c_str());
        }
    }
    // The commit record goes only after the journal it stands for.
    if (!PathExists(JournalPath(installFolder)))
        DeleteFileLongA(CommitRecordPath(installFolder).c_str());
    RemoveDirectoryLongA(work.substr(0, work.size() - 1).c_str());
}
