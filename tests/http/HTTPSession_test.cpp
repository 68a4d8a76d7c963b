#include "http/HTTPSession.h"
#include "http/URL.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/QoSSocket.h"
#include "tests/net/NetTestSupport.h"

namespace {

using nettest::ManagerTest;
using nettest::PeerConnection;
using nettest::PeerListener;
using nettest::PumpUntil;
using Events = std::vector<std::string>;
using namespace std::string_literals;

// Records every event of a session in order. Body runs are consumed whole
// unless the test says otherwise.
class EventLog : public IHTTPSessionEventListener {
public:
    void OnHTTPConnected(void*) override { Add("connected"); }
    void OnHTTPHeader(void*) override { Add("header"); }
    int32_t OnHTTPData(void*, const char* data, int32_t length) override
    {
        Add("data:" + std::string(data, static_cast<size_t>(length)));
        return length;
    }
    void OnHTTPCompleted(void*) override { Add("completed"); }
    void OnHTTPClosed(void*) override { Add("closed"); }
    void OnHTTPError(void*, int code) override { Add("error:" + std::to_string(code)); }
    virtual ~EventLog() = default;

    void Add(const std::string& event)
    {
        events.push_back(event);
        if (after)
            after(event);
    }
    // Events after "connected", the one every exchange starts with.
    Events Response() const
    {
        return events.size() > 1 ? Events(events.begin() + 1, events.end()) : Events{};
    }

    Events events;
    std::function<void(const std::string&)> after;
};

TEST(HTTPSessionRequestTest, RequestBytesAreExactlyTheGetOfTheUrl)
{
    struct Case {
        const char* url;
        const char* request;
    };
    const Case cases[] = {
        {"http://updates.example.com/qlgrid/QLDownloader/QLDownloader_Update.xml",
         "GET /qlgrid/QLDownloader/QLDownloader_Update.xml HTTP/1.1\r\n"
         "Connection: Keep-Alive\r\n"
         "Accept: */*\r\n"
         "Accept-Language: ko\r\n"
         "Accept-Encoding: gzip, deflate\r\n"
         "User-Agent: GridLoad\r\n"
         "Host: updates.example.com\r\n"
         "\r\n"},
        {"http://updates.example.com:8080/pkg/new.7z?v=2",
         "GET /pkg/new.7z?v=2 HTTP/1.1\r\n"
         "Connection: Keep-Alive\r\n"
         "Accept: */*\r\n"
         "Accept-Language: ko\r\n"
         "Accept-Encoding: gzip, deflate\r\n"
         "User-Agent: GridLoad\r\n"
         "Host: updates.example.com:8080\r\n"
         "\r\n"},
        {"http://updates.example.com",
         "GET / HTTP/1.1\r\n"
         "Connection: Keep-Alive\r\n"
         "Accept: */*\r\n"
         "Accept-Language: ko\r\n"
         "Accept-Encoding: gzip, deflate\r\n"
         "User-Agent: GridLoad\r\n"
         "Host: updates.example.com\r\n"
         "\r\n"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.url);
        CHTTPSession session;
        ASSERT_EQ(ParseURL(&session, test.url), 1);
        EXPECT_EQ(session.BuildRequest(), test.request);
    }
}

// No URL, or one that cannot be asked for (a port that is none, text that
// would break the request line): no socket, no request.
TEST(HTTPSessionRequestTest, OpenWithoutAUsableUrlDoesNothing)
{
    CHTTPSession session;
    EXPECT_EQ(session.Open(nullptr), 0);
    for (const char* url : {"", "http://127.0.0.1:0/", "http://127.0.0.1:70000/", "http://127.0.0.1/x\r\nQUIT"}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(session.Open(url), 0);
    }
    EXPECT_EQ(session.socket, nullptr);
}

class HTTPSessionTest : public ManagerTest {
protected:
    void TearDown() override
    {
        session.reset();
        ManagerTest::TearDown();
    }

