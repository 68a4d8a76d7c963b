#include "extract/EntryPaths.h"

#include <initializer_list>
#include <string_view>

#include "common/CodePageText.h"
#include "platform/win_file.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool Exists(const ByteString& path) { return _access(path.c_str(), 0) == 0; }

// Creates every missing directory of root + path, outer first.
void EnsureFolders(const ByteString& root, const ByteString& path)
{
    if (path.empty())
        return;
    const size_t last = FindLastCharacter(path, "\\/");
    if (last != ByteString::npos && last > 0)
        EnsureFolders(root, path.substr(0, last));
    const ByteString full = root + path;
    if (full.size() <= kMaxPathLength && !Exists(full))
        CreateDirectoryA(full.c_str(), nullptr);
}

}  // namespace

ByteString CleanEntryName(const ByteString& name)
{
    std::string_view rest(name);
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

void EnsureDirectory(const char* root, const ByteString& path)
{
    if (root && *root && !Exists(root))
        CreateDirectoryA(root, nullptr);
    EnsureFolders(root ? root : "", path);
}
