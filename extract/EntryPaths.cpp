/*
 * Turns stored entry names into relative ones and makes the folders they need. Cleaning works on
 * text alone; the disk is touched only when folders are made, and a failure there is not returned.
 * Root and path are joined as they stand, so a root must bring its own trailing separator.
 */
#include "extract/EntryPaths.h"

#include <initializer_list>
#include <string_view>

#include "common/CodePageText.h"
#include "platform/LongPathFiles.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool Exists(const ByteString& path) { return GetFileAttributesLongA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Creates every missing directory of root + path, outer first, but none
// longer than Windows makes (less the allowance).
void EnsureFolders(const ByteString& root, const ByteString& path, size_t allowance)
{
    if (path.empty())
        return;
    const size_t last = FindLastCharacter(path, "\\/");
    // Parents come first: a\b\c makes a, then a\b, then itself. A separator at position 0 has no
    // parent to make.
    if (last != ByteString::npos && last > 0)
        EnsureFolders(root, path.substr(0, last), allowance);
    const ByteString full = root + path;
    if (FitsPathLimit(full, kMaxFolderPathLength, allowance) && !Exists(full))
        CreateDirectoryLongA(full.c_str(), nullptr);
}

}  // namespace

ByteString CleanEntryName(const ByteString& name)
{
    std::string_view rest(name);
    // Each removal can expose another prefix, so the tests restart until none applies; every pass
    // shortens rest, so the loop ends. C:\..\a\..\b.txt loses C:, then \, then ..\, and the marker
    // found at 1 cuts 5 bytes, leaving b.txt.
    for (;;) {
        if (rest.size() >= 2 && rest[1] == ':') {
            rest.remove_prefix(2);
        } else if (!rest.empty() && IsSeparator(rest[0])) {
            rest.remove_prefix(1);
        } else if (rest.size() >= 3 && rest.substr(0, 2) == ".." && IsSeparator(rest[2])) {
            rest.remove_prefix(3);
        } else {
            size_t cut = std::string_view::npos;
            for (std::string_view marker : {"\\..\\", "\\../", "/../", "/..\\"}) {
                cut = FindText(rest, marker);
                if (cut != std::string_view::npos) {
                    cut += marker.size();
                    break;
                }
            }
            if (cut == std::string_view::npos)
                break;
            rest.remove_prefix(cut);
        }
    }
    return ByteString(rest);
}

bool IsAbsolutePath(const ByteString& path)
{
    return (!path.empty() && IsSeparator(path[0])) || (path.size() >= 2 && path[1] == ':');
}

bool EndsWithSeparator(const ByteString& path)
{
    return EndsWithCharacter(path, "\\/");
}

bool FitsPathLimit(const ByteString& path, size_t limit, size_t allowance)
{
    return path.size() <= limit + allowance;
}

void EnsureDirectory(const char* root, const ByteString& path, size_t allowance)
{
    // The recursion below makes only the levels named in path, so root must exist first.
    if (root && *root && !Exists(root))
        CreateDirectoryLongA(root, nullptr);
    EnsureFolders(root ? root : "", path, allowance);
}