    // A fresh session with a fresh event log.
    CHTTPSession& NewSession()
    {
        session.reset();
        log.events.clear();
        session = std::make_unique<CHTTPSession>();
        session->listener = &log;
        session->cookie = session.get();
        return *session;
    }
    // Opens a fresh session to a fresh loopback server, lets the request go
    // out and returns the server's end once the whole request is there.
    PeerConnection* Exchange(const char* path = "/file")
    {
        NewSession();
        server = StartListener();
        const std::string url = "http://127.0.0.1:" + std::to_string(server->Port()) + path;
        EXPECT_EQ(session->Open(url.c_str()), 1);
        if (!PumpUntil([&] { return log.events == Events{"connected"} && server->Connection(); }))
            return nullptr;
        Ticks(1);  // the request waits for the socket's first tick
        PeerConnection* peer = server->Connection();
        if (!PumpUntil([&] { return peer->received.ends_with("\r\n\r\n"); }))
            return nullptr;
        return peer;
    }
    // Bytes that have reached the session, consumed or still buffered.
    uint64_t Arrived() const
    {
        const CQoSSocket* socket = session->socket;
        return socket ? uint64_t(socket->consumedInWindow) + socket->recvLength : 0;
    }

    EventLog log;
    std::unique_ptr<CHTTPSession> session;
    PeerListener* server = nullptr;
};

TEST_F(HTTPSessionTest, TheRequestOnTheWireIsTheBuiltRequest)
{
    PeerConnection* peer = Exchange("/dir/file.xml");
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(peer->received, session->BuildRequest());
    EXPECT_TRUE(peer->received.starts_with("GET /dir/file.xml HTTP/1.1\r\n"));
    EXPECT_NE(peer->received.find("\r\nHost: 127.0.0.1:" + std::to_string(server->Port()) + "\r\n"),
              std::string::npos);
}

// Each response arrives whole; the events are what the listener hears.
TEST_F(HTTPSessionTest, ResponseHeadersAreAcceptedOrRefusedByStatusAndLength)
{
    struct Case {
        const char* what;
        std::string response;
        Events events;
    };
    const Case cases[] = {
        {"ok with body", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
         {"header", "data:hello", "completed"}},
        {"redirect", "HTTP/1.1 302 Found\r\nLocation: http://elsewhere/\r\nContent-Length: 0\r\n\r\n",
         {"error:7"}},
        {"not found", "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found", {"error:7"}},
        {"partial content", "HTTP/1.1 206 Partial Content\r\nContent-Length: 2\r\n\r\nab", {"error:7"}},
        {"no reason phrase", "HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nab", {"error:7"}},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n", {"error:9"}},
        {"empty length", "HTTP/1.1 200 OK\r\nContent-Length: \r\n\r\nab", {"error:9"}},
        {"length without blank", "HTTP/1.1 200 OK\r\nContent-Length:2\r\n\r\nab", {"error:9"}},
        {"lower-case field", "HTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\nab", {"error:9"}},
        {"longer than announced", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcdef",
         {"header", "data:abcdef", "completed"}},
        {"zero length", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\nab", {"header", "data:ab"}},
        {"gzip body as is", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 4\r\n\r\n\x1f\x8b\x08\x00"s,
         {"header", "data:\x1f\x8b\x08\x00"s, "completed"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        PeerConnection* peer = Exchange();
        ASSERT_NE(peer, nullptr);
        peer->SendText(test.response);
        ASSERT_TRUE(PumpUntil([&] { return Arrived() == test.response.size(); }));
        EXPECT_EQ(log.Response(), test.events);
    }
}

TEST_F(HTTPSessionTest, AResponseTricklingInByteByByteGivesTheSameEvents)
{
    PeerConnection* peer = Exchange();
    ASSERT_NE(peer, nullptr);
    const std::string response = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody";
    const size_t headerLength = response.size() - 4;
    for (size_t i = 0; i < response.size(); ++i) {
        peer->SendText(response.substr(i, 1));
        ASSERT_TRUE(PumpUntil([&] { return Arrived() == i + 1; }));
        if (i + 1 < headerLength) {
            ASSERT_TRUE(log.Response().empty()) << "header accepted after " << i + 1 << " bytes";
        }
    }
    EXPECT_EQ(log.Response(), (Events{"header", "data:b", "data:o", "data:d", "data:y", "completed"}));
}

// The first close of a session that never parsed a header is error 1; a
// second close is an ordinary close.
TEST_F(HTTPSessionTest, CloseBeforeAnyHeaderIsErrorOneOnce)
{
    ASSERT_NE(Exchange(), nullptr);
    session->Close();
    session->Close();
    EXPECT_EQ(log.Response(), (Events{"error:1", "closed"}));
}

TEST_F(HTTPSessionTest, PeerCloseBeforeTheHeaderIsErrorOneAndInTheBodyOnlyAClose)
{
    struct Case {
        const char* what;
        std::string sent;
        Events events;
    };
    const Case cases[] = {
        {"nothing sent", "", {"error:1"}},
        {"part of the header", "HTTP/1.1 200 OK\r\nContent-Le", {"error:1"}},
        {"part of the body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", {"header", "data:abc", "closed"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        PeerConnection* peer = Exchange();
        ASSERT_NE(peer, nullptr);
        peer->SendText(test.sent);
        peer->CloseGracefully();
        ASSERT_TRUE(PumpUntil([&] { return session->socket == nullptr; }));
        EXPECT_EQ(log.Response(), test.events);
    }
}

// Nothing is consumed until a whole header has arrived, so a stalled header
// fails at the end of the first idle window (the seventh tick with the
// defaults, counting the one that sent the request). A stalled body fails a
// window later: the header and the first body bytes fill the first one.
TEST_F(HTTPSessionTest, StallsEndWithErrorFourAtTheEndOfAnIdleWindow)
{
    struct Case {
        const char* what;
        std::string sent;
        Events before;
        int failingTick;
    };
    const Case cases[] = {
        {"in the header", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n", {}, 7},
        {"header ending in bare line feeds", "HTTP/1.1 200 OK\nContent-Length: 1\n\nx", {}, 7},
        {"in the body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", {"header", "data:abc"}, 14},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        PeerConnection* peer = Exchange();
        ASSERT_NE(peer, nullptr);
        peer->SendText(test.sent);
        ASSERT_TRUE(PumpUntil([&] { return Arrived() == test.sent.size(); }));
        Ticks(test.failingTick - 2);
        EXPECT_EQ(log.Response(), test.before);
        Ticks(1);
        Events expected = test.before;
        expected.push_back("error:4");
        EXPECT_EQ(log.Response(), expected);
    }
}

TEST_F(HTTPSessionTest, ConnectFailuresReachTheListener)
{
    // Refused: the port is bound but nothing listens on it.
    CAsyncEventSocket closedPort;
    ASSERT_TRUE(nettest::CreateLoopbackSocket(closedPort));
    const std::string refused = "http://127.0.0.1:" + std::to_string(nettest::LocalPort(closedPort.handle)) + "/";
    NewSession().Open(refused.c_str());
    ASSERT_TRUE(PumpUntil([&] { return !log.events.empty(); }));
    EXPECT_EQ(log.events, Events{"error:1"});

    // A host that cannot be resolved fails before Open returns.
    EXPECT_EQ(NewSession().Open("http://no-such-host.invalid/file"), 0);
    EXPECT_EQ(log.events, Events{"error:1"});

    // An empty host makes no socket handle: only the connect watch speaks.
    EXPECT_EQ(NewSession().Open("http:///file"), 0);
    EXPECT_TRUE(log.events.empty());
    Ticks(4);
    EXPECT_TRUE(log.events.empty());
    Ticks(1);
    EXPECT_EQ(log.events, Events{"error:2"});
}

}  // namespace
