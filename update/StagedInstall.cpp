#include "update/StagedInstall.h"

#include <algorithm>
#include <vector>

#include "extract/EntryPaths.h"
#include "platform/win_file.h"
#include "update/FolderTree.h"

namespace {

constexpr char kWorkFolderName[] = "~qlupdate";
constexpr char kJournalHeader[] = "qlupdate swap 1";
constexpr char kJournalEnd[] = "end";

// One folder or file of the package, as the swap handles it.
struct SwapEntry {
    bool folder = false;
    bool existed = false;  // the install folder held it before the swap
    ByteString path;       // relative to the install folder
};
using SwapPlan = std::vector<SwapEntry>;

ByteString JournalPath(const ByteString& install) { return InstallWorkFolder(install) + "journal"; }
ByteString BackupFolder(const ByteString& install) { return InstallWorkFolder(install) + "old\\"; }

// ---------------------------------------------------------------------------
// The journal: a header line, one line per entry ("D" or "F", then 1 when it
// existed before, then its path) and an end line. It is written under
// another name and renamed into place, so it is found whole or not at all.

ByteString JournalText(const SwapPlan& plan)
{
    ByteString text = ByteString(kJournalHeader) + "\n";
    for (const SwapEntry& entry : plan) {
        text += entry.folder ? "D " : "F ";
        text += entry.existed ? "1 " : "0 ";
        text += entry.path + "\n";
    }
    return text + kJournalEnd + "\n";
}

bool ParseJournal(const ByteString& text, SwapPlan& plan)
{
    plan.clear();
    size_t at = 0;
    bool first = true;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        if (end == ByteString::npos)
            return false;
        const ByteString line = text.substr(at, end - at);
        at = end + 1;
        if (first) {
            if (line != kJournalHeader)
                return false;
            first = false;
            continue;
        }
        if (line == kJournalEnd)
            return at == text.size();
        if (line.size() < 5 || (line[0] != 'D' && line[0] != 'F') || line[1] != ' ' ||
            (line[2] != '0' && line[2] != '1') || line[3] != ' ')
            return false;
        plan.push_back(SwapEntry{line[0] == 'D', line[2] == '1', line.substr(4)});
    }
    return false;
}

bool WriteWholeFile(const ByteString& path, const ByteString& text)
{
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool wrote = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                       written == text.size() && FlushFileBuffers(file);
    return CloseHandle(file) && wrote;
}

bool ReadWholeFile(const ByteString& path, ByteString& text)
{
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD high = 0;
    const DWORD size = GetFileSize(file, &high);
    DWORD got = 0;
    text.assign(size, '\0');
    const bool read = high == 0 && size != 0xFFFFFFFF && ReadFile(file, text.data(), size, &got, nullptr) &&
                      got == size;
    CloseHandle(file);
    return read;
}

