// Renaming, removing and listing files and folders, as the staged install
// uses them; the same checks run against Windows under Wine.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/win32.h"
#include "tests/platform/FolderFixture.h"
#include "tests/platform/UnderWine.h"
#include "tests/support/HostSystem.h"
#include "tests/support/TestPaths.h"

namespace {

// Runs the Win32 file calls in a fresh folder and checks both the code they return and what they
// leave on disk. Tests create files with Put, act through the calls or the small wrappers that
// return an error code, and read back with Get. Get answers "<missing>" for a file it cannot open,
// so one comparison covers presence and content. Names are relative to the fixture's folder.
// Expectations are those of Windows; where Wine differs, a check is widened, left out or skipped.
class FileMovesTest : public platformtest::FolderFixture {
protected:
    FileMovesTest() : FolderFixture("moves", "moves") {}

    std::string At(const std::string& name) const { return folder + name; }

    // Replaces a file of the same name. The attributes take effect for later opens only, so even a
    // read-only file can be filled through the handle that creates it. A failed ASSERT leaves this
    // helper, not the calling test.
    void Put(const std::string& name, const std::string& text, DWORD attributes = FILE_ATTRIBUTE_NORMAL)
    {
        HANDLE file = CreateFileA(At(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, attributes, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << name << " error " << GetLastError();
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
        ASSERT_TRUE(FlushFileBuffers(file));
        CloseHandle(file);
    }

    std::string Get(const std::string& name) const { return ReadText(At(name)); }

    // Whether a read-only file refuses to be written. Wine run as root lets
    // it be (its read-only attribute is the Unix write permission, which root
    // does not need), where Windows refuses.
    bool ReadOnlyIsEnforced()
    {
        // Probes the behaviour itself instead of asking for Wine, since the answer also depends on
        // the user running it.
        Put("probe", "probe", FILE_ATTRIBUTE_READONLY);
        HANDLE file = CreateFileA(At("probe").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        const bool refused = file == INVALID_HANDLE_VALUE;
        if (!refused)
            CloseHandle(file);
        // Windows refuses to delete a read-only file, so the attribute goes first.
        SetFileAttributesA(At("probe").c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(At("probe").c_str());
        return refused;
    }

    // The error of a move that must fail, 0 when it succeeded.
    DWORD MoveError(const std::string& from, const std::string& to, DWORD flags)
    {
        return MoveFileExA(At(from).c_str(), At(to).c_str(), flags) ? 0 : GetLastError();
    }
};

TEST_F(FileMovesTest, MoveRenamesAndReplacesOnlyWhenAsked)
{
    Put("a", "first");
    Put("b", "second");
    // Without the replace flag an existing target stops the move, and the source must stay where
    // it was.
    EXPECT_EQ(MoveError("a", "b", 0), DWORD(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(Get("a"), "first");
    EXPECT_EQ(MoveError("a", "b", MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH), 0u);
    EXPECT_EQ(Get("a"), "<missing>");
    EXPECT_EQ(Get("b"), "first");
    EXPECT_EQ(MoveError("b", "c", 0), 0u);
    EXPECT_EQ(Get("c"), "first");
    EXPECT_EQ(MoveError("gone", "d", 0), DWORD(ERROR_FILE_NOT_FOUND));

    // A folder moves too, and is never replaced.
    ASSERT_TRUE(CreateDirectoryA(At("sub").c_str(), nullptr));
    EXPECT_EQ(MoveError("sub", "sub2", 0), 0u);
    // The replace flag covers files only: a folder as target is refused even with it.
    EXPECT_EQ(MoveError("c", "sub2", MOVEFILE_REPLACE_EXISTING), DWORD(ERROR_ACCESS_DENIED));

    // A read-only file moves; it is never replaced.
    Put("ro", "read-only", FILE_ATTRIBUTE_READONLY);
    // The attribute protects the file's content, not its name.
    EXPECT_EQ(MoveError("ro", "ro2", 0), 0u);
    // Asked only here because GTEST_SKIP leaves the test; the checks above hold either way and
    // have already run.
    if (!ReadOnlyIsEnforced())
        GTEST_SKIP() << "Wine run as root replaces a read-only file; Windows refuses";
    EXPECT_EQ(MoveError("c", "ro2", MOVEFILE_REPLACE_EXISTING), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_EQ(Get("ro2"), "read-only");
    SetFileAttributesA(At("ro2").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(FileMovesTest, HandlesWithoutDeleteSharingKeepAFileInPlace)
{
    Put("held", "held");
    Put("other", "other");
    // Renaming a file needs delete access to it, so it works only if the handles already open
    // share deletion. Sharing reads and writes is not enough.
    const struct {
        DWORD share;
        bool movable;
    } cases[] = {
        {FILE_SHARE_READ | FILE_SHARE_WRITE, false},
        {FILE_SHARE_READ | FILE_SHARE_DELETE, true},
    };
    for (const auto& c : cases) {
        HANDLE holder = CreateFileA(At("held").c_str(), GENERIC_READ, c.share, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(holder, INVALID_HANDLE_VALUE);
        const DWORD renamed = MoveError("held", "renamed", 0);
        if (c.movable) {
            EXPECT_EQ(renamed, 0u);
            // Moves the file back, as the checks after the loop, and any case added later, expect
            // it under its first name.
            EXPECT_EQ(MoveError("renamed", "held", 0), 0u);
        } else {
            EXPECT_EQ(renamed, DWORD(ERROR_SHARING_VIOLATION));
            // Refused as a sharing violation here; Wine says access denied.
            const DWORD replaced = MoveError("other", "held", MOVEFILE_REPLACE_EXISTING);
            EXPECT_TRUE(replaced == ERROR_SHARING_VIOLATION ||
                        (platformtest::UnderWine() && replaced == ERROR_ACCESS_DENIED))
                << replaced;
            // Readable beside the holder, because both handles only read and both share reading.
            EXPECT_EQ(Get("held"), "held");
        }
        CloseHandle(holder);
    }
    // With the last handle closed the same replacement goes through, which also shows that the
    // refused one left "other" in place.
    EXPECT_EQ(MoveError("other", "held", MOVEFILE_REPLACE_EXISTING), 0u);
}

TEST_F(FileMovesTest, RemoveDirectoryOnlyTakesEmptyFolders)
{
    ASSERT_TRUE(CreateDirectoryA(At("full").c_str(), nullptr));
    Put("full\\file", "x");
    EXPECT_FALSE(RemoveDirectoryA(At("full").c_str()));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DIR_NOT_EMPTY));
    // A file's path is refused with a different error than a folder that still has entries.
    EXPECT_FALSE(RemoveDirectoryA(At("full\\file").c_str()));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DIRECTORY));
    ASSERT_TRUE(DeleteFileA(At("full\\file").c_str()));
    EXPECT_TRUE(RemoveDirectoryA(At("full").c_str()));
    // The parent folder still exists, so the error names a missing file, not a missing path.
    EXPECT_FALSE(RemoveDirectoryA(At("full").c_str()));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

TEST_F(FileMovesTest, FindListsAFoldersNames)
{
    Put("one.txt", "1");
    Put("two.bin", "22");
    ASSERT_TRUE(CreateDirectoryA(At("sub").c_str(), nullptr));

    // "*" also yields the two dot entries, "*.TXT" finds one.txt because matching ignores case,
    // and "?" stands for the "w" of two.bin.
    const struct {
        const char* pattern;
        std::set<std::string> names;
    } cases[] = {
        {"*", {".", "..", "one.txt", "two.bin", "sub"}},
        {"*.TXT", {"one.txt"}},
        {"t?o.bin", {"two.bin"}},
    };
    for (const auto& c : cases) {
        WIN32_FIND_DATAA found{};
        HANDLE search = FindFirstFileA(At(c.pattern).c_str(), &found);
        ASSERT_NE(search, INVALID_HANDLE_VALUE) << c.pattern;
        // A set, because the order in which names are listed is not part of the check.
        std::set<std::string> names;
        // FindFirstFileA has already filled in the first entry, so the body runs before
        // FindNextFileA is called.
        do {
            const std::string name = found.cFileName;
            names.insert(name);
            const bool isFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            EXPECT_EQ(isFolder, name == "." || name == ".." || name == "sub") << name;
            if (name == "two.bin") {
                EXPECT_EQ(found.nFileSizeLow, 2u);
            }
        } while (FindNextFileA(search, &found));
        // FindNextFileA returns FALSE at the end and on a failure alike; only the last error tells
        // a complete listing from a broken one. It is read before FindClose can change it.
        EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_FILES));
        EXPECT_TRUE(FindClose(search));
        EXPECT_EQ(names, c.names) << c.pattern;
    }
    WIN32_FIND_DATAA found{};
    // No match in an existing folder and a folder that does not exist give different errors.
    EXPECT_EQ(FindFirstFileA(At("*.none").c_str(), &found), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(FindFirstFileA(At("missing\\*").c_str(), &found), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
}

// ReplaceFileA puts the new file in the old one's place and the old one
// under the backup name; what it refuses leaves all three names as they
// were.
TEST_F(FileMovesTest, ReplaceSetsTheOldFileAsideUnderTheBackupName)
{
    // Returns 0 on success, else the error. A null backup asks for no backup at all; backupPath is
    // a local so that its text outlives the call that points into it.
    auto replaceError = [&](const std::string& replaced, const std::string& replacement, const char* backup) {
        const std::string backupPath = backup ? At(backup) : std::string();
        return ReplaceFileA(At(replaced).c_str(), At(replacement).c_str(), backup ? backupPath.c_str() : nullptr,
                            REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
                   ? 0
                   : GetLastError();
    };
    // Hidden, while the replacement is not, so that the attribute check below can tell whose
    // attributes the result carries.
    Put("old", "old", FILE_ATTRIBUTE_HIDDEN);
    Put("new", "new");
    EXPECT_EQ(replaceError("old", "new", "backup"), 0u);
    EXPECT_EQ(Get("old"), "new");
    EXPECT_EQ(Get("new"), "<missing>");
    EXPECT_EQ(Get("backup"), "old");
    // Wine's ReplaceFile keeps no attributes of the old file.
    if (!platformtest::UnderWine()) {
        EXPECT_NE(GetFileAttributesA(At("old").c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u) << "kept from the old file";
    }

    Put("newer", "newer");
    // Without a backup name the old content is not kept.
    EXPECT_EQ(replaceError("old", "newer", nullptr), 0u);
    EXPECT_EQ(Get("old"), "newer");
    EXPECT_EQ(Get("newer"), "<missing>");

    // The first replacement used up "new", so it is created again for the two refusals that
    // follow.
    Put("new", "new");
    // Unlike a move with the replace flag, the file to be replaced must exist.
    EXPECT_EQ(replaceError("gone", "new", "backup2"), DWORD(ERROR_FILE_NOT_FOUND));
    HANDLE holder = CreateFileA(At("old").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    // Only the refusal is checked here, not its exact error.
    EXPECT_NE(replaceError("old", "new", "backup2"), 0u) << "held without delete sharing";
    CloseHandle(holder);
    // These three checks cover both refusals: old and replacement keep their content, and no
    // backup appears.
    EXPECT_EQ(Get("old"), "newer");
    EXPECT_EQ(Get("new"), "new");
    EXPECT_EQ(Get("backup2"), "<missing>");
}

}  // namespace
