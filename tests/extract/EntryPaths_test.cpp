/*
 * Checks the rules that turn an archive entry's name into a path below the destination, first on
 * plain text and then on disk. The text cases compare cleaned names byte for byte, so they also
 * fix that the separators kept stay as they were written. The last test creates folders through
 * Windows paths in a temporary prefix and looks at the result through host paths.
 */
#include "extract/EntryPaths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/CodePage.h"
#include "tests/support/TestPrefix.h"

namespace {

TEST(EntryPathsTest, CleaningRemovesEverythingThatLeadsOutside)
{
    // Names are cut, not resolved: "a/b/../c/../d" gives "d" where resolving would give "a/d",
    // because everything up to the last ".." that a separator follows is dropped.
    const struct {
        const char* name;
        const char* cleaned;
    } cases[] = {
        {"dir/file.txt", "dir/file.txt"},
        {"C:\\dir\\file", "dir\\file"},
        {"c:/file", "file"},
        {"C:../file", "file"},
        {"/etc/passwd", "etc/passwd"},
        {"\\\\server\\share\\f", "server\\share\\f"},
        {"../../x", "x"},
        {"..\\x", "x"},
        {"a/../../b", "b"},
        {"a\\..\\b", "b"},
        {"a/..\\b", "b"},
        {"a\\../b", "b"},
        {"a/b/../c/../d", "d"},
        {"./x/../y", "y"},
        {"1:/x", "x"},
        {"..", ".."},       // only at the very end can ".." remain
        {"a/..", "a/.."},
        {"...", "..."},
        {"a..b/c..", "a..b/c.."},
        {"/", ""},
        {"C:", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CleanEntryName(c.name), c.cleaned) << c.name;
}

TEST(EntryPathsTest, ShiftJisSecondBytesOf0x5CAreNoSeparators)
{
    QL_USE_CODE_PAGE(shiftJis, 932);
    // The bytes are 95 5C, so hyou + "..\\x" holds 5C 2E 2E 5C; a bytewise scan would take that
    // for "\..\" and cut the name to "x".
    const std::string hyou = "\x95\x5c";  // 表
    const struct {
        std::string name;
        std::string cleaned;
    } cases[] = {
        {hyou + "..\\x", hyou + "..\\x"},  // a folder named 表.., no ".." component
        {hyou + "../x", hyou + "../x"},
        {"a\\..\\" + hyou, hyou},
        {hyou + "\\..\\x", "x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CleanEntryName(c.name), c.cleaned) << c.name;
    EXPECT_FALSE(EndsWithSeparator(hyou));
    EXPECT_TRUE(EndsWithSeparator(hyou + "\\"));
}

TEST(EntryPathsTest, AbsolutePathsAndSeparators)
{
    EXPECT_TRUE(IsAbsolutePath("C:\\x"));
    EXPECT_TRUE(IsAbsolutePath("\\x"));
    EXPECT_TRUE(IsAbsolutePath("/x"));
    EXPECT_FALSE(IsAbsolutePath("x\\y"));
    EXPECT_FALSE(IsAbsolutePath(""));
    EXPECT_TRUE(EndsWithSeparator("a/"));
    EXPECT_TRUE(EndsWithSeparator("a\\"));
    EXPECT_FALSE(EndsWithSeparator("a"));
    EXPECT_FALSE(EndsWithSeparator(""));
}

TEST(EntryPathsTest, EnsureDirectoryCreatesTheRootAndEveryLevel)
{
    testsupport::ScopedPrefix prefix("entry-paths");
    const std::string drive = prefix.Drive('c');
    std::filesystem::create_directories(drive);

    // Only the drive exists so far, so root must be created too, and the last level "c" counts
    // although no separator follows it.
    EnsureDirectory(prefix.DrivePath('c', "root\\").c_str(), "a\\b/c");
    EXPECT_TRUE(std::filesystem::is_directory(drive + "/root/a/b/c"));
    // With a null root the second argument is the whole path.
    EnsureDirectory(nullptr, prefix.DrivePath('c', "abs\\x\\").c_str());
    EXPECT_TRUE(std::filesystem::is_directory(drive + "/abs/x"));
    // A file in the way is left alone; the file creation that follows reports it.
    std::ofstream(drive + "/root/file") << "x";
    EnsureDirectory(prefix.DrivePath('c', "root\\").c_str(), "file\\sub");
    EXPECT_TRUE(std::filesystem::is_regular_file(drive + "/root/file"));
}

}  // namespace
