/*
 * Drives an HTTP client connection, and the stream file built on it, through scripted replies, and
 * checks the request bytes, the body and the error reported. Network cases run a loopback server
 * in the test process, open an ESyncHttpFile on its port, read the stream to its end and only then
 * look at length and failure state. Parsing cases skip the socket: they push reply bytes in with
 * FeedResponse, cut where the test likes, and mark the end with EndResponse. A request captured by
 * a server script belongs to that script until Join returns, so tests join before comparing it.
 */
#include "base/net/EHttpConnection.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include "base/net/tests/NetTestSupport.h"
#include "platform/testing/LoopbackServer.h"

namespace {

using nettest::IsText;
using plat::testing::LoopbackListener;
using plat::testing::LoopbackServer;

// The texts mark four stages of failure. The first is expected when the request is refused or the
// port is closed, the second when no complete header section comes, the third for a status such as
// 404 or 302 or a first line that is not HTTP, and the last when a body ends early or its chunks
// are broken. Tests compare errors with them through IsText.
const char kNoHost[] = "ホストに接続できませんでした。";
const char kNoReply[] = "サーバから応答がありません。";
const char kServerError[] = "サーバからエラーが返されました。";
const char kCutOff[] = "サーバからのデータが途中で途切れました。";

// The path is joined directly to the port, so it has to begin with a slash.
std::string Url(uint16_t port, const char* path = "/f") {
    return "http://127.0.0.1:" + std::to_string(port) + path;
}

// Reads the stream to its end, giving up after a bounded real time.
std::string ReadBody(ESyncHttpFile* file) {
    std::string body;
    char buf[700];
    for (;;) {
        // The buffer is smaller than many of the bodies, so reading takes several rounds. A zero
        // is the only way out of the loop; callers tell a finished body from a stalled one by
        // comparing what came back.
        uint32_t n = file->ReadWithTimeout(buf, sizeof buf, false, 5000);
        if (n == 0) break;
        body.append(buf, n);
    }
    return body;
}

// A server that answers one request with `reply`, then either closes or
// keeps the connection until the client goes. `request` gets what it read.
struct OneReply {
    // The script captures this, so a OneReply must stay where it was built. The reply and the flag
    // are copied into the script and do not depend on the caller's temporaries.
    OneReply(std::string reply, bool keepOpen)
        : server([this, reply, keepOpen](LoopbackListener& l) {
              auto c = l.Accept();
              if (!c) return;
              request = c->ReadRequest();
              c->Write(reply);
              if (keepOpen) c->WaitPeerClosed();
          }) {}
    // Declared before the server because members are built in this order and destroyed in reverse:
    // the string exists before the script can write to it and outlives the server object. Read it
    // after server.Join().
    std::string request;
    LoopbackServer server;
};

// SetURL alone fills host, port and path, so nothing here connects.
TEST(EHttpConnectionTest, UrlsGiveHostPortAndEncodedPath) {
    struct Case {
        const char* url;
        const char* host;
        uint16_t port;
        // The path as it goes on the request line. A percent sign in the input is escaped again,
        // not taken as an existing escape, so /p%41 becomes /p%2541. Bytes above ASCII are escaped
        // one by one, the tilde becomes %7E, and the question mark and equals sign of a query stay
        // as they are. A URL without a path gives a single slash.
        const char* path;
    } cases[] = {
        {"http://example.test/a b?x=1", "example.test", 80, "/a%20b?x=1"},
        {"HTTP://example.test", "example.test", 80, "/"},
        {"//h:8080/p%41", "h", 8080, "/p%2541"},
        {"h/\xe6\x97\xa5~", "h", 80, "/%E6%97%A5%7E"},
    };
    for (const Case& c : cases) {
        EHttpConnection http;
        http.SetURL(c.url, "GET");
        EXPECT_EQ(http.GetHost(), c.host) << c.url;
        EXPECT_EQ(http.GetPort(), c.port) << c.url;
        EXPECT_EQ(http.GetPath(), c.path) << c.url;
        EXPECT_FALSE(http.IsRequestRefused()) << c.url;
    }
}

TEST(EHttpConnectionTest, RequestBytesWithReplacedHeaderAndTrimmedMethod) {
    // A 204 has no body, so the empty line completes the reply.
    OneReply s("HTTP/1.1 204 No Content\r\n\r\n", false);
    EHttpConnection http;
    const std::string url = Url(s.server.Port(), "/a b");
    // The blanks and the tab around the method must be gone from the request line checked below.
    http.SetURL(url.c_str(), "  GET \t");
    http.AddHeader("X-Old: 1");
    // Names are matched without regard to case, so this replaces X-Old instead of adding a second
    // header. The later spelling is the one sent, and the line end given here is not doubled.
    http.AddHeader("x-old: 2\r\n");
    http.SetUserAgent("tester");
    // Any result but the general error is accepted, because the connect may still be under way;
    // WaitConnect then settles it.
    ASSERT_NE(http.Connect(), kAxoErrorGeneral);
    ASSERT_EQ(http.WaitConnect(5000, false), kAxoSuccess);
    http.SendRequest();
    ASSERT_EQ(http.WaitHeader(5000, false), kAxoSuccess);
    EXPECT_EQ(http.GetStatus(), 204);
    // The script's thread writes s.request, so it has to be finished before the comparison.
    s.server.Join();
    // The whole request is compared, which pins the order too: Host with its port, the added
    // header, User-Agent, then Connection: close and the empty line.
    EXPECT_EQ(s.request,
              "GET /a%20b HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.server.Port()) +
                  "\r\nx-old: 2\r\nUser-Agent: tester\r\nConnection: close\r\n\r\n");
}

// One bad part is enough to refuse the whole request, whether it came through the URL, the method
// or a header. The refusal is remembered, so Connect fails later without making a socket.
TEST(EHttpConnectionTest, TextWithLineBreaksNeverReachesTheRequest) {
    struct Case {
        const char* url;
        const char* method;
        // Null adds no header. The header rows have a line break inside the text, as CR LF or as a
        // bare LF, or a control character; a line break at the very end alone is accepted, as the
        // previous test shows. The last row fails for its port, since 99999 does not fit in 16
        // bits.
        const char* header;
    } cases[] = {
        {"http://h\r\nX-Evil: 1/", "GET", nullptr},  {"http://h/", "GET\r\nX-Evil: 1", nullptr},
        {"http://h/", "GET", "X-A: 1\r\nX-Evil: 1"}, {"http://h/", "GET", "X-A: 1\nX-Evil: 1\r\n"},
        {"http://h/", "GET", "X-A: \x01"},           {"http://h:99999/", "GET", nullptr},
    };
    for (const Case& c : cases) {
        EHttpConnection http;
        http.SetURL(c.url, c.method);
        if (c.header) {
            EXPECT_FALSE(http.AddHeader(c.header));
        }
        EXPECT_TRUE(http.IsRequestRefused()) << c.url << c.method;
        EXPECT_EQ(http.Connect(), kAxoErrorGeneral);
        EXPECT_EQ(http.GetSocket(), plat::kInvalidSocket);
    }
    // The same rule seen through Open: a line break in the agent text ends as the error for a host
    // that could not be reached, so no server is needed on this port.
    ESyncHttpFile file;
    EXPECT_TRUE(IsText(
        file.Open("http://127.0.0.1/", 1000, false, "agent\r\nX-Evil: 1", nullptr, 0, nullptr),
        kNoHost));
}

TEST(EHttpConnectionTest, RepliesOpenAsFiles) {
    // Where keepOpen is true the reply must end by its own framing, since the server will not
    // close first. In the first row the length of 5 ends the body at hello and EXTRA is dropped.
    // Where it is false, the close itself is what ends the body or the unfinished header section.
    // A length that is not a number reads as an empty body, and a 302 is reported as an error
    // instead of being followed.
    struct Case {
        const char* name;
        const char* reply;
        bool keepOpen;      // the server waits for the client to close
        const char* error;  // null: success
        const char* body;
    } cases[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA", true, nullptr,
         "hello"},
        {"chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n5\r\nhello\r\n6;ext=1\r\n "
         "world\r\n0\r\nTrailer: x\r\n\r\n",
         true, nullptr, "hello world"},
        {"lower case, 1.0", "HTTP/1.0 200 OK\r\ncontent-length: 3\r\n\r\nabc", true, nullptr,
         "abc"},
        {"until close", "HTTP/1.1 200 OK\r\n\r\nto the end", false, nullptr, "to the end"},
        {"empty", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true, nullptr, ""},
        {"length not a number", "HTTP/1.1 200 OK\r\nContent-Length:  HT/1. 2\r\n\r\nok", true,
         nullptr, ""},
        {"not found", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", true, kServerError,
         ""},
        {"redirect", "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1/x\r\n\r\n", true,
         kServerError, ""},
        {"not http", "ICY 200 OK\r\n\r\nabc", false, kServerError, ""},
        {"no headers", "HTTP/1.1 200 OK\r\nServer: x\r\n", false, kNoReply, ""},
    };
    for (const Case& c : cases) {
        OneReply s(c.reply, c.keepOpen);
        ESyncHttpFile file;
        const std::string url = Url(s.server.Port());
        AxoError e = file.Open(url.c_str(), 5000, false, nullptr, nullptr, 0, nullptr);
        if (c.error) {
            // A failed open leaves no body to read, so the checks after this are for successes
            // only.
            EXPECT_TRUE(IsText(e, c.error)) << c.name << " " << e;
            continue;
        }
        ASSERT_EQ(e, kAxoSuccess) << c.name;
        // Reading to the end comes first, because the length and failure state are settled only
        // when the whole body is in.
        EXPECT_EQ(ReadBody(&file), c.body) << c.name;
        EXPECT_EQ(file.GetLength(), strlen(c.body)) << c.name;
        EXPECT_FALSE(file.IsBodyFailed()) << c.name;
        EXPECT_EQ(file.GetBodyError(), kAxoSuccess) << c.name;
    }
}

