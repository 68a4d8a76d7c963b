#include "update/FolderTree.h"

#include "platform/LongPathFiles.h"

namespace {

bool IsDotName(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// What a name in a folder is. A link (a symbolic link, a junction, a mount
// point: any reparse point) is never looked through: it is handled as
// itself, a folder link as what RemoveDirectoryA removes, a file link as
// what DeleteFileA removes.
enum class NameKind { kFile, kFolder, kFolderLink, kFileLink };

NameKind KindOf(DWORD attributes)
{
    const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return folder ? NameKind::kFolderLink : NameKind::kFileLink;
    return folder ? NameKind::kFolder : NameKind::kFile;
}

// Calls visit(name, kind) for every name in folder but "." and "..";
// false when the folder cannot be read or visit says stop.
template <typename Visit>
bool ForEachName(const ByteString& folder, Visit visit)
{
    WIN32_FIND_DATAA found{};
    HANDLE search = FindFirstFileLongA((folder + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    bool walked = true;
    do {
        if (IsDotName(found.cFileName))
            continue;
        if (!visit(ByteString(found.cFileName), KindOf(found.dwFileAttributes))) {
            walked = false;
            break;
        }
    } while (FindNextFileLongA(search, &found));
    FindClose(search);
    return walked;
}

// A link below the listed folder makes the listing fail: what it points to
// is no part of the tree.
bool ListBelow(const ByteString& root, const ByteString& relative, FolderTree& tree)
{
    return ForEachName(root + relative, [&](const ByteString& name, NameKind kind) {
        const ByteString path = relative + name;
        if (kind == NameKind::kFile) {
            tree.files.push_back(path);
            return true;
        }
        if (kind != NameKind::kFolder)
            return false;
        tree.folders.push_back(path);
        return ListBelow(root, path + "\\", tree);
    });
}

// Removes a link itself, never what it points to.
bool RemoveLink(const ByteString& path, NameKind kind)
{
    return kind == NameKind::kFolderLink ? RemoveDirectoryLongA(path.c_str()) != FALSE
                                         : DeleteFileLongA(path.c_str()) != FALSE;
}

void RemoveBelow(const ByteString& folder)
{
    ForEachName(folder, [&](const ByteString& name, NameKind kind) {
        const ByteString path = folder + name;
        if (kind == NameKind::kFolder) {
            RemoveFolderTree(path + "\\");
        } else if (kind == NameKind::kFile) {
            SetFileAttributesLongA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileLongA(path.c_str());
        } else {
            RemoveLink(path, kind);
        }
        return true;
    });
}

}  // namespace

bool ListFolderTree(const ByteString& folder, FolderTree& tree)
{
    tree = FolderTree{};
    return ListBelow(folder, ByteString(), tree);
}

bool RemoveFolderTree(const ByteString& folder)
{
    const ByteString bare = folder.substr(0, folder.size() - 1);
    const DWORD attributes = GetFileAttributesLongA(bare.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return true;
    const NameKind kind = KindOf(attributes);
    if (kind != NameKind::kFolder)
        return RemoveLink(bare, kind) || !PathExists(bare);
    RemoveBelow(folder);
    return RemoveDirectoryLongA(bare.c_str()) != FALSE || !PathExists(folder);
}

bool PathExists(const ByteString& path)
{
    return GetFileAttributesLongA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsFolder(const ByteString& path)
{
    const DWORD attributes = GetFileAttributesLongA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}
