/*
 * Checks how ExpandEnvironmentStringsA replaces %NAME% and what size it returns. The fixture sets
 * one variable with a value and one that is empty, and makes sure a third is unset, so the results
 * do not depend on the environment the tests are started in.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/win32.h"
#include "tests/platform/UnderWine.h"
#include "tests/support/HostSystem.h"

namespace {

class EnvironmentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::SetEnvironment("QL_ENV_ROOT", "C:\\Program Files");
        testsupport::SetEnvironment("QL_ENV_EMPTY", "");
        testsupport::UnsetEnvironment("QL_ENV_UNSET");
    }
    void TearDown() override
    {
        testsupport::UnsetEnvironment("QL_ENV_ROOT");
        testsupport::UnsetEnvironment("QL_ENV_EMPTY");
    }

    // Expands into a roomy buffer and checks that the returned size is the text length plus one.
    // An empty source therefore gives 1, which keeps 0 free to mean failure.
    static std::string Expanded(const std::string& source)
    {
        char buffer[512];
        const DWORD length = ExpandEnvironmentStringsA(source.c_str(), buffer, sizeof buffer);
        EXPECT_GT(length, 0u);
        EXPECT_EQ(length, std::strlen(buffer) + 1) << source;
        return buffer;
    }
};

TEST_F(EnvironmentTest, NamesBetweenPercentSignsAreReplacedByTheirValues)
{
    // An unknown name stays as written, percent signs included. Its closing percent sign does not
    // open the next name either: in "%QL_ENV_UNSET%QL_ENV_ROOT%" the second name is left
    // unexpanded.
    const std::pair<std::string, std::string> cases[] = {
        {"%QL_ENV_ROOT%\\Quillmere", "C:\\Program Files\\Quillmere"},
        {"%ql_env_root%\\x", "C:\\Program Files\\x"},  // names compare without regard to case
        {"[%QL_ENV_EMPTY%]", "[]"},
        {"%QL_ENV_ROOT%%QL_ENV_ROOT%", "C:\\Program FilesC:\\Program Files"},
        {"%QL_ENV_UNSET%\\x", "%QL_ENV_UNSET%\\x"},
        {"%QL_ENV_UNSET%QL_ENV_ROOT%", "%QL_ENV_UNSET%QL_ENV_ROOT%"},
        {"100%", "100%"},
        {"a %% b", "a %% b"},
        {"%QL_ENV_ROOT", "%QL_ENV_ROOT"},
        {"no names", "no names"},
        {"", ""},
    };
    for (const auto& [source, expected] : cases)
        EXPECT_EQ(Expanded(source), expected) << source;
}

// The result counts the terminator; a buffer too small for it receives
// nothing and the result tells the size needed.
TEST_F(EnvironmentTest, ResultIsTheSizeWithTheTerminator)
{
    const char* source = "%QL_ENV_ROOT%\\q";  // 18 characters expanded
    char buffer[32];
    // No buffer and size 0 is the way to ask for the size: 16 characters of the value, 2 for "\q"
    // and 1 for the terminator.
    EXPECT_EQ(ExpandEnvironmentStringsA(source, nullptr, 0), 19u);
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(ExpandEnvironmentStringsA(source, buffer, 18), 19u);
    EXPECT_EQ(ExpandEnvironmentStringsA(source, buffer, 19), 19u);
    EXPECT_STREQ(buffer, "C:\\Program Files\\q");
}

// What a short buffer holds afterwards, and what no source gives, Windows
// leaves open; the layer leaves the buffer alone and fails.
TEST_F(EnvironmentTest, ShortBufferIsLeftAloneAndNoSourceFails)
{
    if (platformtest::UnderWine())
        GTEST_SKIP() << "Wine writes the start of the result into a short buffer and expands no source to nothing";
    char buffer[32];
    std::memset(buffer, 'x', sizeof buffer);
    // 18 bytes would hold the text but not its terminator, so this is the largest size that is
    // still too small.
    EXPECT_EQ(ExpandEnvironmentStringsA("%QL_ENV_ROOT%\\q", buffer, 18), 19u);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(ExpandEnvironmentStringsA(nullptr, buffer, sizeof buffer), 0u);
}

}  // namespace
