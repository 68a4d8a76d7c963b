/*
 * Checks the parser on short texts whose exact result is known, including where it is more lenient
 * than standard XML. Most tests Load a text, then compare the document's status and its tree,
 * either as the one-line picture made by Dump or through ValueOf, which looks up a child and
 * decodes its text. Names and text stay escaped in the tree and are decoded on reading, so the
 * last tests call the decoding and escaping functions directly, some with buffers that are too
 * small.
 */
#include "xml/GridXMLParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kDefaultDeclaration =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>";
const std::string kByteOrderMark = "\xEF\xBB\xBF";

// A compact picture of a tree: name, {attributes}, 'texts', !'comments',
// ['cdata'], then (children).
std::string Dump(const XMLElement* element)
{
    // A dash stands for no root at all, which keeps it apart from the default element named root.
    if (!element)
        return "-";
    std::string out = element->name;
    if (!element->attributes.empty()) {
        out += "{";
        for (const XMLAttribute& attribute : element->attributes)
            out += attribute.name + "=" + attribute.value + ";";
        out += "}";
    }
    // Items are grouped by kind, so their order among the children does not show;
    // PlacesItemsAmongTheChildren checks that through position.
    for (const XMLText& text : element->texts)
        out += " '" + text.text + "'";
    for (const XMLText& comment : element->comments)
        out += " !'" + comment.text + "'";
    for (const XMLText& cdata : element->cdata)
        out += " ['" + cdata.text + "']";
    if (!element->children.empty()) {
        out += "(";
        for (size_t i = 0; i < element->children.size(); ++i)
            out += (i ? " " : "") + Dump(element->children[i].get());
        out += ")";
    }
    return out;
}

// The value of a child as the manifest reader takes it: the decoded first
// text item, cut to 255 bytes; empty when there is none.
std::string ValueOf(const XMLElement* root, const char* key)
{
    const XMLElement* child = CGridXMLParser::FindChild(root, key);
    // The emptiness check must come before front(). A missing child and one without text both give
    // an empty string, so a test that cares which it was calls FindChild itself.
    if (!child || child->texts.empty())
        return {};
    char buffer[256];
    int32_t length = CGridXMLParser::GetText(&child->texts.front(), buffer, sizeof buffer);
    return std::string(buffer, static_cast<size_t>(length));
}

TEST(GridXMLParserTest, ReadsAManifestWrittenInAnyCase)
{
    // Both manifests must give the same values. The first has a byte order mark, upper-case keys
    // and blanks round its values; the second mixes case, writes the ampersand as &#38; and
    // repeats url, where the earlier uRl must win.
    const char* manifests[] = {
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        "<!-- published by the release script -->\r\n"
        "<UPDATE>\r\n"
        "  <VER>\t1, 0, 2, 7 \r\n</VER>\r\n"
        "  <URL>http://127.0.0.1:40180/qlgrid/pkg.7z?a=1&amp;b=2</URL>\r\n"
        "  <URL-VALIDATE> http://127.0.0.1:40180/qlgrid/pkg.md4 </URL-VALIDATE>\r\n"
        "</UPDATE>\r\n",

        "<?xml version=\"1.0\"?><Manifest kind=\"downloader\">"
        "<Notes><![CDATA[<b>not</b> a key]]></Notes>"
        "<Url-Validate>http://127.0.0.1:40180/qlgrid/pkg.md4</Url-Validate>"
        "<!-- the version must match the FileVersion text -->"
        "<Ver>1, 0, 2, 7</Ver>"
        "<uRl>http://127.0.0.1:40180/qlgrid/pkg.7z?a=1&#38;b=2</uRl>"
        "<url>http://second.example/ignored.zip</url>"
        "</Manifest>",
    };
    for (const char* manifest : manifests) {
        SCOPED_TRACE(manifest);
        CGridXMLParser parser;
        parser.Load(manifest);
        EXPECT_EQ(parser.GetDocument()->status, XMLDocument::StatusParsed);
        for (const char* key : {"ver", "VER", "Ver"})
            EXPECT_EQ(ValueOf(parser.GetRoot(), key), "1, 0, 2, 7");
        EXPECT_EQ(ValueOf(parser.GetRoot(), "url"), "http://127.0.0.1:40180/qlgrid/pkg.7z?a=1&b=2");
        EXPECT_EQ(ValueOf(parser.GetRoot(), "url-validate"), "http://127.0.0.1:40180/qlgrid/pkg.md4");
        EXPECT_EQ(ValueOf(parser.GetRoot(), "notes"), "");
        EXPECT_EQ(CGridXMLParser::FindChild(parser.GetRoot(), "missing"), nullptr);
    }
}