// A body of several megabytes, written in pieces of very different sizes,
// reaches the file whole and in order, plain and chunked: its first bytes
// may wait in the connection until the stream is begun, the rest goes into
// the stream as it is parsed.
TEST(EHttpConnectionTest, LargeBodiesArriveWholeAndInOrder) {
    std::string body(3u << 20, '\0');
    // The product alone repeats after 256 bytes; the shifted term changes the pattern every 512.
    // Byte 0 is 0 and byte 512 is 1, so lost, doubled or swapped blocks show up in the comparison.
    for (size_t i = 0; i < body.size(); i++) body[i] = static_cast<char>(i * 131 + (i >> 9));
    // Tiny pieces stand beside large ones, and 65536 and 65537 lie on and just past a 64 KiB
    // boundary.
    const size_t pieces[] = {1, 7000, 70000, 3, 300000, 65536, 65537, 1000000};
    for (const bool chunked : {false, true}) {
        // The reply cut where the pieces say, each chunk one piece.
        std::vector<std::string> writes;
        writes.push_back(chunked ? "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                 : "HTTP/1.1 200 OK\r\nContent-Length: " +
                                       std::to_string(body.size()) + "\r\n\r\n");
        for (size_t at = 0, i = 0; at < body.size(); i++) {
            // The sizes are used in turn and the last piece is cut to fit. One round is 1508077
            // bytes, so the 3145728 byte body takes two full rounds, then 1, 7000, 70000 and 3,
            // and a final piece of 52570 instead of 300000.
            const size_t n = std::min(pieces[i % std::size(pieces)], body.size() - at);
            char size[16];
            // Chunk sizes are hexadecimal: a piece of 7000 bytes is announced as 1b58.
            snprintf(size, sizeof size, "%zx\r\n", n);
            writes.push_back(chunked ? size + body.substr(at, n) + "\r\n" : body.substr(at, n));
            at += n;
        }
        if (chunked) writes.push_back("0\r\n\r\n");
        // The script uses writes by reference, which works because the vector is declared before
        // the server and so outlives it.
        LoopbackServer server([&writes](LoopbackListener& l) {
            auto c = l.Accept();
            if (!c) return;
            c->ReadRequest();
            for (const std::string& w : writes) {
                if (!c->Write(w)) return;
            }
            // Holding the connection open means the client must find the end from the length or
            // the last chunk, not from a close.
            c->WaitPeerClosed();
        });
        ESyncHttpFile file;
        const std::string url = Url(server.Port());
        ASSERT_EQ(file.Open(url.c_str(), 5000, false, nullptr, nullptr, 0, nullptr), kAxoSuccess)
            << chunked;
        const std::string got = ReadBody(&file);
        ASSERT_EQ(got.size(), body.size()) << chunked;
        // Compared as a bool so that a mismatch does not print megabytes of body.
        EXPECT_TRUE(got == body) << chunked;
        EXPECT_FALSE(file.IsBodyFailed()) << chunked;
        file.Close();
    }
}

