#include "extract/EntryPaths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/TestPaths.h"

namespace {

TEST(EntryPathsTest, CleaningRemovesEverythingThatLeadsOutside)
{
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
    const std::string prefix = testsupport::MakeTempDir("entry-paths");
    setenv("QLUPDATER_PREFIX", prefix.c_str(), 1);
    std::filesystem::create_directories(prefix + "/drive_c");

    EnsureDirectory("C:\\root\\", "a\\b/c");
    EXPECT_TRUE(std::filesystem::is_directory(prefix + "/drive_c/root/a/b/c"));
    EnsureDirectory(nullptr, "C:\\abs\\x\\");
    EXPECT_TRUE(std::filesystem::is_directory(prefix + "/drive_c/abs/x"));
    // A file in the way is left alone; the file creation that follows reports it.
    std::ofstream(prefix + "/drive_c/root/file") << "x";
    EnsureDirectory("C:\\root\\", "file\\sub");
    EXPECT_TRUE(std::filesystem::is_regular_file(prefix + "/drive_c/root/file"));
}

}  // namespace
