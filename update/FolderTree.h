#pragma once
// What lies below a folder, and removing it all.
#include <vector>

#include "common/ByteString.h"

// The folders and files below a folder, as paths relative to it joined
// with "\"; every folder comes before what it holds.
struct FolderTree {
    std::vector<ByteString> folders;
    std::vector<ByteString> files;
};

// Lists what lies below folder (which ends with a separator); false when a
// folder of it cannot be read.
bool ListFolderTree(const ByteString& folder, FolderTree& tree);

// Removes folder (which ends with a separator) with everything below it,
// read-only files included; true when it is gone, also when it was not
// there.
bool RemoveFolderTree(const ByteString& folder);

// Whether a file or folder of that name exists.
bool PathExists(const ByteString& path);
bool IsFolder(const ByteString& path);
