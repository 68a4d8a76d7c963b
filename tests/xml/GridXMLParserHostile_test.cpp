// The manifest comes from the network: whatever a server sends must parse
// without a crash, a runaway stack or a scan that grows with the square of
// the input.
#include "xml/GridXMLParser.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

constexpr size_t kMiB = 1024 * 1024;

// Reserving the final size first keeps the large inputs from being copied again and again as they
// grow.
std::string Repeat(const std::string& unit, size_t count)
{
    std::string out;
    out.reserve(unit.size() * count);
    for (size_t i = 0; i < count; ++i)
        out += unit;
    return out;
}

// Roughly bytes long, made of whole units.
std::string Fill(const std::string& unit, size_t bytes)
{
    // Whole division drops the remainder: nine-byte <![CDATA[ units fill 1048572 of 1048576 bytes.
    // An empty unit would divide by zero.
    return Repeat(unit, bytes / unit.size());
}

std::string RandomBytes(size_t bytes)
{
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 generator(20240611);
    std::string out(bytes, '\0');
    for (char& c : out)
        c = static_cast<char>(generator() % 255 + 1);  // no zero byte: it would end the text
    return out;
}

// Walks the whole tree so that the sanitizers see every node.
size_t CountElements(const XMLElement* element)
{
    // A null element counts as 0, so GetRoot() can be passed unchecked. The walk recurses once per
    // level and relies on the parser's depth limit to keep the stack small.
    if (!element)
        return 0;
    size_t count = 1;
    for (const auto& child : element->children) {
        EXPECT_EQ(child->parent, element);
        count += CountElements(child.get());
    }
    return count;
}

TEST(GridXMLParserHostileTest, SurvivesHostileInputInLinearTime)
{
    struct Case {
        const char* what;
        std::string input;
        int32_t status;
        size_t elements;
    };
    const std::string deepest = Repeat("<d>", CGridXMLParser::MaxNestingDepth - 1);
    const std::string deepestEnd = Repeat("</d>", CGridXMLParser::MaxNestingDepth - 1);
    const Case cases[] = {
        {"a run of start tags", "<?xml?>" + Fill("<a>", kMiB), 2, 0},
        {"a run of closing tags", "<?xml?>" + Fill("</a>", kMiB), 0, 0},
        {"a run of <", "<?xml?>" + Fill("<", kMiB), 0, 0},
        {"a run of unterminated comments", "<?xml?>" + Fill("<!--", kMiB), 0, 0},
        {"a run of unterminated cdata", "<?xml?>" + Fill("<![CDATA[", kMiB), 0, 0},
        {"a run of bare slashes", "<?xml?><r>" + Fill("<a/x>", kMiB) + "</r>", 2, 1},
        {"a run of quotes", "<?xml?><r>" + Fill("<a x=\"/", kMiB) + "</r>", 0, 1},
        {"many siblings", "<?xml?><r>" + Fill("<a>x</a>", kMiB) + "</r>", 0, 1 + kMiB / 8},
        {"many self-closing children at the deepest level",
         "<?xml?>" + deepest + "<e>" + Fill("<b/>", kMiB) + "</e>" + deepestEnd, 0,
         CGridXMLParser::MaxNestingDepth + kMiB / 4},
        {"many comments in the deepest element",
         "<?xml?>" + deepest + "<e>" + Fill("<!-- / -->", kMiB) + "</e>" + deepestEnd, 0,
         CGridXMLParser::MaxNestingDepth},
        {"a million attributes", "<?xml?><r" + Repeat(" a=\"\"", 1000000) + "/>", 0, 1},
        {"nesting one level too deep",
         "<?xml?>" + deepest + "<e><f>x</f></e>" + deepestEnd, 2,
         CGridXMLParser::MaxNestingDepth},
        {"nesting far too deep", "<?xml?>" + Repeat("<a>", 100000) + "x" + Repeat("</a>", 100000), 2,
         CGridXMLParser::MaxNestingDepth},
        {"random bytes", RandomBytes(kMiB), -1, 0},
        {"a run of references", "<?xml?><r><k>" + Fill("&#x10FFFF;&#;&amp;&", kMiB) + "</k></r>", 0, 2},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        CGridXMLParser parser;
        // Each input is a MiB or more: a quadratic scan would take hours,
        // far past the test's time limit, where a linear one takes
        // milliseconds (bench/ measures speed; no wall clock is read here).
        parser.Load(test.input.c_str());
        if (test.status >= 0) {
            EXPECT_EQ(parser.GetDocument()->status, test.status);
            EXPECT_EQ(CountElements(parser.GetRoot()), test.elements);
        } else {
            CountElements(parser.GetRoot());
        }
        if (const XMLElement* key = CGridXMLParser::FindChild(parser.GetRoot(), "k")) {
            char value[256];
            EXPECT_EQ(CGridXMLParser::GetText(&key->texts.at(0), value, sizeof value), 255);
        }
    }
}

TEST(GridXMLParserHostileTest, NestsUpToTheLimit)
{
    const int32_t limit = CGridXMLParser::MaxNestingDepth;
    CGridXMLParser parser;
    parser.Load(("<?xml?>" + Repeat("<a>", limit) + "x" + Repeat("</a>", limit)).c_str());
    EXPECT_EQ(parser.GetDocument()->status, XMLDocument::StatusParsed);
    const XMLElement* element = parser.GetRoot();
    // The root is level 1, so limit - 1 steps down reach the innermost element. The size check has
    // to end the test before front() is called on an empty list.
    for (int32_t level = 1; level < limit; ++level) {
        ASSERT_EQ(element->children.size(), 1u) << "level " << level;
        element = element->children.front().get();
    }
    ASSERT_EQ(element->texts.size(), 1u);
    EXPECT_EQ(element->texts.front().text, "x");
}

TEST(GridXMLParserHostileTest, SurvivesTruncatedMarkup)
{
    const char* inputs[] = {
        "<", "</", "<!--", "<![CDATA[", "<?", "<?xml", "?>", "<r", "<r><!--", "<r><![CDATA[x]]",
        "<r a=\"", "<r a=", "<r>&#", "<r>&#x", "<r>&am", "<r><a><b><c>", "<r/", "<>", "<></>",
        "<r>\xEF\xBB", "<![CDATA[]]>", "<!---->", "<?xml?><r></r", "<?xml?><r><a></r></a>",
    };
    for (const char* input : inputs) {
        SCOPED_TRACE(input);
        CGridXMLParser parser;
        parser.Load(input);
        // No status is expected here. Even a lone < must leave a document, but its root may be
        // null, which CountElements and FindChild both accept.
        ASSERT_NE(parser.GetDocument(), nullptr);
        CountElements(parser.GetRoot());
        CGridXMLParser::FindChild(parser.GetRoot(), "a");
    }
}

}  // namespace