// The body hook sees every byte once and in order, whichever way the bytes
// reach the stream (straight from the socket or through the connection's
// buffers); a hook that refuses them keeps them out of the file.
class WatchedBody : public ESyncHttpFile {
public:
    explicit WatchedBody(bool keep) : keep_(keep) {}
    bool OnBodyData(const char* data, uint32_t n) override {
        // The bytes are recorded before the answer is given, so refused ones are seen as well.
        seen.append(data, n);
        return keep_;
    }
    std::string seen;  // socket thread; read once the stream is finished

private:
    bool keep_;
};

TEST(EHttpConnectionTest, BodyHookSeesEveryByteOnceAndCanRefuseThem) {
    std::string body(3u << 20, '\0');
    for (size_t i = 0; i < body.size(); i++) body[i] = static_cast<char>(i * 7 + (i >> 11));
    for (const bool keep : {true, false}) {
        // Head and body go out in one write, so the first body bytes can arrive together with the
        // headers. The server then closes, which ends the stream in the refusing case, where the
        // announced length is not reached.
        OneReply s("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\n\r\n" + body,
                   false);
        WatchedBody file(keep);
        const std::string url = Url(s.server.Port());
        ASSERT_EQ(file.Open(url.c_str(), 5000, false, nullptr, nullptr, 0, nullptr), kAxoSuccess)
            << keep;
        const std::string got = ReadBody(&file);
        file.Close();
        EXPECT_TRUE(file.seen == body) << keep << " " << file.seen.size();
        if (keep) {
            EXPECT_TRUE(got == body) << got.size();
            EXPECT_FALSE(file.IsBodyFailed());
        } else {
            // Nothing counted, so the announced length never came.
            EXPECT_EQ(got, "");
            EXPECT_TRUE(file.IsBodyFailed());
        }
    }
}

