// The HTTP pieces free of I/O: splitting an https:// address, the request,
// and reading a response as its bytes arrive.
#include "net/Http.h"

#include <gtest/gtest.h>

using orvane::net::HttpParse;
using orvane::net::HttpsAddress;
using orvane::net::parseHttpResponse;
using orvane::net::parseHttpsAddress;
using Outcome = HttpParse::Outcome;

TEST(HttpsAddress, SplitsWhatARequestNeeds)
{
    struct Case {
        const char* url;
        HttpsAddress expected;
    } cases[] = {
        {"https://updates.example.com/orvane/latest.txt",
         {"updates.example.com", 443, "/orvane/latest.txt", "updates.example.com"}},
        {"HTTPS://Example.com", {"Example.com", 443, "/", "Example.com"}},
        {"https://[::1]:8443/feed?edition=palvex#top", {"::1", 8443, "/feed?edition=palvex", "[::1]:8443"}},
        {"https://127.0.0.1:4443?x=1", {"127.0.0.1", 4443, "/?x=1", "127.0.0.1:4443"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(parseHttpsAddress(c.url), c.expected);
    }
}

TEST(HttpsAddress, RefusesWhatIsNotAPlainHttpsAddress)
{
    for (const char* url : {"http://example.com/feed", "example.com/feed", "https://", "https:///feed",
                            "https://user:secret@example.com/", "https://example.com:0/", "https://example.com:65536/",
                            "https://example.com:/", "https://example.com:44x/", "https://[::1/", "https://[::1]x/",
                            "https://example.com/a b", "https://example.com/\r\nX-Injected: 1"}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(parseHttpsAddress(url), std::nullopt);
    }
}

TEST(HttpsAddress, GetRequestAsksToCloseAfterTheAnswer)
{
    const auto address = parseHttpsAddress("https://[::1]:8443/feed?x=1");
    ASSERT_TRUE(address);
    EXPECT_EQ(orvane::net::httpGetRequest(*address, "orvane-ups-monitor/1.2.0"),
              "GET /feed?x=1 HTTP/1.1\r\nHost: [::1]:8443\r\nUser-Agent: orvane-ups-monitor/1.2.0\r\n"
              "Accept: */*\r\nConnection: close\r\n\r\n");
}

TEST(HttpsAddress, PostRequestCarriesItsHeadersAndBody)
{
    const auto address = parseHttpsAddress("https://ntfy.example/ups");
    ASSERT_TRUE(address);
    EXPECT_EQ(orvane::net::httpPostRequest(*address, "orvane-ups-monitor/1.2.0", "text/plain; charset=utf-8",
                                           {{"Authorization", "Bearer t0k"}, {"X-Title", "UPS"}}, "市電中斷"),
              "POST /ups HTTP/1.1\r\nHost: ntfy.example\r\nUser-Agent: orvane-ups-monitor/1.2.0\r\n"
              "Authorization: Bearer t0k\r\nX-Title: UPS\r\n"
              "Content-Type: text/plain; charset=utf-8\r\nContent-Length: 12\r\nConnection: close\r\n\r\n"
              "市電中斷");
}

TEST(HttpResponse, ReadsTheAnswerAsItArrives)
{
    struct Case {
        const char* name;
        std::string bytes;
        bool peerClosed;
        Outcome outcome;
        int status = 0;
        std::string body = {};
    } cases[] = {
        {"length, whole", "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n1.4.2\n", false, Outcome::complete, 200,
         "1.4.2\n"},
        {"length, more bytes than announced", "HTTP/1.1 200 OK\r\ncontent-length: 3\r\n\r\n1.4.2", false,
         Outcome::complete, 200, "1.4"},
        {"length, short", "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n1.4", false, Outcome::incomplete},
        {"length, short and closed", "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n1.4", true, Outcome::malformed},
        {"header unfinished", "HTTP/1.1 200 OK\r\nContent-Le", false, Outcome::incomplete},
        {"header unfinished and closed", "HTTP/1.1 200 OK\r\n", true, Outcome::malformed},
        {"no length: the body ends with the connection", "HTTP/1.0 200 OK\r\n\r\n1.4.2", false, Outcome::incomplete},
        {"no length, closed", "HTTP/1.0 200 OK\r\nServer: x\r\n\r\n1.4.2", true, Outcome::complete, 200, "1.4.2"},
        {"chunks with an extension and a trailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\n1.4\r\n2\r\n.2\r\n0\r\nX-Sum: 1\r\n\r\n", false,
         Outcome::complete, 200, "1.4.2"},
        {"chunks, last one missing", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\n1.4\r\n", false,
         Outcome::incomplete},
        {"chunks, closed early", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\n1.4\r\n", true,
         Outcome::malformed},
        {"chunk size not hexadecimal", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n1.4\r\n0\r\n\r\n",
         false, Outcome::malformed},
        {"chunk longer than its size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n1.4\r\n0\r\n\r\n",
         false, Outcome::malformed},
        {"chunked beats a length", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n"
         "1\r\n7\r\n0\r\n\r\n", false, Outcome::complete, 200, "7"},
        {"an error needs no body", "HTTP/1.1 404 Not Found\r\nContent-Length: 500\r\n\r\n<html>", false,
         Outcome::complete, 404},
        {"status without reason", "HTTP/1.1 503\r\n\r\n", false, Outcome::complete, 503},
        {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n\r\n", false, Outcome::malformed},
        {"status not three digits", "HTTP/1.1 20 OK\r\n\r\n", false, Outcome::malformed},
        {"header line without a colon", "HTTP/1.1 200 OK\r\nbroken\r\n\r\n", true, Outcome::malformed},
        {"two different lengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", false,
         Outcome::malformed},
        {"length not a number", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\nab", false, Outcome::malformed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpParse parse = parseHttpResponse(c.bytes, c.peerClosed);
        EXPECT_EQ(parse.outcome, c.outcome);
        if (c.outcome == Outcome::complete) {
            EXPECT_EQ(parse.response.status, c.status);
            EXPECT_EQ(parse.response.body, c.body);
        }
    }
    EXPECT_EQ(parseHttpResponse("HTTP/1.1 404 Not Found\r\n\r\n", false).response.reason, "Not Found");
}
