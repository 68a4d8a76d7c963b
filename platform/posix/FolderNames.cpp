#include "platform/posix/internal/FolderNames.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <mutex>
#include <set>
#include <string_view>
#include <unordered_map>

#include "platform/win_kernel.h"

namespace platform {

namespace {

constexpr size_t kMostFolders = 256;
constexpr uint32_t kWatchedChanges =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// The name with its ASCII letters in upper case; the second byte of a
// double-byte character is never a letter.
std::string Folded(std::string_view name)
{
    std::string folded(name);
    for (size_t i = 0; i < folded.size(); ++i) {
        if (IsDBCSLeadByte(static_cast<BYTE>(folded[i])) && i + 1 < folded.size())
            ++i;
        else if (folded[i] >= 'a' && folded[i] <= 'z')
            folded[i] = static_cast<char>(folded[i] - 'a' + 'A');
    }
    return folded;
}

// A folder's names by their folded form, each with the names as stored.
using FoldedNames = std::unordered_map<std::string, std::set<std::string>>;

bool ReadNames(const std::string& folder, FoldedNames& names)
{
    DIR* listing = opendir(folder.c_str());
    if (!listing)
        return false;
    while (const struct dirent* entry = readdir(listing))
        names[Folded(entry->d_name)].insert(entry->d_name);
    closedir(listing);
    return true;
}

std::string FirstOf(const FoldedNames& names, const std::string& name)
{
    const auto found = names.find(Folded(name));
    return found == names.end() || found->second.empty() ? std::string() : *found->second.begin();
}

// The listings of the folders looked in lately, each watched for changes.
// A folder is known by its path and checked by its inode on every lookup,
// so a folder that was replaced, or moved with its parent, is read anew.
class FolderListings {
public:
    std::string Match(const std::string& folder, const std::string& name)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        struct stat info {};
        if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            return "";
        if (notices_ < 0)
            notices_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ApplyNotices();
        auto known = folders_.find(folder);
        if (known != folders_.end() && (known->second.device != info.st_dev || known->second.inode != info.st_ino)) {
            Forget(known->first, true);
            known = folders_.end();
        }
        if (known == folders_.end())
            known = Watch(folder, info);
        if (known == folders_.end()) {
            FoldedNames names;  // not watched: read each time
            ReadNames(folder, names);
            return FirstOf(names, name);
        }
        return FirstOf(known->second.names, name);
    }

private:
    struct Listing {
        dev_t device;
        ino_t inode;
        int watch;
        FoldedNames names;
    };

    using Listings = std::unordered_map<std::string, Listing>;

    // Starts watching folder, then reads it: a change between the two is
    // applied by the next lookup, and applying it twice does no harm.
    Listings::iterator Watch(const std::string& folder, const struct stat& info)
    {
        if (notices_ < 0)
            return folders_.end();
        if (folders_.size() >= kMostFolders)
            ForgetAll();
        const int watch = inotify_add_watch(notices_, folder.c_str(), kWatchedChanges);
        if (watch < 0 || watched_.count(watch))
            return folders_.end();  // one watch per folder: reached by another path, it is read each time
        Listing listing{info.st_dev, info.st_ino, watch, FoldedNames()};
        if (!ReadNames(folder, listing.names)) {
            inotify_rm_watch(notices_, watch);
            return folders_.end();
        }
        watched_[watch] = folder;
        return folders_.emplace(folder, std::move(listing)).first;
    }

    void Forget(const std::string& folder, bool removeWatch)
    {
        const auto known = folders_.find(folder);
        if (known == folders_.end())
            return;
        if (removeWatch)
            inotify_rm_watch(notices_, known->second.watch);
        watched_.erase(known->second.watch);
        folders_.erase(known);
    }

    void ForgetAll()
    {
        for (const auto& [watch, folder] : watched_)
            inotify_rm_watch(notices_, watch);
        watched_.clear();
        folders_.clear();
    }

    // Brings every listing up to date with the changes noticed so far.
    void ApplyNotices()
    {
        alignas(struct inotify_event) char buffer[16384];
        for (;;) {
            const ssize_t got = read(notices_, buffer, sizeof buffer);
            if (got <= 0)
                return;
            for (ssize_t at = 0; at < got;) {
                const auto* notice = reinterpret_cast<const struct inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(struct inotify_event) + notice->len);
                Apply(*notice);
            }
        }
    }

    void Apply(const struct inotify_event& notice)
    {
        if (notice.mask & IN_Q_OVERFLOW) {
            ForgetAll();
            return;
        }
        const auto watched = watched_.find(notice.wd);
        if (watched == watched_.end())
            return;
        if (notice.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
            const std::string folder = watched->second;
            Forget(folder, !(notice.mask & IN_IGNORED));
            return;
        }
        FoldedNames& names = folders_.at(watched->second).names;
        const std::string name = notice.len ? notice.name : "";
        if (notice.mask & (IN_CREATE | IN_MOVED_TO))
            names[Folded(name)].insert(name);
        else if (notice.mask & (IN_DELETE | IN_MOVED_FROM))
            names[Folded(name)].erase(name);
    }

    std::mutex mutex_;
    int notices_ = -1;
    Listings folders_;
    std::unordered_map<int, std::string> watched_;  // the folder of each watch
};

}  // namespace

std::string CaseFoldedName(const std::string& folder, const std::string& name)
{
    // Never destroyed: file calls may come from threads still running at exit.
    static FolderListings* const listings = new FolderListings;
    std::string key = folder.empty() ? "." : folder;
    while (key.size() > 1 && key.back() == '/')
        key.pop_back();
    return listings->Match(key, name);
}

}  // namespace platform
