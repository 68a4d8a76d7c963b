#include "http/URL.h"

#include <gtest/gtest.h>

#include <string>

#include "net/ApplicationStack.h"

namespace {

// A session base with nothing behind it, to receive the parsed values.
class Target : public CApplicationStack {
public:
    void OnConnected() override {}
    void OnAccepted() override {}
    int OnReceive(const char*, int) override { return 0; }
    void OnSendReady() override {}
    void OnError(int) override {}
    void OnClosed() override {}
};

TEST(ParseURLTest, SplitsHostPortAndPathAsWritten)
{
    struct Case {
        const char* url;
        const char* host;
        int32_t port;
        const char* path;
    };
    const Case cases[] = {
        {"http://updates.example.com/qlgrid/file.xml", "updates.example.com", 80, "/qlgrid/file.xml"},
        {"http://10.1.2.3:8080/a/b?x=1&y=2#frag", "10.1.2.3", 8080, "/a/b?x=1&y=2#frag"},
        {"http://host.example", "host.example", 80, ""},
        {"http://host.example:8080", "host.example", 8080, ""},
        {"host.example/dir/file.7z", "host.example", 80, "/dir/file.7z"},
        {"http://host.example:/file", "host.example", 80, "/file"},
        {"http://host.example:", "host.example", 80, ""},
        {"http://host.example:1/", "host.example", 1, "/"},
        {"http://host.example:65535/", "host.example", 65535, "/"},
        {"http://host.example:000000000000443/", "host.example", 443, "/"},
        {"HTTP://host.example/file", "HTTP", 80, "//host.example/file"},
        {"https://host.example/file", "https", 80, "//host.example/file"},
        {"http://host.example/a@b/%0D%0A~!$&'()*+,;=", "host.example", 80, "/a@b/%0D%0A~!$&'()*+,;="},
        {"http://host.example?query", "host.example?query", 80, ""},
        {"http:///file", "", 80, "/file"},
        {"http://", "", 80, ""},
        {"/only/a/path", "", 80, "/only/a/path"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.url);
        Target target;
        EXPECT_TRUE(IsAcceptableURL(test.url));
        ASSERT_EQ(ParseURL(&target, test.url), 1);
        EXPECT_EQ(target.host, test.host);
        EXPECT_EQ(target.port, test.port);
        EXPECT_EQ(target.path, test.path);
    }
}

// Text that would reach the request line or the Host field as something
// else than one printable word, a port that is not one, and user
// information: refused, the target left alone.
TEST(ParseURLTest, UrlsThatCannotBeAskedForAreRejectedAndLeaveTheTargetAlone)
{
    using namespace std::string_literals;
    const std::string refused[] = {
        "",
        "http://127.0.0.1:40999/x\r\nQUIT\r\n",
        "http://host.example/x\rHost: other",
        "http://host.example/x\nHost: other",
        "http://host.example/a b",
        " http://host.example/",
        "http://host.example/\t",
        "http://host.example/\x7f",
        "http://host.example/caf\xc3\xa9",
        "http://host.example/\x80",
        "http://host.example/x\0y"s,
        "http://host\r\n.example/",
        "http://host.example:0/",
        "http://host.example:65536/",
        "http://host.example:99999999999/",
        "http://host.example:abc/file",
        "http://host.example: 81/",
        "http://host.example:81x/",
        "http://host.example:-5/",
        "http://host.example:+5/",
        "http://host.example:80:81/",
        "http://user@host.example/file",
        "http://user:secret@host.example/file",
        "http://host.example:80@other.example/file",
        "user@host.example",
    };
    for (const std::string& url : refused) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(IsAcceptableURL(url));
        Target target;
        target.host = "kept";
        target.path = "/kept";
        target.port = 1234;
        EXPECT_EQ(ParseURL(&target, url), 0);
        EXPECT_EQ(target.host, "kept");
        EXPECT_EQ(target.path, "/kept");
        EXPECT_EQ(target.port, 1234);
    }
}

TEST(ParseURLTest, PortWithoutDigitsKeepsAnEarlierValue)
{
    Target target;
    target.port = 8080;
    ASSERT_EQ(ParseURL(&target, "http://host.example:/x"), 1);
    EXPECT_EQ(target.port, 8080);
}

}  // namespace
