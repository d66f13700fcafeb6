/*
 * Runs the HTTP client against loopback servers that send prepared replies, then checks the return
 * code, the body, the header text and the log. URL splitting is checked on its own first, followed
 * by raw requests to a numeric address, requests by URL, and fetches through the curl program. A
 * server is set up before each request it answers, because its port goes into the call, and what
 * the client sent is read back from it afterwards. The time limits and the curl path outlast a
 * single call, so the tests that change them set them back.
 */
#include "encoder/core/http_client.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/support/log_capture.h"
#include "tests/support/loopback_server.h"
#include "tests/support/temp_dir.h"

namespace {

// One URL and the parts expected from it. A URL without a path expects an empty string, not null,
// since null is the answer for a URL that cannot be split at all.
struct UrlCase {
    const char* url;
    const char* host;
    int port;
    const char* path;
};

TEST(HttpParseUrl, SplitsHostPortAndPath) {
    const UrlCase cases[] = {
        {"http://example.test:8080/a/b", "example.test", 8080, "/a/b"},
        {"http://example.test", "example.test", 80, ""},
        {"example.test/x?y=1", "example.test", 80, "/x?y=1"},
        {"http://h:/p", "h", 80, "/p"},       // ":" without digits keeps 80
        {"http://h:abc/p", "h", 80, "/p"},    // and the path starts at the next "/"
        {"http://h:81", "h", 81, ""},
    };
    for (const auto& c : cases) {
        char host[64];
        UrlParts parts;
        // The scheme is not wanted here, so its buffer is null with size 0. The path comes back as
        // the return value, while host and port go through the arguments.
        const char* path = parseURL(c.url, nullptr, 0, host, sizeof host, &parts);
        ASSERT_NE(path, nullptr) << c.url;
        EXPECT_STREQ(host, c.host) << c.url;
        EXPECT_EQ(parts.port, c.port) << c.url;
        EXPECT_STREQ(path, c.path) << c.url;
    }
    // Four bytes hold three characters and the terminator, so "https" is cut to "htt" and
    // "longhostname" to "lon". Both buffers must stay terminated even when the text does not fit.
    char scheme[4];
    char host[4];
    parseURL("https://longhostname/", scheme, sizeof scheme, host, sizeof host, nullptr);
    EXPECT_STREQ(scheme, "htt");
    EXPECT_STREQ(host, "lon");
    EXPECT_EQ(parseURL("", nullptr, 0, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(parseURL(nullptr, nullptr, 0, nullptr, 0, nullptr), nullptr);
}

// One scripted reply and what the client must make of it. The body is compared only when the
// result is 2, so its value in the failing cases has no effect.
struct ReplyCase {
    const char* name;
    std::vector<std::string> pieces;
    int result;
    std::string body;
    const char* logText;  // a line that must appear, or null
};

// Ends after the status line, so each case adds its own fields and the blank line that closes the
// header.
const std::string kOk = "HTTP/1.1 200 OK\r\n";

TEST(HttpGetRaw, ResponsesFromALoopbackPeer) {
    const std::string big(10000, 'x');
    // The results used are 2 for a complete 200 reply, 4 for the 404, 0 for a body that is
    // malformed, refused or cut short, and -5 for a header without an end or a status. In "chunks
    // 5 3 0" the pieces of 5 and 3 bytes join to "helloabc", which gives the 8B in the log line.
    const ReplyCase cases[] = {
        {"404", {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"}, 4, "", "HTTP Not Success respond 404"},
        {"chunks 5 3 0", {kOk + "Transfer-Encoding: chunked\r\n\r\n", "5\r\nhello\r\n", "3\r\nabc\r\n0\r\n\r\n"},
         2, "helloabc", "HTTP received Success respond 8B"},
        {"chunk extension", {kOk + "Transfer-Encoding: chunked\r\n\r\n5;x=1\r\nhello\r\n0\r\n\r\n"}, 0, "",
         "HTTP Incorrect Chunked mode format"},
        {"short body", {kOk + "Content-Length: 10\r\n\r\nabcdef"}, 0, "", "HTTP Incomplete message body, 6 of 10"},
        {"no framing", {kOk + "Server: t\r\n\r\nrest of it"}, 2, "rest of it", nullptr},
        {"no framing past the buffer", {kOk + "\r\n" + big}, 2, big, nullptr},
        {"length past the buffer", {kOk + "Content-Length: 10000\r\n\r\n" + big}, 2, big, "total 10000 of 10000"},
        {"negative length", {kOk + "Content-Length: -5\r\n\r\nabc"}, 0, "", "Content-Length \"-5\" refused"},
        {"overflowing length", {kOk + "Content-Length: 99999999999999999999999\r\n\r\nabc"}, 0, "", "refused"},
        {"length without number", {kOk + "Content-Length: x\r\n\r\nabc"}, 0, "", nullptr},
        {"huge chunk", {kOk + "Transfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFFFFFFF\r\nab"}, 0, "",
         "HTTP Chunk size over the body limit"},
        {"closed mid-chunk", {kOk + "Transfer-Encoding: chunked\r\n\r\n10\r\nabc"}, 0, "",
         "HTTP Incomplete message body"},
        {"closed before the last chunk", {kOk + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n"}, 0, "",
         "HTTP Incomplete message body"},
        {"unsupported coding", {kOk + "Transfer-Encoding: gzip\r\n\r\nabc"}, 0, "",
         "HTTP Unsupported Transfer-Mode: gzip"},
        {"lower-case field", {kOk + "transfer-encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n"}, 2, "ok", nullptr},
        {"endless header", {kOk + "X-Pad: " + std::string(8000, 'p')}, -5, "", "HTTP No header!"},
        {"no status", {"garbage\r\n\r\n"}, -5, "", "HTTP Bad HTTP header"},
    };
    for (const auto& c : cases) {
        // A new capture for each case, so a matching line cannot be left over from the case
        // before.
        LogCapture log;
        LoopbackServer server(c.pieces);
        std::vector<char> body;
        std::string header;
        int r = HttpGetRaw("127.0.0.1", server.Port(), body, &header, "peer", "/x", nullptr, nullptr);
        EXPECT_EQ(r, c.result) << c.name;
        if (c.result == 2) {
            EXPECT_EQ(std::string(body.begin(), body.end()), c.body) << c.name;
        }
        if (c.logText) {
            EXPECT_TRUE(log.Contains(c.logText)) << c.name;
        }
    }
}

TEST(HttpGetRaw, RequestAndHeaderText) {
    LoopbackServer server({kOk + "Content-Length: 2\r\nX-A: b\r\n\r\nhi"});
    std::vector<char> body;
    std::string header;
    ASSERT_EQ(HttpGetRaw("127.0.0.1", server.Port(), body, &header, nullptr, nullptr, nullptr, nullptr), 2);
    // The header text keeps the status line and the line end of each field, but not the blank line
    // that follows them.
    EXPECT_EQ(header, kOk + "Content-Length: 2\r\nX-A: b\r\n");
    const std::string req = server.Request();
    // Searching backwards from position 0 can match only at the start, so this is a prefix check.
    // The null path given above is sent as "/".
    EXPECT_EQ(req.rfind("GET / HTTP/1.1\r\nUser-Agent: KWT (empty)\r\nAccept: */*\r\n", 0), 0u) << req;
    // With no host name given, the Host field carries the numeric address and the port. The blank
    // line at the end shows that no further field follows.
    EXPECT_NE(req.find("Host: 127.0.0.1:" + std::to_string(server.Port()) + "\r\nConnection: close\r\n\r\n"),
              std::string::npos)
        << req;
}

TEST(HttpGetRaw, AddressAndConnectionErrors) {
    LogCapture log;
    std::vector<char> body;
    // A missing or malformed address gives -1, whereas a valid address that nobody listens on
    // gives -3. Callers can tell a bad argument from an unreachable peer by this.
    EXPECT_EQ(HttpGetRaw(nullptr, 80, body, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_TRUE(log.Contains("HTTP IP addr not specified"));
    EXPECT_EQ(HttpGetRaw("300.1.1.1", 80, body, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_TRUE(log.Contains("HTTP incorrect IP specified: \"300.1.1.1\""));
    EXPECT_EQ(HttpGetRaw("127.0.0.1", UnusedLoopbackPort(), body, nullptr, "h", nullptr, nullptr, nullptr), -3);
    EXPECT_TRUE(log.Contains("HTTP connection to h 127.0.0.1:"));
}

// A peer that announces more than it sends and keeps the connection open:
// the receive time-out ends the wait and the call reports the short body.
TEST(HttpGetRaw, StalledPeerEndsAtTheTimeLimit) {
    // The limits apply to later calls as well, so the old ones are kept for the end. The checks in
    // between are EXPECT and not ASSERT, because a failing ASSERT would leave the test before the
    // limits are restored.
    const HttpLimits saved = HttpGetLimits();
    HttpLimits lim = saved;
    lim.ioMs = 100;
    HttpSetLimits(lim);
    {
        LogCapture log;
        // Ten bytes are announced and two sent, which is the "2 of 10" in the log line below.
        LoopbackServer server({kOk + "Content-Length: 10\r\n\r\nab"}, true);
        std::vector<char> body;
        EXPECT_EQ(HttpGetRaw("127.0.0.1", server.Port(), body, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
        EXPECT_TRUE(log.Contains("HTTP Incomplete message body, 2 of 10"));
    }
    HttpSetLimits(saved);
}

TEST(HttpGetUrl, ResolvesAndReturnsTheBody) {
    LoopbackServer server({kOk + "Content-Length: 5\r\n\r\nhello"});
    // "localhost" has to be resolved to an address first, a step the numeric addresses in the raw
    // tests do not need.
    EXPECT_EQ(HttpGetString(("http://localhost:" + std::to_string(server.Port()) + "/id").c_str()), "hello");
    EXPECT_NE(server.Request().find("GET /id HTTP/1.1"), std::string::npos);

    LogCapture log;
    std::vector<char> body;
    EXPECT_EQ(HttpGetUrl("", body, nullptr), -1);
    EXPECT_TRUE(log.Contains("parseURL err, url: \"\""));
    // The string form has no error code: a refused connection and an empty body both read as "".
    EXPECT_EQ(HttpGetString(("http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/").c_str()), "");
}

TEST(HttpGetViaCurl, FetchesThroughTheSystemClient) {
    {
        LoopbackServer server({kOk + "Content-Length: 6\r\n\r\ni-1234"});
        EXPECT_EQ(HttpGetViaCurl(server.Url("/latest/meta-data/instance-id").c_str()), "i-1234");
    }
    {
        LogCapture log;
        LoopbackServer server({"HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope"});
        EXPECT_EQ(HttpGetViaCurl(server.Url().c_str()), "");
        // 22 is the exit status curl uses for an HTTP error when told to fail on one. The four
        // bytes "nope" must not be returned as if they were the answer.
        EXPECT_TRUE(log.Contains("curl call error = 22"));
    }
}

// A fake client that prints its arguments one per line shows what curl gets:
// the URL is one argument behind "--", whatever it holds.
TEST(HttpGetViaCurl, UrlIsOneArgumentAfterTheOptions) {
    TempDir dir;
    dir.Write("fake-curl", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done\n");
    // Without the execute permission the script could not be started and the test would see only a
    // failed call.
    chmod(dir.File("fake-curl").c_str(), 0755);
    HttpSetCurlPath(dir.File("fake-curl").c_str());
    // Read as an option this would name an output file, and a shell would split it at the spaces
    // and act on the quotes, the $( ) and the semicolon.
    const std::string url = "-o /tmp/x \"quoted\" 'and' $(blank) ;";
    const std::string out = HttpGetViaCurl(url.c_str());
    EXPECT_NE(out.find("\n--\n" + url + "\n"), std::string::npos) << out;
    // The last url.size() + 1 characters are the URL and its line feed, so no argument comes after
    // it.
    EXPECT_EQ(out.substr(out.size() - url.size() - 1), url + "\n");

    LogCapture log;
    HttpSetCurlPath(dir.File("missing").c_str());
    EXPECT_EQ(HttpGetViaCurl("http://127.0.0.1:1/"), "");
    EXPECT_TRUE(log.Contains("curl call error = -1"));
    // The path would otherwise stay set for later tests and point into this test's folder.
    HttpSetCurlPath(nullptr);

    // A failed fetch still returns an allocated empty string and not null. The caller owns it and
    // releases it with free().
    char* dup = HttpGetViaCurlDup(("http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/").c_str());
    ASSERT_NE(dup, nullptr);
    EXPECT_STREQ(dup, "");
    free(dup);
}

}  // namespace
