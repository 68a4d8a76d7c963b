#include "http/HTTPHeader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

namespace {

// The bytes in a heap block of exactly their size, with no terminating zero,
// so that the sanitizers catch any read beyond them.
struct ExactBytes {
    explicit ExactBytes(const std::string& bytes)
        : data(std::make_unique<char[]>(bytes.size())), length(static_cast<int32_t>(bytes.size()))
    {
        bytes.copy(data.get(), bytes.size());
    }
    std::unique_ptr<char[]> data;
    int32_t length;
};

TEST(HTTPHeaderTest, FindHeaderEndCountsThroughTheFirstEmptyLine)
{
    struct Case {
        std::string bytes;
        int32_t end;
    };
    const Case cases[] = {
        {"", 0},
        {"\r\n\r", 0},
        {"\r\n\r\n", 4},
        {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc", 38},
        {"HTTP/1.1 200 OK\r\n\r\nX: 1\r\n\r\n", 19},
        {"HTTP/1.1 200 OK\n\n", 0},
        {"HTTP/1.1 200 OK\r\n\n\r\n", 0},
        {"\n\r\n\r\n", 5},
        {"HTTP/1.1 200 OK\r\n\r", 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.bytes);
        ExactBytes bytes(test.bytes);
        EXPECT_EQ(CHTTPHeader::FindHeaderEnd(bytes.data.get(), bytes.length), test.end);
    }
    // Only the first length bytes are looked at.
    EXPECT_EQ(CHTTPHeader::FindHeaderEnd("ab\r\n\r\n", 5), 0);
    EXPECT_EQ(CHTTPHeader::FindHeaderEnd("ab\r\n\r\n", -1), 0);
    EXPECT_EQ(CHTTPHeader::FindHeaderEnd(nullptr, 4), 0);
}

TEST(HTTPHeaderTest, ParsesStatusLinesAndFields)
{
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    struct Case {
        const char* what;
        std::string header;
        int32_t statusCode;
        std::string version;
        std::string statusText;
        const char* contentLength;  // null: no such field
    };
    const Case cases[] = {
        {"usual response", "HTTP/1.1 200 OK\r\nContent-Length: 1234\r\n\r\n", 200, "HTTP/1.1", "200 OK", "1234"},
        {"code without reason", "HTTP/1.1 200\r\n\r\n", 0, "HTTP/1.1", "200", nullptr},
        {"code and a space", "HTTP/1.1 200 \r\n\r\n", 200, "HTTP/1.1", "200 ", nullptr},
        {"redirect", "HTTP/1.1 302 Found\r\nLocation: http://x/\r\n\r\n", 302, "HTTP/1.1", "302 Found", nullptr},
        {"partial content", "HTTP/1.1 206 Partial Content\r\nContent-Length: 10\r\n\r\n", 206, "HTTP/1.1",
         "206 Partial Content", "10"},
        {"no space after the colon", "HTTP/1.1 200 OK\r\nContent-Length:1234\r\n\r\n", 200, "HTTP/1.1", "200 OK",
         nullptr},
        {"lower-case name", "HTTP/1.1 200 OK\r\ncontent-length: 5\r\n\r\n", 200, "HTTP/1.1", "200 OK", nullptr},
        {"first of two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 7\r\n\r\n", 200,
         "HTTP/1.1", "200 OK", "5"},
        {"leading and inner blanks kept", "HTTP/1.1 200 OK\r\nContent-Length:   4 2 \r\n\r\n", 200, "HTTP/1.1",
         "200 OK", "  4 2 "},
        {"empty value", "HTTP/1.1 200 OK\r\nContent-Length: \r\n\r\n", 200, "HTTP/1.1", "200 OK", ""},
        {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", 200, "HTTP/1.1", "200 OK", "-1"},
        {"huge code", "HTTP/1.1 99999999999999999999 X\r\n\r\n", kMax, "HTTP/1.1", "99999999999999999999 X",
         nullptr},
        {"huge negative code", "HTTP/1.1 -99999999999 X\r\n\r\n", kMin, "HTTP/1.1", "-99999999999 X", nullptr},
        {"code by atoi rules", "HTTP/1.1 +200abc OK\r\n\r\n", 200, "HTTP/1.1", "+200abc OK", nullptr},
        {"two spaces before the code", "HTTP/1.1  200 OK\r\n\r\n", 0, "HTTP/1.1", " 200 OK", nullptr},
        {"no space at all", "HTTP/1.1\r\n\r\n", 0, "", "", nullptr},
        {"CR dropped anywhere, LF alone ends lines", "HTTP/1.1 2\r00 OK\nContent-\rLength: 9\n\n", 200,
         "HTTP/1.1", "200 OK", "9"},
        {"colons left out of names", "HTTP/1.1: 200 OK\r\n:Content:-Length:: 3\r\n\r\n", 200, "HTTP/1.1",
         "200 OK", "3"},
        {"lines before the status line", "\r\nNoSpace\r\nHTTP/1.1 200 OK\r\n\r\n", 200, "HTTP/1.1", "200 OK",
         nullptr},
        {"bytes after the last LF", "HTTP/1.1 200 OK\r\nContent-Length: 5", 200, "HTTP/1.1", "200 OK", nullptr},
        {"zero byte cuts the header", std::string("HTTP/1.1 200 OK\r\nContent-Length: 1\0" "2\r\n\r\n", 40),
         200, "HTTP/1.1", "200 OK", nullptr},
        {"zero byte in the status line", std::string("HTTP/1.1 2\0" "00 OK\r\n\r\n", 20), 0, "", "", nullptr},
        {"request line", "GET /a/b HTTP/1.1\r\nContent-Length: 1\r\n\r\n", 0, "HTTP/1.1", "", "1"},
        {"word holding GET", "XGETX 200 OK\r\n\r\n", 0, "OK", "", nullptr},
        {"word holding POST", "POSTED 200 OK\r\n\r\n", 0, "", "", nullptr},
        {"empty", "", 0, "", "", nullptr},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        ExactBytes bytes(test.header);
        CHTTPHeader header;
        EXPECT_EQ(header.Parse(bytes.data.get(), bytes.length), 1);
        EXPECT_EQ(header.statusCode, test.statusCode);
        EXPECT_EQ(header.version, test.version);
        EXPECT_EQ(header.statusText, test.statusText);
        const ByteString* contentLength = header.GetField("Content-Length");
        if (test.contentLength) {
            ASSERT_NE(contentLength, nullptr);
            EXPECT_EQ(*contentLength, test.contentLength);
        } else {
            EXPECT_EQ(contentLength, nullptr);
        }
    }
}

TEST(HTTPHeaderTest, KeepsOnePairPerLineWithASpace)
{
    CHTTPHeader header;
    const std::string text = "HTTP/1.1 200 OK\r\nServer: test server 1.0\r\nNoSpace\r\n\r\nX-After: 1\r\n";
    ASSERT_EQ(header.Parse(text.data(), static_cast<int32_t>(text.size())), 1);
    ASSERT_EQ(header.fields.size(), 3u);
    EXPECT_EQ(header.fields[1], CHTTPHeader::Field("Server", "test server 1.0"));
    EXPECT_EQ(header.fields[2], CHTTPHeader::Field("X-After", "1"));
    // The start line is the first pair, found like any field.
    ASSERT_NE(header.GetField("HTTP/1.1"), nullptr);
    EXPECT_EQ(*header.GetField("HTTP/1.1"), "200 OK");
}

TEST(HTTPHeaderTest, RequestLineGivesTargetAndVersion)
{
    CHTTPHeader header;
    const std::string text = "GET /qlgrid/a.xml HTTP/1.1\r\nHost: x\r\n\r\n";
    header.Parse(text.data(), static_cast<int32_t>(text.size()));
    EXPECT_EQ(header.requestTarget, "/qlgrid/a.xml");
    EXPECT_EQ(header.version, "HTTP/1.1");
    EXPECT_EQ(header.statusCode, 0);
}

TEST(HTTPHeaderTest, ParseStartsAfresh)
{
    CHTTPHeader header;
    const std::string first = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n";
    const std::string second = "HTTP/1.1 404\r\n\r\n";
    header.Parse(first.data(), static_cast<int32_t>(first.size()));
    header.Parse(second.data(), static_cast<int32_t>(second.size()));
    EXPECT_EQ(header.statusCode, 0);
    EXPECT_EQ(header.statusText, "404");
    EXPECT_EQ(header.GetField("Content-Length"), nullptr);

    EXPECT_EQ(header.Parse(nullptr, 10), 0);
    EXPECT_TRUE(header.fields.empty());
    EXPECT_EQ(header.version, "");
    EXPECT_EQ(header.Parse(first.data(), -5), 1);
    EXPECT_TRUE(header.fields.empty());
}

}  // namespace
