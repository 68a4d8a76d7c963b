/*
 * Walks folders with the Win32 find calls, to list what lies below one or to delete it. Both walks
 * go through ForEachName, which hands each entry to a callback, and both recurse into subfolders.
 * Listing gives up at the first folder it cannot read, while removal carries on and lets the final
 * state of the folder decide the result. Names are appended directly, so folder arguments must end
 * with a backslash.
 */
#include "update/FolderTree.h"

#include "platform/win_file.h"

namespace {

bool IsDotName(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Calls visit(name, isFolder) for every name in folder but "." and "..";
// false when the folder cannot be read or visit says stop.
template <typename Visit>
bool ForEachName(const ByteString& folder, Visit visit)
{
    WIN32_FIND_DATAA found{};
    HANDLE search = FindFirstFileA((folder + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    bool walked = true;
    do {
        // In a do-while loop, continue still evaluates the condition, so the search moves on to
        // the next name.
        if (IsDotName(found.cFileName))
            continue;
        if (!visit(ByteString(found.cFileName), (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)) {
            walked = false;
            break;
        }
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return walked;
}

bool ListBelow(const ByteString& root, const ByteString& relative, FolderTree& tree)
{
    return ForEachName(root + relative, [&](const ByteString& name, bool isFolder) {
        const ByteString path = relative + name;
        if (!isFolder) {
            tree.files.push_back(path);
            return true;
        }
        // Recorded before descending, which puts "a" ahead of "a\b".
        tree.folders.push_back(path);
        return ListBelow(root, path + "\\", tree);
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
    if (!PathExists(folder))
        return true;
    ForEachName(folder, [&](const ByteString& name, bool isFolder) {
        const ByteString path = folder + name;
        if (isFolder) {
            RemoveFolderTree(path + "\\");
        } else {
            // DeleteFileA refuses a read-only file, so the attribute is cleared first.
            SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileA(path.c_str());
        }
        return true;
    });
    const ByteString bare = folder.substr(0, folder.size() - 1);
    // RemoveDirectoryA takes only an empty folder, so a deletion that failed above shows up here.
    return RemoveDirectoryA(bare.c_str()) != FALSE || !PathExists(folder);
}

bool PathExists(const ByteString& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsFolder(const ByteString& path)
{
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}
