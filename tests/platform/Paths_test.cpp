// Names as Windows reads them: without regard to letter case, and without
// the dots and spaces that end a name. The same checks run against Windows
// under Wine.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "platform/win32.h"
#include "tests/extract/ArchiveFixture.h"

namespace {

// Files in a folder of their own, C:\inst\names\, written and read through
// the file calls.
class PathsTest : public archivetest::ArchiveFixture {
protected:
    // The folder is made through std::filesystem, not through the file calls being tested.
    void SetUp() override
    {
        ArchiveFixture::SetUp();
        std::filesystem::create_directories(archivetest::HostFile(Installed("names")));
    }

    std::string At(const std::string& name) const { return Target("names\\" + name); }

    // CREATE_ALWAYS empties a file that is already there but leaves its stored name alone, which
    // the letter case test relies on.
    bool Put(const std::string& name, const std::string& text)
    {
        HANDLE file = CreateFileA(At(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                  nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return false;
        DWORD written = 0;
        const bool wrote = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        // CloseHandle stands first so that the handle is closed even when the write failed.
        return CloseHandle(file) && wrote;
    }

    // Failures come back as marker texts, so a test can compare them like contents: "<missing>"
    // when the file can't be opened, "<unreadable>" when fewer bytes arrive than its size
    // promised.
    std::string Get(const std::string& name) const
    {
        HANDLE file = CreateFileA(At(name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return "<missing>";
        std::string text(GetFileSize(file, nullptr), '\0');
        DWORD got = 0;
        const bool read = ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &got, nullptr);
        CloseHandle(file);
        return read && got == text.size() ? text : "<unreadable>";
    }

    // The names a folder below the test folder lists.
    std::set<std::string> Listed(const std::string& below = "") const
    {
        // below is empty or ends in a backslash. "." and ".." are left out, so an empty folder
        // gives an empty set, as does a search that finds nothing.
        std::set<std::string> names;
        WIN32_FIND_DATAA found{};
        HANDLE search = FindFirstFileA(At(below + "*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE)
            return names;
        do {
            const std::string name = found.cFileName;
            if (name != "." && name != "..")
                names.insert(name);
        } while (FindNextFileA(search, &found));
        FindClose(search);
        return names;
    }
};

TEST_F(PathsTest, NamesCompareWithoutLetterCase)
{
    ASSERT_TRUE(Put("QLGridDownloader.exe", "old"));
    ASSERT_TRUE(CreateDirectoryA(At("Sub").c_str(), nullptr));
    ASSERT_TRUE(Put("Sub\\Inner.txt", "inner"));

    EXPECT_EQ(Get("qlgriddownloader.EXE"), "old");
    EXPECT_EQ(Get("SUB\\inner.TXT"), "inner");
    // Writing another case replaces the file rather than standing beside it.
    ASSERT_TRUE(Put("qlgriddownloader.exe", "new"));
    EXPECT_EQ(Get("QLGridDownloader.exe"), "new");
    // The listing shows the name as first created, although the last write spelled it in lower
    // case.
    EXPECT_EQ(Listed(), (std::set<std::string>{"QLGridDownloader.exe", "Sub"}));
    ASSERT_TRUE(Put("sub\\NEW.txt", "made through another case"));
    EXPECT_EQ(Listed("Sub\\"), (std::set<std::string>{"Inner.txt", "NEW.txt"}));

    EXPECT_FALSE(CreateDirectoryA(At("SUB").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_NE(GetFileAttributesA(At("sub").c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_EQ(GetFileAttributesA(At("sub\\missing.txt").c_str()), INVALID_FILE_ATTRIBUTES);

    // The target folder is spelled in another case too, while old.exe is a new name and keeps the
    // case given here.
    ASSERT_TRUE(MoveFileExA(At("qlgriddownloader.exe").c_str(), At("sub\\old.exe").c_str(), 0));
    EXPECT_EQ(Get("Sub\\old.exe"), "new");
    EXPECT_TRUE(DeleteFileA(At("SUB\\OLD.EXE").c_str()));
    EXPECT_TRUE(DeleteFileA(At("sub\\new.TXT").c_str()));
    EXPECT_TRUE(DeleteFileA(At("sub\\inner.txt").c_str()));
    // Removing the folder needs it empty: old.exe, NEW.txt and Inner.txt have each been deleted
    // through another spelling.
    EXPECT_TRUE(RemoveDirectoryA(At("SUB").c_str()));
    EXPECT_EQ(Listed(), std::set<std::string>{});
}

// Other programs change folders too: a name looked up in another case
// always finds what the folder holds now.
TEST_F(PathsTest, LookupsSeeChangesMadeByOtherPrograms)
{
    namespace fs = std::filesystem;
    // Changes made through this host path bypass the file calls, so a lookup remembered by them
    // would get no notice and would show up as a stale answer.
    const fs::path host = archivetest::HostFile(Installed("names"));
    // Asking before the file exists matters: a remembered miss would make the next lookup fail.
    EXPECT_EQ(Get("late.txt"), "<missing>");
    // The temporary stream is destroyed at the end of the statement, so the text is on disk before
    // Get opens the file.
    std::ofstream(host / "Late.TXT") << "written by another program";
    EXPECT_EQ(Get("late.txt"), "written by another program");
    fs::rename(host / "Late.TXT", host / "Renamed.txt");
    EXPECT_EQ(Get("LATE.txt"), "<missing>");
    EXPECT_EQ(Get("renamed.TXT"), "written by another program");

    ASSERT_TRUE(CreateDirectoryA(At("Sub").c_str(), nullptr));
    ASSERT_TRUE(Put("sub\\One.txt", "first folder"));
    // Folder and file both return in another case, so every part of the path has to be looked up
    // afresh.
    fs::remove_all(host / "Sub");
    fs::create_directories(host / "SUB");
    std::ofstream(host / "SUB" / "ONE.TXT") << "second folder";
    EXPECT_EQ(Get("sub\\one.txt"), "second folder");
    fs::rename(host / "SUB", host / "Moved");
    EXPECT_EQ(Get("sub\\one.txt"), "<missing>");
    EXPECT_EQ(Get("moved\\one.txt"), "second folder");

    // A folder whose parent moved away, and a new one made in its place.
    fs::create_directories(host / "Outer" / "Inner");
    // This lookup walks through the first Outer\Inner before it moves away. The new folders have
    // the same names, so a result tied to the old ones would miss X.TXT.
    EXPECT_EQ(Get("outer\\inner\\x.txt"), "<missing>");
    fs::rename(host / "Outer", host / "Gone");
    fs::create_directories(host / "Outer" / "Inner");
    std::ofstream(host / "Outer" / "Inner" / "X.TXT") << "in the new folder";
    EXPECT_EQ(Get("outer\\inner\\x.txt"), "in the new folder");
}

TEST_F(PathsTest, DotsAndSpacesThatEndANameAreDropped)
{
    ASSERT_TRUE(Put("QLGridDownloader.exe", "real"));
    EXPECT_EQ(Get("QLGridDownloader.exe."), "real");
    // A mixed run of dots and spaces is dropped as a whole, not just its last character.
    EXPECT_EQ(Get("QLGridDownloader.exe . "), "real");
    ASSERT_TRUE(Put("QLGridDownloader.exe.", "replaced"));
    EXPECT_EQ(Get("QLGridDownloader.exe"), "replaced");
    ASSERT_TRUE(Put("made.txt ", "made"));
    // Two names in the listing prove that the write with a final dot made no second file, and that
    // "made.txt " was stored without its space.
    EXPECT_EQ(Listed(), (std::set<std::string>{"QLGridDownloader.exe", "made.txt"}));
}

}  // namespace