// A body cut off or with broken chunks is a failure, and none of it passes
// for the file; whole bodies are not.
TEST(EHttpConnectionTest, CutOffAndBrokenBodiesFail) {
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Broken framing counts as failed just like missing bytes. FFFFFFFFF is 68719476735, more than
    // 32 bits hold. With size 2 and data abc, the parser finds c where the chunk's line end must
    // be. A zero chunk without its empty line is still unfinished. A 204 has no body whatever its
    // Content-Length says, so the announced 9 bytes are not missed.
    struct Case {
        const char* name;
        std::string reply;
        bool failed;
    } cases[] = {
        {"short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + std::string(50, 'x'), true},
        {"nothing of the length", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n", true},
        {"bad chunk size", chunked + "5\r\nhello\r\nzz\r\nworld\r\n0\r\n\r\n", true},
        {"chunk size without digits", chunked + "5\r\nhello\r\n\r\n", true},
        {"chunk size beyond use", chunked + "FFFFFFFFF\r\nx", true},
        {"chunk longer than its size", chunked + "2\r\nabc\r\n0\r\n\r\n", true},
        {"chunks cut off", chunked + "5\r\nhello\r\n", true},
        {"last chunk without its empty line", chunked + "5\r\nhello\r\n0\r\n", true},
        {"whole chunks", chunked + "5\r\nhello\r\n0\r\n\r\n", false},
        {"whole length", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false},
        {"until the close", "HTTP/1.1 200 OK\r\n\r\nall", false},
        {"no body for a 204", "HTTP/1.1 204 No Content\r\nContent-Length: 9\r\n\r\n", false},
    };
    for (const Case& c : cases) {
        // Each reply is fed once whole and once byte by byte, which puts a cut at every possible
        // place, also between a CR and its LF.
        for (size_t piece : {c.reply.size(), size_t{1}}) {
            EHttpConnection http;
            http.SetURL("http://h/", "GET");
            for (size_t at = 0; at < c.reply.size(); at += piece) {
                http.FeedResponse(c.reply.data() + at,
                                  static_cast<uint32_t>(std::min(piece, c.reply.size() - at)));
            }
            // Stands for the server closing. Only now can a short body be told from a slow one,
            // and a body without a length be called complete.
            http.EndResponse();
            EXPECT_EQ(http.IsBodyFailed(), c.failed) << c.name << " " << piece;
            EXPECT_EQ(IsText(http.GetBodyError(), kCutOff), c.failed) << c.name << " " << piece;
        }
    }

    // Over the network: the file opens (the status was fine). A reader may
    // take some bytes before the failure is known, but at the end of the
    // data the failure is reported and the file holds nothing.
    struct Sent {
        // Refers into the table above by index, so moving rows 0 or 2 changes what is sent here.
        // The body field holds the bytes that precede the failure.
        const Case& c;
        const char* body;
    } sent[] = {{cases[0], "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"}, {cases[2], "hello"}};
    for (const Sent& t : sent) {
        OneReply s(t.c.reply, false);
        ESyncHttpFile file;
        const std::string url = Url(s.server.Port());
        ASSERT_EQ(file.Open(url.c_str(), 5000, false, nullptr, nullptr, 0, nullptr), kAxoSuccess)
            << t.c.name;
        const std::string body = ReadBody(&file);
        // A prefix test: rfind from position 0 gives 0 only if the expected text begins with what
        // was read. An empty read passes too, since the failure may be known before the reader
        // gets anything.
        EXPECT_EQ(std::string(t.body).rfind(body, 0), 0u) << t.c.name << ": " << body;
        EXPECT_TRUE(file.IsBodyFailed()) << t.c.name;
        EXPECT_TRUE(IsText(file.GetBodyError(), kCutOff)) << t.c.name;
        // Bytes already handed to the reader do not count any more; the length falls to 0 once the
        // body has failed.
        EXPECT_EQ(file.GetLength(), 0u) << t.c.name;
        char one;
        EXPECT_EQ(file.ReadWithTimeout(&one, 1, true, 0), 0u) << t.c.name;
    }
}

// A header section past its bounds ends the reply without a status or body,
// however the bytes arrive; one within them is read as usual.
TEST(EHttpConnectionTest, OversizedHeaderSectionsAreRefused) {
    const std::string ok = "Content-Length: 2\r\n\r\nok";
    // Each text goes past one bound alone. The 600 short lines make only 5890 bytes, so their
    // number is what is refused. The 20000 continuation lines all belong to one header and add
    // 140000 bytes to it. The long line has more than 70000 bytes. The accepted case has 502
    // header lines, one of them with a value of 50000 bytes, so the bounds lie between these
    // figures.
    std::string manyLines, longLine, folded, within;
    for (int i = 0; i < 600; ++i) manyLines += "X-" + std::to_string(i) + ": 1\r\n";
    for (int i = 0; i < 20000; ++i) folded += " more\r\n";
    for (int i = 0; i < 500; ++i) within += "X-" + std::to_string(i) + ": 1\r\n";
    longLine = "X-Long: " + std::string(70000, 'a') + "\r\n";
    struct Case {
        const char* name;
        std::string reply;
        // Zero stands for a refused reply, even though its status line said 200. The long status
        // line has no line end at all and must be refused without waiting for one.
        int32_t status;
        const char* body;
    } cases[] = {
        {"many lines", "HTTP/1.1 200 OK\r\n" + manyLines + ok, 0, ""},
        {"long line", "HTTP/1.1 200 OK\r\n" + longLine + ok, 0, ""},
        {"folded", "HTTP/1.1 200 OK\r\nX: a\r\n" + folded + ok, 0, ""},
        {"long status line", "HTTP/1.1 200 " + std::string(70000, 'x'), 0, ""},
        {"within",
         "HTTP/1.1 200 OK\r\n" + within + "X-Big: " + std::string(50000, 'b') + "\r\n" + ok, 200,
         "ok"},
    };
    for (const Case& c : cases) {
        for (size_t piece : {c.reply.size(), size_t{1000}}) {
            EHttpConnection http;
            http.SetURL("http://h/", "GET");
            for (size_t at = 0; at < c.reply.size(); at += piece) {
                http.FeedResponse(c.reply.data() + at,
                                  static_cast<uint32_t>(std::min(piece, c.reply.size() - at)));
            }
            // Checked before EndResponse: a refused header section also counts as received, so
            // whoever waits for the headers is not left waiting for the close.
            EXPECT_TRUE(http.IsHeaderReceived()) << c.name << piece;
            EXPECT_EQ(http.GetStatus(), c.status) << c.name << piece;
            http.EndResponse();
            char buf[8] = {};
            // Receive fills buf and returns the count. Both arguments are evaluated before the
            // string is built, so it copies the bytes just received.
            EXPECT_EQ(std::string(buf, http.Receive(buf, sizeof buf)), c.body) << c.name << piece;
        }
    }
}

TEST(EHttpConnectionTest, FoldedHeadersAndBodyWithTheHeaders) {
    const std::string body(40000, 'b');
    // Sent in a single write, so body bytes can follow the headers in the same read.
    OneReply s("HTTP/1.1 200 OK\r\nX-Folded: one\r\n  two\r\nContent-Length: 40000\r\n\r\n" + body,
               true);
    ESyncHttpFile file;
    const std::string url = Url(s.server.Port());
    ASSERT_EQ(file.Open(url.c_str(), 5000, true, nullptr, nullptr, 0, nullptr), kAxoSuccess);
    // The lookup ignores case. The value keeps the blank after the colon, and the fold loses only
    // its line break: one blank before one, two before two.
    const EString* folded = file.FindResponseHeader("x-folded");
    ASSERT_NE(folded, nullptr);
    EXPECT_EQ(*folded, " one  two");
    EXPECT_EQ(ReadBody(&file), body);
    // The count of bytes received is returned, and the announced total comes back through the
    // pointer.
    uint32_t total = 0;
    EXPECT_EQ(file.GetDownloadedLength(&total), 40000u);
    EXPECT_EQ(total, 40000u);
    EXPECT_TRUE(file.IsDownloaded());
}

TEST(EHttpConnectionTest, PostAnsweredFirstWithContinue) {
    // Both replies arrive in one write. The 100 is an interim answer and must be skipped, so that
    // the status is 201 and the body is that of the second reply.
    OneReply s("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok",
               true);
    ESyncHttpFile file;
    const std::string url = Url(s.server.Port(), "/post");
    // Passing data makes the request a POST; 5 is the length of the data without its terminating
    // zero.
    ASSERT_EQ(file.Open(url.c_str(), 5000, false, "a", "k=v&w", 5, nullptr), kAxoSuccess);
    EXPECT_EQ(file.GetStatus(), 201);
    EXPECT_EQ(ReadBody(&file), "ok");
    file.Close();
    s.server.Join();
    EXPECT_EQ(s.request.rfind("POST /post HTTP/1.1\r\n", 0), 0u) << s.request;
    EXPECT_NE(s.request.find("\r\nContent-Length: 5\r\n"), std::string::npos);
    EXPECT_NE(s.request.find("\r\nContent-Type: application/x-www-form-urlencoded\r\n"),
              std::string::npos);
    // Nine bytes are the four of the empty line and the five of the data, so nothing may follow
    // the body.
    EXPECT_EQ(s.request.substr(s.request.size() - 9), "\r\n\r\nk=v&w");
}

// A file whose request (from its n-th send on) waits until body bytes of the
// reply have reached the socket thread: the order of a server that answers
// before it has read the whole request.
class ReplyBeforeRequest : public ESyncHttpFile {
public:
    explicit ReplyBeforeRequest(int heldSend) : heldSend_(heldSend) {}
    bool OnBodyData(const char* data, uint32_t n) override {
        // Opened before the base class handles the bytes, so the held send is released even if
        // that handling takes time.
        bodySeen_.Open();
        return ESyncHttpFile::OnBodyData(data, n);
    }
    uint32_t Send(const void* buffer, uint32_t n) override {
        // Counted from 1: a heldSend of 2 lets the request's head go and holds the data after it.
        // The wait is bounded and its result ignored, so the request is sent even if no body bytes
        // came.
        if (++sends_ == heldSend_) bodySeen_.Wait(std::chrono::seconds(20));
        return ESyncHttpFile::Send(buffer, n);
    }

private:
    int heldSend_;
    int sends_ = 0;
    // Opened by the socket thread and waited on by the thread that runs Open.
    nettest::Gate bodySeen_;
};

// Body bytes that arrive while the request is still being sent must neither
// stall the open nor the socket thread that every socket shares.
TEST(EHttpConnectionTest, ReplyArrivingBeforeTheRequestIsSent) {
    const std::string refusal = "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 8\r\n\r\ntoo long";
    struct Case {
        const char* name;
        bool answerAtOnce;  // else after the request's head
        const char* post;   // null: a GET
        int heldSend;
        const char* error;  // null: success
        const char* body;
    } cases[] = {
        {"server answers on accept", true, nullptr, 1, nullptr, "hello"},
        {"post refused after its head", false, "k=v", 2, kServerError, ""},
    };
    for (const Case& c : cases) {
        const std::string reply =
            c.error ? refusal : "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
        LoopbackServer server([&](LoopbackListener& l) {
            auto conn = l.Accept();
            if (!conn) return;
            if (c.answerAtOnce) {
                conn->Write(reply);
                conn->ReadRequest();
                conn->WaitPeerClosed();
                return;
            }
            std::string line;
            // Lines keep their line end, so the empty line reads as CR LF. The loop stops there
            // and leaves the posted data unread, which makes the refusal overtake it.
            while (conn->ReadLine(&line) && line != "\r\n") {
            }
            conn->Write(reply);
            conn->Close();
        });
        ReplyBeforeRequest file(c.heldSend);
        const std::string url = Url(server.Port());
        // Open runs on a thread of its own so that this one can notice if it hangs. A future from
        // std::async waits for its task when destroyed, so simply returning from the test would
        // hang as well.
        auto open = std::async(std::launch::async, [&] {
            return file.Open(url.c_str(), 5000, false, nullptr, c.post,
                             c.post ? static_cast<uint32_t>(strlen(c.post)) : 0, nullptr);
        });
        if (open.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            // The process cannot go on with threads stuck on each other's locks.
            fprintf(stderr, "%s: the open never returned\n", c.name);
            _Exit(1);
        }
        const AxoError e = open.get();
        if (c.error) {
            EXPECT_TRUE(IsText(e, c.error)) << c.name << " " << nettest::Describe(e);
            continue;
        }
        ASSERT_EQ(e, kAxoSuccess) << c.name << " " << nettest::Describe(e);
        EXPECT_EQ(ReadBody(&file), c.body) << c.name;
        EXPECT_TRUE(file.IsDownloaded()) << c.name;
    }
}

TEST(EHttpConnectionTest, SilentServerAndClosedPortTimeOut) {
    nettest::Gate done;
    // Silent until the test is done: a server that gave up after a real time
    // would close before a slow machine's virtual clock reached the limit.
    LoopbackServer silent([&](LoopbackListener& l) {
        auto c = l.Accept();
        if (c) done.Wait();
    });
    // Opens the gate on each way out of the test, a failed assertion included. It is declared
    // after the server and so destroyed before it, which lets the script finish before the server
    // object goes.
    struct Release {
        nettest::Gate& gate;
        ~Release() { gate.Open(); }
    } release{done};
    ESyncHttpFile file;
    const std::string url = Url(silent.Port());
    uint32_t elapsed = 0;
    // Only the wait for the reply runs on virtual time: the connect is real.
    AxoError e = nettest::UnderVirtualTime(
        [&] { return file.Open(url.c_str(), 100, false, nullptr, nullptr, 0, nullptr); }, &elapsed,
        [](void* f) {
            // A wait of zero only asks whether the connect is done. Until then, real time applies.
            return static_cast<ESyncHttpFile*>(f)->WaitConnect(0, false) == kAxoSuccess;
        },
        &file);
    EXPECT_TRUE(IsText(e, kNoReply)) << nettest::Describe(e) << " after " << elapsed << " ms";
    // The open must not give up before its limit of 100 ms.
    EXPECT_GE(elapsed, 100u);
    file.Close();

    // A refused connect is told apart from a silent server: the text is the one for an unreachable
    // host.
    plat::testing::RefusingPort port;
    ASSERT_NE(port.Port(), 0);
    ESyncHttpFile refused;
    const std::string closed = Url(port.Port());
    const AxoError r = refused.Open(closed.c_str(), 5000, false, nullptr, nullptr, 0, nullptr);
    EXPECT_TRUE(IsText(r, kNoHost)) << nettest::Describe(r);
}

}  // namespace