TEST(GridXMLParserTest, ParsesDocumentsWithTheirQuirks)
{
    struct Case {
        const char* what;
        std::string input;
        int32_t status;
        std::string root;
    };
    // Comments and instructions run to the first > and lose four characters in front and three
    // behind, whatever those are. So <!-- a > keeps one blank and b --> turns into text, while
    // <?pi data?> leaves ' dat'. An end tag closes the innermost open element whatever its name:
    // in <r><a>1</r> the </r> closes a, and r stays open.
    const Case cases[] = {
        {"plain tree", "<?xml?><r><a> x \t y\n</a><b/></r>", 0, "r(a 'x \t y' b)"},
        {"closing tag names are not compared", "<?xml?><r><a>1</b><c>2</c></x>", 0, "r(a '1' c '2')"},
        {"comment ends at its first >", "<?xml?><r><!-- a > b --></r>", 0, "r 'b -->' !' '"},
        {"comment text between the markers", "<?xml?><r><!--c--></r>", 0, "r !'c'"},
        {"instruction cut like a comment", "<?xml?><r><?pi data?></r>", 0, "r !' dat'"},
        {"short comment and instruction", "<?xml?><r><!----><?x?></r>", 0, "r !'' !''"},
        {"cdata only", "<?xml?><r><a><![CDATA[x<y>]]]></a></r>", 0, "r(a ['x<y>]'])"},
        {"cdata outside elements is skipped", "<?xml?><![CDATA[x]]><r/>", 0, "r"},
        {"last element with content is the root", "<?xml?><a>1</a><b>2</b><c/>", 0, "b '2'"},
        {"else the first self-closing one", "<?xml?><a/><b/>", 0, "a"},
        {"children in closing order", "<?xml?><r><a><b/></a><c/></r>", 0, "r(a(b) c)"},
        {"text outside the root is dropped", "<?xml?>lead<r>in</r>trail", 0, "r 'in'"},
        {"no declaration", "<r>t</r>", 1, "r 't'"},
        {"no element", "<?xml version=\"1.0\"?>  just text", 1, "root"},
        {"no declaration and no element", "just text", 1, "root"},
        {"unclosed root", "<?xml?><r><a>1</a>", 2, "-"},
        {"unclosed child closes the root too early", "<?xml?><r><a>1</r>", 2, "-"},
        {"unterminated tag", "<?xml?><r><a", 2, "-"},
        {"unterminated start tag at document level", "<?xml?><r", 0, "-"},
        {"a bare / ends a start tag for depth counting", "<?xml?><r><a/x>t</a></r>", 2, "r"},
        {"quoted / does not", "<?xml?><r><a x=\"/\">t</a></r>", 0, "r(a{x=/;} 't')"},
        {"name stops at a quote, < left out, & escaped", "<?xml?><r><<a&b\"x\"/></r>", 0, "r(a&amp;b)"},
        {"declaration is everything up to the first ?>", "<r><?p?>t</r>", 0, "-"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        CGridXMLParser parser;
        parser.Load(test.input.c_str());
        // A status of 0 does not promise a root: <?xml?><r and <r><?p?>t</r> both give 0 with a
        // null root. In the second the declaration takes in <r>, so nothing is left to open an
        // element.
        EXPECT_EQ(parser.GetDocument()->status, test.status);
        EXPECT_EQ(Dump(parser.GetRoot()), test.root);
    }
}

TEST(GridXMLParserTest, ReadsAttributesLeniently)
{
    struct Case {
        const char* tag;
        std::string attributes;
    };
    // A value starts after the =, past a double quote if one follows directly, and ends at the
    // next double quote. In a = "1" b="2" the first value is therefore the blank before the quote,
    // and the next name is 1" b. Single quotes mean nothing: '1' b= is one value, and the
    // remaining 2" has no = and is dropped.
    const Case cases[] = {
        {"<e a=\"1\" b=\"two words\">", "e{a=1;b=two words;}"},
        {"<e a=1\" b=\"2\">", "e{a=1;b=2;}"},
        {"<e\ta=\"x>y\">", "e 'y\">'"},  // a ">" inside quotes ends the tag
        {"<e a = \"1\" b=\"2\">", "e{a = ;1\" b=2;}"},
        {"<e a='1' b=\"2\">", "e{a='1' b=;}"},
        {"<e a=\"unterminated>", "e"},
        {"<e novalue>", "e"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.tag);
        CGridXMLParser parser;
        // The k after the tag under test must still be found, which shows that a badly written
        // attribute does not swallow what follows its tag.
        parser.Load((std::string("<?xml?><r>") + test.tag + "</e><k>v</k></r>").c_str());
        XMLElement* root = parser.GetRoot();
        ASSERT_NE(root, nullptr);
        ASSERT_EQ(root->children.size(), 2u);
        EXPECT_EQ(Dump(root->children[0].get()), test.attributes);
        for (const XMLAttribute& attribute : root->children[0]->attributes)
            EXPECT_EQ(attribute.owner, root->children[0].get());
        EXPECT_EQ(ValueOf(root, "k"), "v");
    }
}

TEST(GridXMLParserTest, PlacesItemsAmongTheChildren)
{
    CGridXMLParser parser;
    // A position is the number of sibling elements before the item: t0 has none, t1 and the
    // comment c come after x, and d and t2 after both x and y.
    parser.Load("<?xml?><!--a--><r>t0<x/>t1<!--c--><y>e</y><![CDATA[d]]>t2</r><!--b--><?z?>");
    const XMLElement* root = parser.GetRoot();
    ASSERT_NE(root, nullptr);
    std::vector<int32_t> textPositions;
    for (const XMLText& text : root->texts) {
        textPositions.push_back(text.position);
        EXPECT_EQ(text.owner, root);
    }
    EXPECT_EQ(textPositions, (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(root->comments.at(0).position, 1);
    EXPECT_EQ(root->cdata.at(0).position, 2);
    EXPECT_EQ(root->children.at(1)->parent, root);

    // The prolog also collects what follows the root: b and the instruction come after r and so
    // get position 1. No element surrounds them, hence the null owner.
    const std::vector<XMLText>& prolog = parser.GetDocument()->prolog.items;
    ASSERT_EQ(prolog.size(), 3u);
    EXPECT_EQ(prolog[0].text, "a");
    EXPECT_EQ(prolog[0].position, 0);
    EXPECT_EQ(prolog[1].text, "b");
    EXPECT_EQ(prolog[1].position, 1);
    EXPECT_EQ(prolog[2].position, 1);
    EXPECT_EQ(prolog[2].owner, nullptr);
}

TEST(GridXMLParserTest, SuppliesDefaultDeclarationsAndRoot)
{
    struct Case {
        const char* input;
        int32_t status;
        std::string declaration;
        std::string root;
    };
    // Null and empty input count as parsed, with both defaults and no byte order mark. Other text
    // without a declaration gets status 1 and a mark before the default declaration, even when the
    // input had none, as with plain.
    const Case cases[] = {
        {nullptr, 0, kDefaultDeclaration, "root"},
        {"", 0, kDefaultDeclaration, "root"},
        {"\xEF\xBB\xBF<?xml version=\"1.0\"?><r/>", 0, kByteOrderMark + "<?xml version=\"1.0\"?>", "r"},
        {"\xEF\xBB\xBF<r>t</r>", 1, kByteOrderMark + kDefaultDeclaration, "r 't'"},
        {"plain", 1, kByteOrderMark + kDefaultDeclaration, "root"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.input ? test.input : "(null)");
        CGridXMLParser parser;
        // There is no document until the first Load, so reading status earlier would go through a
        // null pointer.
        EXPECT_EQ(parser.GetDocument(), nullptr);
        parser.Load(test.input);
        EXPECT_EQ(parser.GetDocument()->status, test.status);
        EXPECT_EQ(parser.GetDocument()->prolog.declaration, test.declaration);
        EXPECT_EQ(Dump(parser.GetRoot()), test.root);
    }
}

TEST(GridXMLParserTest, LoadReplacesThePreviousDocument)
{
    CGridXMLParser parser;
    parser.Load("<?xml?><r><a>1</a>");
    EXPECT_EQ(parser.GetDocument()->status, XMLDocument::StatusUnclosed);
    parser.Load("<?xml?><r><a>2</a></r>");
    EXPECT_EQ(parser.GetDocument()->status, XMLDocument::StatusParsed);
    EXPECT_EQ(ValueOf(parser.GetRoot(), "a"), "2");
}

TEST(GridXMLParserTest, ElementValuesAreEmptyWithoutText)
{
    CGridXMLParser parser;
    parser.Load("<?xml?><r><c><![CDATA[x]]></c><e></e><s/><n><i>deep</i></n></r>");
    for (const char* key : {"c", "e", "s", "n"}) {
        SCOPED_TRACE(key);
        // Without this check a lost child would pass too, since ValueOf gives an empty string for
        // it.
        ASSERT_NE(CGridXMLParser::FindChild(parser.GetRoot(), key), nullptr);
        EXPECT_EQ(ValueOf(parser.GetRoot(), key), "");
    }
    // The search covers direct children only; i sits below n.
    EXPECT_EQ(CGridXMLParser::FindChild(parser.GetRoot(), "i"), nullptr);
}

TEST(GridXMLParserTest, FindChildComparesDecodedNamesWithoutCase)
{
    // The zero byte takes one place in the name buffer, so a name of NameBufferSize - 1 letters is
    // the longest that can match.
    const std::string longest(CGridXMLParser::NameBufferSize - 1, 'n');
    const std::string tooLong(CGridXMLParser::NameBufferSize, 'n');
    CGridXMLParser parser;
    parser.Load(("<?xml?><r><A&B/><first>1</first><FIRST>2</FIRST><&#x56;er>3</&#x56;er><" + longest +
                 ">4</x></r>")
                    .c_str());
    const XMLElement* root = parser.GetRoot();
    ASSERT_NE(root, nullptr);
    // The tree holds a bare & in a name as &amp;, while FindChild compares the decoded form: a&b
    // finds A&amp;B, and VER finds &#x56;er, since 0x56 is V.
    EXPECT_EQ(root->children.at(0)->name, "A&amp;B");
    EXPECT_EQ(CGridXMLParser::FindChild(root, "a&b"), root->children.at(0).get());
    EXPECT_EQ(ValueOf(root, "First"), "1");
    EXPECT_EQ(ValueOf(root, "VER"), "3");
    EXPECT_EQ(ValueOf(root, longest.c_str()), "4");
    EXPECT_EQ(CGridXMLParser::FindChild(nullptr, "r"), nullptr);

    // A name too long for the buffer matches neither itself nor its cut form.
    parser.Load(("<?xml?><r><" + tooLong + ">5</x></r>").c_str());
    EXPECT_EQ(CGridXMLParser::FindChild(parser.GetRoot(), tooLong.c_str()), nullptr);
    EXPECT_EQ(CGridXMLParser::FindChild(parser.GetRoot(), longest.c_str()), nullptr);
}

TEST(GridXMLParserTest, UnescapeTextDecodesEntitiesAndReferences)
{
    struct Case {
        std::string raw;
        std::string decoded;
    };
    const std::string replacement = "\xEF\xBF\xBD";
    // A number that is zero, a surrogate, above 0x10FFFF or too big to hold becomes U+FFFD; one
    // without digits vanishes. Numeric references need no semicolon, but the x that ends the
    // digits in &#65x&#66 is consumed, giving AB. Named entities need their semicolon and lower
    // case, or they are copied unchanged. Output is not decoded again, so &&amp;amp; gives &&amp;
    // and not &&.
    const Case cases[] = {
        {"&amp;&lt;&gt;&quot;&apos;", "&<>\"'"},
        {"&#65;&#x42;&#X43;&#x6a;", "ABCj"},
        {"&#233;&#x20AC;&#x1F600;", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"&#0;|&#xD800;|&#xDFFF;|&#x110000;|&#99999999999999999999;", replacement + "|" + replacement + "|" +
                                                                       replacement + "|" + replacement + "|" +
                                                                       replacement},
        {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
        {"&#;&#x;.", "."},
        {"&#65x&#66", "AB"},
        {"a & b &nbsp; &AMP; &amp &", "a & b &nbsp; &AMP; &amp &"},
        {"&&amp;amp;", "&&amp;"},
        {"", ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.raw);
        char buffer[64];
        int32_t length = CGridXMLParser::UnescapeText(test.raw.data(), buffer,
                                                      static_cast<int32_t>(test.raw.size()), sizeof buffer);
        EXPECT_EQ(std::string(buffer), test.decoded);
        EXPECT_EQ(length, static_cast<int32_t>(test.decoded.size()));
    }
}

TEST(GridXMLParserTest, DecodingStopsAtTheGivenLengthAndBuffer)
{
    // Only the first length bytes count: a reference cut there still decodes.
    char buffer[16];
    EXPECT_EQ(CGridXMLParser::UnescapeText("&#65;&amp;", buffer, 4, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "A");
    // The cut takes the semicolon off, and without it a named entity stays four plain characters,
    // unlike the numeric reference above.
    EXPECT_EQ(CGridXMLParser::UnescapeText("&amp;", buffer, 4, sizeof buffer), 4);
    EXPECT_STREQ(buffer, "&amp");

    // A full buffer keeps its zero byte; the result tells the whole length.
    char small[4] = {'x', 'x', 'x', 'x'};
    // The ten bytes decode to seven, of which three fit beside the zero byte.
    EXPECT_EQ(CGridXMLParser::UnescapeText("&lt;abcdef", small, 10, sizeof small), 7);
    EXPECT_STREQ(small, "<ab");

    CGridXMLParser parser;
    const std::string value(300, 'v');
    parser.Load(("<?xml?><r><k>" + value + "&amp;</k></r>").c_str());
    const XMLText& text = CGridXMLParser::FindChild(parser.GetRoot(), "k")->texts.front();
    char value256[256];
    // The value decodes to 301 bytes. GetText reports the 255 it kept, unlike UnescapeText, which
    // reports the whole length; ValueOf relies on this when it copies from its buffer.
    EXPECT_EQ(CGridXMLParser::GetText(&text, value256, sizeof value256), 255);
    EXPECT_EQ(std::string(value256), value.substr(0, 255));
    // Without a buffer the result is the escaped length, 300 letters plus the five characters of
    // &amp;, not the decoded 301.
    EXPECT_EQ(CGridXMLParser::GetText(&text, nullptr, 0), 305);
}

TEST(GridXMLParserTest, EscapeTextReplacesMarkupCharacters)
{
    ByteString escaped;
    // The ampersand before b starts no reference and is escaped, while &#65; passes through and is
    // not escaped a second time.
    CGridXMLParser::EscapeText(escaped, "a&b&#65;<>\"'z");
    EXPECT_EQ(escaped, "a&amp;b&#65;&lt;&gt;&quot;&apos;z");
}

}  // namespace