bool WriteJournal(const ByteString& install, const SwapPlan& plan)
{
    const ByteString written = InstallWorkFolder(install) + "journal.new";
    return WriteWholeFile(written, JournalText(plan)) &&
           MoveFileExA(written.c_str(), JournalPath(install).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

bool ReadJournal(const ByteString& install, SwapPlan& plan)
{
    ByteString text;
    return ReadWholeFile(JournalPath(install), text) && ParseJournal(text, plan);
}

// ---------------------------------------------------------------------------
// Planning: what the install folder holds of the package's paths, and
// whether each file there could be replaced (the test the extraction itself
// would have met: opening it for writing, readers allowed).

bool IsWorkFolderPath(const ByteString& path)
{
    const ByteString head = path.substr(0, path.find('\\'));
    return head.size() == sizeof kWorkFolderName - 1 &&
           std::equal(head.begin(), head.end(), kWorkFolderName, [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
           });
}

// Paths the journal can hold and that lie outside the work folder.
bool IsPlannable(const ByteString& path)
{
    const bool plainText = std::none_of(path.begin(), path.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20;
    });
    return plainText && !IsWorkFolderPath(path);
}

SwapResult CheckReplaceable(const ByteString& target)
{
    HANDLE file = CreateFileA(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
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
    if (!CreateDirectoryA(backups.c_str(), nullptr))
        return false;
    for (const ByteString& folder : tree.folders)
        if (!CreateDirectoryA((backups + folder).c_str(), nullptr))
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
    return MoveFileExA(from.c_str(), to.c_str(), flags | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH) != FALSE;
}

// Puts the staged file in the place of the installed one, which goes to
// backup: the new file keeps the old one's security and attributes. Across
// volumes, which ReplaceFileA does not take (and where it renamed nothing),
// both are moved, by copy.
bool ReplaceInstalled(const ByteString& target, const ByteString& staged, const ByteString& backup)
{
    if (ReplaceFileA(target.c_str(), staged.c_str(), backup.c_str(),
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
            if (!entry.existed && !CreateDirectoryA(target.c_str(), nullptr))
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
                RemoveDirectoryA(target.c_str());
            continue;
        }
        const ByteString backup = backups + entry->path;
        if (PathExists(backup)) {
            SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL);
            undone = MoveAnywhere(backup, target, MOVEFILE_REPLACE_EXISTING) && undone;
        } else if (!entry->existed && !PathExists(staging + entry->path) && PathExists(target)) {
            SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL);
            undone = DeleteFileA(target.c_str()) && undone;
        }
    }
    return undone;
}

SwapResult ResultOfError(DWORD error)
{
    return error == ERROR_SHARING_VIOLATION ? kSwapInUse : kSwapFailed;
}

// The swap proper, journal first. The journal stays only when a failed
// swap could not be undone.
SwapResult Swap(const ByteString& install, const SwapPlan& plan)
{
    if (!WriteJournal(install, plan))
        return kSwapFailed;
    if (MoveIn(install, plan))
        return DeleteFileA(JournalPath(install).c_str()) ? kSwapDone : kSwapFailed;
    const SwapResult failed = ResultOfError(GetLastError());
    if (Undo(install, plan))
        DeleteFileA(JournalPath(install).c_str());
    return failed;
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

StagingFit StagingFitOf(const ByteString& installFolder, const ByteString& entryName)
{
    const ByteString staged = StagingFolder(installFolder) + entryName;
    const size_t end = staged.find_last_not_of("\\/");
    const size_t folderEnd = EndsWithSeparator(entryName) ? end + 1 : staged.find_last_of("\\/", end);
    if (folderEnd != ByteString::npos && folderEnd > kMaxFolderPathLength)
        return kStagedFolderTooLong;
    return EndsWithSeparator(entryName) || staged.size() <= kMaxPathLength ? kStagingFits : kStagedFileTooLong;
}

bool RecoverInstall(const ByteString& installFolder)
{
    const ByteString work = InstallWorkFolder(installFolder);
    if (!PathExists(work))
        return true;
    const ByteString journal = JournalPath(installFolder);
    if (PathExists(journal)) {
        SwapPlan plan;
        if (!ReadJournal(installFolder, plan) || !Undo(installFolder, plan) || !DeleteFileA(journal.c_str()))
            return false;
    }
    RemoveFolderTree(work);
    return true;
}

bool PrepareStaging(const ByteString& installFolder)
{
    const ByteString work = InstallWorkFolder(installFolder);
    if (!RecoverInstall(installFolder) || PathExists(work))
        return false;
    return CreateDirectoryA(work.c_str(), nullptr) &&
           CreateDirectoryA(StagingFolder(installFolder).c_str(), nullptr);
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
    if (!PathExists(JournalPath(installFolder)))
        DiscardStaging(installFolder);
    return result;
}

void DiscardStaging(const ByteString& installFolder)
{
    RemoveFolderTree(InstallWorkFolder(installFolder));
}
