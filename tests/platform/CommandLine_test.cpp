#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "UnderWine.h"
#include "platform/internal/CommandLine.h"
#include "platform/win_kernel.h"
#include "tests/support/CodePage.h"

namespace {

using Args = std::vector<std::string>;

const struct {
    const char* line;
    Args expected;
} kCases[] = {
    {"prog a b", {"prog", "a", "b"}},
    {"\"C:\\Program Files\\x.exe\" a", {"C:\\Program Files\\x.exe", "a"}},
    {"C:\\dir\\\"x y", {"C:\\dir\\\"x", "y"}},  // no backslash rules in the program name
    {"prog \"a b\" c", {"prog", "a b", "c"}},
    {"prog \t a\t\tb  ", {"prog", "a", "b"}},
    {"prog a\\b c\\\\", {"prog", "a\\b", "c\\\\"}},        // backslashes without a quote are literal
    {"prog a\\\\\\\"b", {"prog", "a\\\"b"}},               // 3 backslashes + quote
    {"prog \"a\\\\\\\\\" b", {"prog", "a\\\\", "b"}},      // 4 backslashes + closing quote
    {"prog \"a\"\"b\" c", {"prog", "a\"b", "c"}},          // two quotes inside quotes
    {"prog \"\" x \"\"", {"prog", "", "x", ""}},           // empty arguments
    {"prog a\"b c\"d", {"prog", "ab cd"}},                 // quotes inside an argument
    {"prog \"open", {"prog", "open"}},                     // an unclosed quote runs to the end
    {"prog \xc3\xa9\xff", {"prog", "\xc3\xa9\xff"}},       // bytes pass unchanged
    {"", {""}},
};

TEST(CommandLineTest, SplitsByTheWindowsArgumentRules)
{
    for (const auto& c : kCases)
        EXPECT_EQ(c.expected, platform::SplitCommandLine(c.line)) << c.line;
}

TEST(CommandLineTest, SecondBytesOf0x5CAreNoBackslashesInShiftJis)
{
    QL_USE_CODE_PAGE(shiftJis, 932);
    const struct {
        const char* line;
        Args expected;
    } cases[] = {
        // 表 is 0x95 0x5C, 能 0x94 0x5C: neither escapes the quote after it.
        {"prog \"\x95\x5c\" \x94\x5c\"a b\"", {"prog", "\x95\x5c", "\x94\x5c" "a b"}},
        {"prog \"\x95\x5c\\\\\" x", {"prog", "\x95\x5c\\", "x"}},  // a real backslash pair after it
        {"prog \x95\x5c\\\"x", {"prog", "\x95\x5c\"x"}},             // one real backslash and a quote
        {"prog \x95", {"prog", "\x95"}},                                  // a lead byte at the end
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, platform::SplitCommandLine(c.line)) << c.line;
}

// Run only by the test below, as a started program: writes the arguments
// it was started with, each ended by a zero byte, to the file that
// QL_ARGV_REPORT names.
TEST(CommandLineTest, DISABLED_StartedProgramReportsItsArguments)
{
    const char* report = std::getenv("QL_ARGV_REPORT");
    ASSERT_NE(report, nullptr);
    std::ofstream out(report, std::ios::binary);
    for (const std::string& argument : testing::internal::GetArgvs())
        out << argument << '\0';
}

// Whether the program name (up to the first blank, unquoted) holds a
// backslash before a quote.
bool BackslashQuoteInProgramName(const std::string& line)
{
    const std::string name = line.substr(0, line.find_first_of(" \t"));
    return !name.starts_with('"') && name.find("\\\"") != std::string::npos;
}

// A program started with each command line gets the same arguments from the
// system (on Windows, from its C run-time library) as the splitter gives.
// The program is this one, told through its environment to run the test
// above only. An empty line is left out: the run-time library then names
// the program by its own path.
TEST(CommandLineTest, AStartedProgramGetsTheSameArguments)
{
    char self[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameA(nullptr, self, sizeof self), 0u);
    const std::filesystem::path report =
        std::filesystem::temp_directory_path() / ("ql-argv-" + std::to_string(std::random_device{}()));
    std::string environment = "GTEST_FILTER=CommandLineTest.DISABLED_StartedProgramReportsItsArguments";
    environment += '\0' + std::string("GTEST_ALSO_RUN_DISABLED_TESTS=1");
    environment += '\0' + std::string("GTEST_BRIEF=1");
    environment += '\0' + ("QL_ARGV_REPORT=" + report.string());
    if (const char* systemRoot = std::getenv("SystemRoot"))
        environment += '\0' + ("SystemRoot=" + std::string(systemRoot));
    environment += std::string(2, '\0');

    bool leftToWine = false;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.line);
        std::string line = c.line;
        if (line.empty())
            continue;
        if (platformtest::UnderWine() && BackslashQuoteInProgramName(line)) {
            leftToWine = true;
            continue;
        }
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION child{};
        ASSERT_TRUE(CreateProcessA(self, line.data(), nullptr, nullptr, FALSE, 0, environment.data(), nullptr,
                                   &startup, &child))
            << GetLastError();
        EXPECT_EQ(WaitForSingleObject(child.hProcess, 30000), DWORD(WAIT_OBJECT_0));
        DWORD code = STILL_ACTIVE;
        EXPECT_TRUE(GetExitCodeProcess(child.hProcess, &code));
        EXPECT_EQ(code, 0u);
        CloseHandle(child.hThread);
        CloseHandle(child.hProcess);

        std::ifstream in(report, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        std::filesystem::remove(report);
        Args arguments;
        for (size_t at = 0, end; (end = bytes.find('\0', at)) != std::string::npos; at = end + 1)
            arguments.push_back(bytes.substr(at, end - at));
        EXPECT_EQ(c.expected, arguments);
    }
    if (leftToWine)
        GTEST_SKIP() << "Wine's run-time library applies the backslash rules to the program name";
}

}  // namespace
