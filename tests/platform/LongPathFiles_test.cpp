// Paths past MAX_PATH: the "A" file calls refuse them, as Windows' do, and
// the long calls take them. The same checks run against Windows under Wine.
#include "platform/LongPathFiles.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "platform/win32.h"
#include "tests/platform/FolderFixture.h"
#include "tests/platform/UnderWine.h"
#include "tests/support/CodePage.h"

namespace {

// Put, Get and NamesIn give the tests file contents and listings past the limit. The tests append
// names straight to folder, so it has to end in a backslash.
class LongPathFilesTest : public platformtest::FolderFixture {
protected:
    LongPathFilesTest() : FolderFixture("longpaths", "long") {}

    // A path of exactly length bytes below the folder, its last name made
    // of the letter.
    std::string PathOf(size_t length, char letter) const
    {
        // length counts the whole path, folder included: with a folder of 40 bytes, 259 gives 219
        // letters. A length below the folder's size would wrap round, as size_t is unsigned, and
        // the string constructor would throw.
        return folder + std::string(length - folder.size(), letter);
    }

    static void Put(const std::string& path, const std::string& text)
    {
        HANDLE file = CreateFileLongA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                      nullptr);
        // ASSERT_NE returns from Put only, not from the calling test, and needs a void function.
        // The test carries on and fails again where it reads the file.
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << path.size() << " bytes, error " << GetLastError();
        DWORD written = 0;
        EXPECT_TRUE(WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
        CloseHandle(file);
    }

    static std::string Get(const std::string& path) { return ReadText(path); }

