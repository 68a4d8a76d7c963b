#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "app/GetParam.h"
#include "platform/afx.h"
#include "platform/internal/CommandLine.h"
#include "tests/support/CodePage.h"

namespace {

using Args = std::vector<std::string>;

// argv is taken by value because the application needs writable char pointers; they point into
// this copy, which lives until the function returns.
CCommandLineInfoParser Collect(Args argv)
{
    CWinApp app;
    std::vector<char*> pointers;
    for (std::string& argument : argv)
        pointers.push_back(argument.data());
    app.m_argc = static_cast<int>(pointers.size());
    app.m_argv = pointers.data();
    CCommandLineInfoParser parser;
    app.ParseCommandLine(parser);
    return parser;
}

Args Collected(const CCommandLineInfoParser& parser)
{
    Args params;
    for (int32_t i = 0; i < parser.params.Count(); ++i)
        params.push_back(parser.params.At(i));
    return params;
}

CCommandLineInfoParser WithParams(const Args& params)
{
    CCommandLineInfoParser parser;
    for (const std::string& param : params)
        parser.params.Append(param);
    return parser;
}

std::string Forwarded(const Args& params)
{
    // The old text shows that the result replaces what was there instead of being added to it.
    ByteString out = "old";
    CQuillmereGetParam().GetForwardedArgs(WithParams(params), out);
    return out;
}

TEST(GetParamTest, EveryArgumentIsCollectedWithOneLeadingMarkStripped)
{
    // The program name is dropped, so ten strings give nine parameters. One mark goes at most:
    // "--x" leaves "-x", "/-" leaves "-", and a lone "-" leaves an empty parameter that still
    // counts.
    EXPECT_EQ((Args{"abc", "d", "e", "", "-x", "/y", "", "a b", "-"}),
              Collected(Collect({"qlupdater", "-abc", "/d", "e", "-", "--x", "//y", "", "a b", "/-"})));
    EXPECT_EQ(Args{}, Collected(Collect({"qlupdater"})));

    // Argument i is i characters long, from 0 to 499, so the last one shows both that 500 are kept
    // and that their order holds.
    Args many = {"qlupdater"};
    for (int i = 0; i < 500; ++i)
        many.push_back(std::string(static_cast<size_t>(i), 'x'));
    const CCommandLineInfoParser parser = Collect(many);
    ASSERT_EQ(500, parser.params.Count());
    EXPECT_EQ(std::string(499, 'x'), parser.params.At(499));
}

TEST(GetParamTest, FirstParamIsParameterZeroOrEmpty)
{
    ByteString out = "old";
    CQuillmereGetParam().GetFirstParam(WithParams({"first", "second"}), out);
    EXPECT_EQ("first", out);
    // out still holds "first" here, so an empty result proves it was cleared.
    CQuillmereGetParam().GetFirstParam(WithParams({}), out);
    EXPECT_EQ("", out);
}

TEST(GetParamTest, ForwardedArgsAreNineQuotedParameters)
{
    // There are always nine: absent parameters become "" and, as in the third check, those after
    // the ninth are dropped.
    EXPECT_EQ("\"a\" \"b\" \"c\" \"\" \"\" \"\" \"\" \"\" \"\"", Forwarded({"a", "b", "c"}));
    EXPECT_EQ("\"\" \"\" \"\" \"\" \"\" \"\" \"\" \"\" \"\"", Forwarded({}));
    EXPECT_EQ("\"0\" \"1\" \"2\" \"3\" \"4\" \"5\" \"6\" \"7\" \"8\"",
              Forwarded({"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}));
    // Ordinary parameters are placed between the quotes unchanged.
    EXPECT_EQ("\"C:\\Program Files\\x\" \"a\\b\" \"\xed\x95\x9c\" \"\" \"\" \"\" \"\" \"\" \"\"",
              Forwarded({"C:\\Program Files\\x", "a\\b", "\xed\x95\x9c"}));
}

TEST(GetParamTest, QuotesAndTrailingBackslashesAreEscapedSoSplittingGivesThemBack)
{
    const struct {
        const char* param;
        const char* quoted;
    } cases[] = {
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"dir\\", "\"dir\\\\\""},
        {"a\\\\", "\"a\\\\\\\\\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},
        {"\"", "\"\\\"\""},
        {"a\\b\\", "\"a\\b\\\\\""},
    };
    for (const auto& c : cases) {
        const std::string forwarded = Forwarded({c.param});
        // Eight empty parameters follow the one under test, so the text before the first of them
        // is its quoted form.
        EXPECT_EQ(c.quoted, forwarded.substr(0, forwarded.find(" \"\" ")));
        const Args split = platform::SplitCommandLine("prog " + forwarded);
        // The program name and nine parameters.
        ASSERT_EQ(10u, split.size()) << c.param;
        EXPECT_EQ(c.param, split[1]);
    }
}

TEST(GetParamTest, ShiftJisCharactersEndingIn0x5CAreForwardedWhole)
{
    QL_USE_CODE_PAGE(shiftJis, 932);
    // 表 is 0x95 0x5C, 能 0x94 0x5C.
    const Args params = {"\x95\x5c",     "\x94\x5c\x95\x5c", "a\\\x95\x5c", "\x95\x5c\"q\"",
                         "C:\\\x95\x5c\\", "\x95\x5c\\",      "x",          "\x95\x5c \x94\x5c", ""};
    const std::string forwarded = Forwarded(params);
    EXPECT_EQ("\"\x95\x5c\" \"\x94\x5c\x95\x5c\" ", forwarded.substr(0, 12));
    const Args split = platform::SplitCommandLine("prog " + forwarded);
    ASSERT_EQ(10u, split.size()) << forwarded;
    EXPECT_EQ(params, Args(split.begin() + 1, split.end()));
}

TEST(GetParamTest, SummaryShowsLengthsOfParametersZeroAndSix)
{
    ByteString out;
    CQuillmereGetParam().GetParamSummary(
        WithParams({"secret-zero", "p1", "p2", "p3", "p4", "p5", "s6", "p7", "p8", "p9"}), out);
    // Parameters 0 and 6 appear as their lengths, 11 for "secret-zero" and 2 for "s6"; the tenth
    // parameter is left out.
    EXPECT_EQ("(11, p1, p2, p3, p4, p5, 2, p7, p8)", out);
    EXPECT_EQ(std::string::npos, out.find("secret"));

    CQuillmereGetParam().GetParamSummary(WithParams({}), out);
    EXPECT_EQ("(0, , , , , , 0, , )", out);
}

}  // namespace
