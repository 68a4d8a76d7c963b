/*
 * Feeds manifest texts straight into the session's body check and failure reasons into its failure
 * notice, so no socket or server takes part. The probe session is both the session under test and
 * its own listener: values that are read land in its manifest, translated failure codes in its
 * codes. Tests build a fresh probe for each text or reason, because values read before a failure
 * stay stored. Package failure codes come from a free function and need no session.
 */
#include "update/BinSession.h"
#include "update/XmlSession.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Exposes the body check and records what the session tells its listener.
class ProbeXmlSession : public CXmlSession, public IXmlSessionEventListener {
public:
    // Both pointers must be set before Check or Fail runs, since results leave the session only
    // through them.
    ProbeXmlSession()
    {
        listener = this;
        values = &manifest;
    }
    bool Check(const std::string& text) { return CheckBody(text.data(), static_cast<int32_t>(text.size())); }
    void Fail(int reason) { NotifyFailed(reason); }
    // Receives the report code, not the reason that was passed to Fail.
    void OnXmlSessionFailed(int code) override { codes.push_back(code); }
    void OnXmlSessionDone() override {}

    ManifestValues manifest;
    std::vector<int> codes;
};

TEST(XmlSessionTest, ReadsTheThreeValuesWhateverTheCaseAndRoot)
{
    // The second text reverses the order of the values and pads the version with blanks, which are
    // trimmed. In the third, CDATA adds nothing to the version and the first url wins over the
    // second.
    const std::string manifests[] = {
        "<?xml version=\"1.0\"?><update><ver>1.0.0.2</ver><url>http://h/p.7z</url>"
        "<url-validate>http://h/p.md4</url-validate></update>",
        "<ROOT><!-- new build --><URL-VALIDATE>http://h/p.md4</URL-VALIDATE>"
        "<Url>http://h/p.7z</Url><VER> 1.0.0.2 </VER></ROOT>",
        "<x a=\"1\"><ver><![CDATA[ignored]]>1.0.0.2</ver><url>http://h/p.7z</url>"
        "<url>http://other/second.zip</url><url-validate>http://h/p.md4</url-validate></x>",
    };
    for (const std::string& text : manifests) {
        ProbeXmlSession session;
        ASSERT_TRUE(session.Check(text)) << text;
        EXPECT_EQ(session.manifest.version, "1.0.0.2");
        EXPECT_EQ(session.manifest.packageUrl, "http://h/p.7z");
        EXPECT_EQ(session.manifest.validateUrl, "http://h/p.md4");
    }
}

TEST(XmlSessionTest, EntitiesAreDecodedAndLongValuesCut)
{
    ProbeXmlSession session;
    // 9 + 400 + 4 = 413 characters, so the cut at 255 keeps 246 of the a's and loses ".zip".
    const std::string longUrl = "http://h/" + std::string(400, 'a') + ".zip";
    ASSERT_TRUE(session.Check("<u><ver>1&amp;2</ver><url>" + longUrl +
                              "</url><url-validate>v</url-validate></u>"));
    EXPECT_EQ(session.manifest.version, "1&2");
    EXPECT_EQ(session.manifest.packageUrl, longUrl.substr(0, 255));
}

TEST(XmlSessionTest, RefusesManifestsWithoutAllThreeValues)
{
    struct Case {
        const char* text;
        const char* versionLeft;  // values read before the failure stay stored
    };
    const Case cases[] = {
        {"<u><ver>1</ver><url>http://h/p.7z</url></u>", "1"},    // no url-validate
        {"<u><a><ver>1</ver></a><url>x</url><url-validate>y</url-validate></u>", ""},  // grandchild
        {"<u><ver></ver><url>x</url><url-validate>y</url-validate></u>", ""},           // empty
        {"<u><ver/><url>x</url><url-validate>y</url-validate></u>", ""},                // self-closing
        {"not xml at all", ""},
        {"", ""},
    };
    for (const Case& test : cases) {
        ProbeXmlSession session;
        EXPECT_FALSE(session.Check(test.text)) << test.text;
        EXPECT_EQ(session.manifest.version, test.versionLeft) << test.text;
    }
}

// A package or validation URL that cannot be asked for as written, however
// the XML spells it, makes the manifest unreadable (reason 11, code 2).
TEST(XmlSessionTest, RefusesManifestsWithUrlsThatCannotBeAskedFor)
{
    const std::string good = "http://cdn-7.example.net:8080/q/p.7z";
    // Character references are decoded before the URL is judged, so &#13;&#10; counts as a real
    // line break. Ports 0 and 65536 lie just outside the accepted range.
    const std::string bad[] = {
        "http://127.0.0.1:40999/x&#13;&#10;QUIT&#13;&#10;",
        "http://h/x&#10;Host: other",
        "http://h/x&#x0D;&#x0A;",
        "http://h/a&#32;b",
        "http://h/a&#9;",
        "http://h/caf&#233;",
        "http://h/caf\xc3\xa9",
        "http://h:0/p",
        "http://h:65536/p",
        "http://h:8o/p",
        "http://user@h/p",
        "http://user:secret@h/p",
    };
    for (const std::string& url : bad) {
        // The other element holds the good URL, so only the bad one can cause the refusal.
        for (const bool inPackageUrl : {true, false}) {
            SCOPED_TRACE(url + (inPackageUrl ? " as url" : " as url-validate"));
            ProbeXmlSession session;
            const std::string text = "<u><ver>1</ver><url>" + (inPackageUrl ? url : good) + "</url><url-validate>" +
                                     (inPackageUrl ? good : url) + "</url-validate></u>";
            EXPECT_FALSE(session.Check(text));
            EXPECT_EQ(session.manifest.version, "1");
        }
    }
    // Accepted edge cases: the highest port, an @ after the host has ended, and a blank written as
    // %20.
    ProbeXmlSession session;
    EXPECT_TRUE(session.Check("<u><ver>1</ver><url>" + good + "</url><url-validate>http://h:65535/a@b?c=%20"
                              "</url-validate></u>"));
}

TEST(XmlSessionTest, FailureReasonsBecomeManifestReportCodes)
{
    const std::pair<int, int> table[] = {{1, 3}, {7, 3}, {2, 1}, {4, 2}, {9, 2}, {11, 2}, {12, 2}};
    for (const auto& [reason, code] : table) {
        ProbeXmlSession session;
        session.Fail(reason);
        EXPECT_EQ(session.codes, std::vector<int>{code}) << "reason " << reason;
    }
}

TEST(BinSessionTest, FailureReasonsBecomePackageReportCodes)
{
    // There is no fixed offset from the manifest codes: reason 1 gives 6 instead of 3, reason 2
    // gives 5 instead of 1.
    const std::pair<int, int> table[] = {{1, 6}, {7, 6}, {2, 5}, {4, 4}, {9, 4}, {12, 4}};
    for (const auto& [reason, code] : table)
        EXPECT_EQ(BinFailureCode(reason), code) << "reason " << reason;
}

}  // namespace