    static std::set<std::string> NamesIn(const std::string& folderPath)
    {
        std::set<std::string> names;
        WIN32_FIND_DATAA found{};
        // folderPath must end in a backslash. Without one, the "*" would complete the folder's own
        // name and the search would list its parent.
        HANDLE search = FindFirstFileLongA((folderPath + "*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE)
            return names;
        // The first search call has already found a name, so it is stored before the next one is
        // asked for. "." and ".." stay in the set, and callers expect them.
        do {
            names.insert(found.cFileName);
        } while (FindNextFileLongA(search, &found));
        FindClose(search);
        return names;
    }
};

TEST_F(LongPathFilesTest, AnsiCallsTakePathsUpToTheLimitAndRefuseLongerOnes)
{
    // MAX_PATH is 260 and counts the terminating null, so 259 bytes is the longest file path.
    // Folders stop earlier, leaving room for an 8.3 name inside: 248 bytes works here, and the
    // last case below expects 249 to fail.
    const std::string file = PathOf(MAX_PATH - 1, 'f');
    const std::string folderAtLimit = PathOf(MAX_PATH - 12, 'd');
    HANDLE atLimit = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                 nullptr);
    ASSERT_NE(atLimit, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(atLimit);
    ASSERT_TRUE(CreateDirectoryA(folderAtLimit.c_str(), nullptr)) << GetLastError();
    // The skip comes after the checks at the limit, so those still run under Wine.
    if (platformtest::UnderWine())
        GTEST_SKIP() << "Wine 8's \"A\" calls take paths past MAX_PATH, where Windows refuses them";

    // The folder and file past the limit have to be made by the long calls. They must exist, or
    // the "A" calls below could fail merely because nothing is there.
    const std::string over = PathOf(MAX_PATH, 'o');
    ASSERT_TRUE(CreateDirectoryLongA(over.c_str(), nullptr)) << GetLastError();
    const std::string overFile = PathOf(MAX_PATH, 'p');
    Put(overFile, "past the limit");
    WIN32_FIND_DATAA found{};
    const struct {
        const char* call;
        std::function<bool()> succeeds;
    } cases[] = {
        {"CreateFileA",
         [&] {
             HANDLE h = CreateFileA(overFile.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
             // Closing the handle matters if the open succeeds against expectation: it shares
             // nothing, so left open it would disturb the cases after it.
             return h != INVALID_HANDLE_VALUE && CloseHandle(h);
         }},
        {"GetFileAttributesA", [&] { return GetFileAttributesA(overFile.c_str()) != INVALID_FILE_ATTRIBUTES; }},
        {"SetFileAttributesA", [&] { return SetFileAttributesA(overFile.c_str(), FILE_ATTRIBUTE_NORMAL) != 0; }},
        {"FindFirstFileA",
         [&] {
             HANDLE h = FindFirstFileA(overFile.c_str(), &found);
             return h != INVALID_HANDLE_VALUE && FindClose(h);
         }},
        {"MoveFileExA", [&] { return MoveFileExA(overFile.c_str(), (over + "\\moved").c_str(), 0) != 0; }},
        {"ReplaceFileA", [&] { return ReplaceFileA(overFile.c_str(), file.c_str(), nullptr, 0, nullptr, nullptr) != 0; }},
        {"DeleteFileA", [&] { return DeleteFileA(overFile.c_str()) != 0; }},
        {"RemoveDirectoryA", [&] { return RemoveDirectoryA(over.c_str()) != 0; }},
        {"CreateDirectoryA past its own limit",
         [&] { return CreateDirectoryA(PathOf(MAX_PATH - 11, 'e').c_str(), nullptr) != 0; }},
    };
    for (const auto& c : cases) {
        // Clearing the error first keeps one case's code from passing as the next one's.
        SetLastError(0);
        EXPECT_FALSE(c.succeeds()) << c.call;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_FILENAME_EXCED_RANGE)) << c.call;
    }
    EXPECT_EQ(Get(overFile), "past the limit") << "no call changed the file";
    EXPECT_NE(GetFileAttributesLongA(over.c_str()), INVALID_FILE_ATTRIBUTES);
}

// Folders, files, attributes, searches, moves and a replace with a backup,
// all some 400 bytes deep.
TEST_F(LongPathFilesTest, LongCallsWorkPastTheLimit)
{
    // A single name may have at most 255 characters, so the depth comes from two names of 200.
    // With their backslashes they add 402 bytes to the folder.
    const std::string outer = folder + std::string(200, 'a') + "\\";
    const std::string inner = outer + std::string(200, 'b') + "\\";
    ASSERT_TRUE(CreateDirectoryLongA(outer.c_str(), nullptr)) << GetLastError();
    ASSERT_TRUE(CreateDirectoryLongA(inner.c_str(), nullptr)) << GetLastError();
    EXPECT_TRUE(GetFileAttributesLongA(inner.c_str()) & FILE_ATTRIBUTE_DIRECTORY);

    const std::string file = inner + "file.txt";
    Put(file, "first");
    Put(inner + "replacement.txt", "second");
    EXPECT_EQ(NamesIn(inner), (std::set<std::string>{".", "..", "file.txt", "replacement.txt"}));

    ASSERT_TRUE(SetFileAttributesLongA(file.c_str(), FILE_ATTRIBUTE_HIDDEN)) << GetLastError();
    EXPECT_TRUE(GetFileAttributesLongA(file.c_str()) & FILE_ATTRIBUTE_HIDDEN);
    ASSERT_TRUE(SetFileAttributesLongA(file.c_str(), FILE_ATTRIBUTE_NORMAL));

    const std::string moved = outer + "moved.txt";
    ASSERT_TRUE(MoveFileExLongA(file.c_str(), moved.c_str(), MOVEFILE_WRITE_THROUGH)) << GetLastError();
    const std::string backup = inner + "backup.txt";
    // The replace gives moved.txt the text "second", keeps its old text "first" in backup.txt and
    // uses up replacement.txt. Two files are therefore left to delete.
    ASSERT_TRUE(ReplaceFileLongA(moved.c_str(), (inner + "replacement.txt").c_str(), backup.c_str(),
                                 REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
        << GetLastError();
    EXPECT_EQ(Get(moved), "second");
    EXPECT_EQ(Get(backup), "first");

    EXPECT_TRUE(DeleteFileLongA(moved.c_str()));
    EXPECT_TRUE(DeleteFileLongA(backup.c_str()));
    // A folder is removed only when empty, so this also shows that replacement.txt is gone. The
    // inner folder is named without its last backslash and the outer one with it.
    EXPECT_TRUE(RemoveDirectoryLongA(inner.substr(0, inner.size() - 1).c_str())) << GetLastError();
    EXPECT_TRUE(RemoveDirectoryLongA(outer.c_str())) << GetLastError();
    EXPECT_EQ(NamesIn(folder), (std::set<std::string>{".", ".."}));
}

// Past the limit a path is read in the code page of the "A" calls: a
// Shift-JIS name whose second byte is 0x5C (表) is one name, found again
// with the same bytes.
TEST_F(LongPathFilesTest, ShiftJisNamesPastTheLimitKeepTheirBytes)
{
    QL_USE_CODE_PAGE(shiftJis, 932);
    // 0x5C is also the backslash. Read byte by byte, the name would end after 0x95 and a separator
    // would follow.
    const std::string hyou = "\x95\x5c";
    const std::string outer = folder + std::string(200, 'a') + hyou + "\\";
    ASSERT_TRUE(CreateDirectoryLongA(outer.c_str(), nullptr)) << GetLastError();
    // The names add 309 bytes to the folder (203 for outer, 106 for this one), so the path is past
    // the limit however short the folder is.
    const std::string name = std::string(100, 'b') + hyou + ".txt";
    Put(outer + name, "hyou");
    EXPECT_EQ(NamesIn(outer), (std::set<std::string>{".", "..", name}));
    EXPECT_EQ(Get(outer + name), "hyou");
    EXPECT_TRUE(DeleteFileLongA((outer + name).c_str()));
    EXPECT_TRUE(RemoveDirectoryLongA(outer.c_str()));
}

}  // namespace
