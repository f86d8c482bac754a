/*
 * Runs the FTP client against a scripted server on the loopback interface and checks its reply and
 * URL parsers directly. A test sets the fields of FtpServer, starts it and opens a file or
 * connection; the server's thread answers each command and logs it. The fields have to be set
 * before Start, as that thread reads them without a lock. The client has to be closed before
 * Commands, which waits for the session to end and then returns the log.
 */
#include "base/net/EFtpConnection.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/net/tests/NetTestSupport.h"
#include "platform/testing/LoopbackServer.h"

namespace {

using plat::testing::LoopbackConnection;
using plat::testing::LoopbackListener;
using plat::testing::LoopbackServer;

// A scripted FTP server for one session. Replies are looked up by the
// command's first word; the data port is the server's own.
struct FtpServer {
    // A reply of several lines: "220-" marks the ones to be continued and "220 " the last, so the
    // client has to read all three before its first command.
    std::string greeting = "220-Welcome\r\n220-second line\r\n220 ready\r\n";
    std::string userReply = "331 password please\r\n";
    std::string pasvHost = "127,0,0,1";  // as the reply names it
    enum class AfterGreeting { kAnswer, kSilent, kClose };
    AfterGreeting afterGreeting = AfterGreeting::kAnswer;
    std::string file = "twelve bytes";
    std::vector<std::string> commands;  // as received, without the line break
    // Written by the server's thread without the mutex; read it only after Commands has joined
    // that thread.
    bool dataConnected = false;
    std::mutex mutex;
    nettest::Gate released;  // a silent server may go
    std::unique_ptr<LoopbackServer> server;

    // Opens the gate first, as a silent server would otherwise wait in Run for ever. The server
    // then goes before the members its thread uses.
    ~FtpServer() {
        Release();
        server.reset();
    }
    void Release() { released.Open(); }
    void Start() {
        server = std::make_unique<LoopbackServer>([this](LoopbackListener& l) { Run(l); });
    }
    // Join returns once Run has ended, which in a normal session takes the client's closing of the
    // control connection.
    std::vector<std::string> Commands() {
        server->Join();
        std::lock_guard<std::mutex> lock(mutex);
        return commands;
    }

    // Plays one session on a single control connection and returns when the client hangs up or the
    // chosen behaviour ends it early.
    void Run(LoopbackListener& l) {
        auto c = l.Accept();
        if (!c) return;
        c->Write(greeting);
        if (afterGreeting == AfterGreeting::kSilent) {
            released.Wait();
            return;
        }
        if (afterGreeting == AfterGreeting::kClose) {
            c->Close();
            return;
        }
        std::unique_ptr<LoopbackListener> data;
        std::string line;
        while (c->ReadLine(&line)) {
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
            {
                std::lock_guard<std::mutex> lock(mutex);
                commands.push_back(line);
            }
            // Without a space find gives npos and the whole line is the verb, as for "PASV".
            const std::string verb = line.substr(0, line.find(' '));
            if (verb == "USER") {
                c->Write(userReply);
            } else if (verb == "PASS") {
                c->Write("230-Logged in\r\n230 welcome\r\n");
            } else if (verb == "MODE" || verb == "TYPE") {
                c->Write("200 ok\r\n");
            } else if (verb == "PASV") {
                // Each PASV gets a listener of its own. The port is sent as two bytes: 50000
                // becomes 195,80, since 195 * 256 + 80 = 50000.
                data = server->NewListener();
                const uint16_t p = data->Port();
                c->Write("227 Entering Passive Mode (" + pasvHost + "," + std::to_string(p >> 8) +
                         "," + std::to_string(p & 255) + ")\r\n");
            } else if (verb == "RETR" && data) {
                auto d = data->Accept();
                if (!d) return;
                dataConnected = true;
                // The size in brackets is the only place where the length is announced; the first
                // test expects 12 from it.
                c->Write("150 Opening BINARY mode data connection for f (" +
                         std::to_string(file.size()) + " bytes).\r\n");
                d->Write(file);
                // Closing the data connection marks the end of the file, so it comes before the
                // 226 reply.
                d->Close();
                c->Write("226 Transfer complete\r\n");
            } else {
                // Also the answer to a RETR without a PASV before it, as there is no data listener
                // then.
                c->Write("500 unknown\r\n");
            }
        }
    }
};

// Stops at the first read of 0 bytes, which may also be a time-out, so callers compare the whole
// text.
std::string ReadAll(ESyncFtpFile* f) {
    std::string s;
    char buf[256];
    for (;;) {
        uint32_t n = f->ReadWithTimeout(buf, sizeof buf, false, 5000);
        if (n == 0) break;
        s.append(buf, n);
    }
    return s;
}

// The credentials bring their own "@", so an empty string gives a URL without any.
std::string Url(uint16_t port, const std::string& credentials, const char* path) {
    return "ftp://" + credentials + "127.0.0.1:" + std::to_string(port) + path;
}

// "p%3As%2525" has to arrive as "p:s%25"; decoding twice would give "p:s%". The encoded "@" and
// ":" also show that the URL is split before it is decoded.
TEST(EFtpConnectionTest, UrlCredentialsArePercentDecodedOnce) {
    FtpServer s;
    s.Start();
    ESyncFtpFile file;
    const std::string url = Url(s.server->Port(), "us%40er:p%3As%2525@", "/dir/a%20b.txt");
    ASSERT_EQ(file.Open(url.c_str(), nullptr, nullptr, 5000), kAxoSuccess);
    EXPECT_EQ(file.GetLength(), 12u);
    EXPECT_EQ(ReadAll(&file), "twelve bytes");
    file.Close();
    const std::vector<std::string> expected = {"USER us@er", "PASS p:s%25", "MODE S",
                                               "TYPE I",     "PASV",        "RETR /dir/a b.txt"};
    EXPECT_EQ(s.Commands(), expected);
}

// Without a password the command has to be a bare "PASS"; the log strips only line breaks, so a
// trailing space would fail the comparison.
TEST(EFtpConnectionTest, AnonymousLoginWithTheGivenPassword) {
    struct Case {
        const char* password;
        const char* sent;
    } cases[] = {{"me@home", "PASS me@home"}, {nullptr, "PASS"}};
    for (const Case& c : cases) {
        FtpServer s;
        // Far more than the 256-byte buffer of ReadAll, so the content is put together from at
        // least 196 reads.
        s.file = std::string(50000, 'z');
        s.Start();
        ESyncFtpFile file;
        const std::string url = Url(s.server->Port(), "", "/big");
        ASSERT_EQ(file.Open(url.c_str(), nullptr, c.password, 5000), kAxoSuccess);
        EXPECT_EQ(ReadAll(&file), s.file);
        file.Close();
        const std::vector<std::string> commands = s.Commands();
        // Stops the test here when the log is too short, before the two entries are indexed.
        ASSERT_GE(commands.size(), 2u);
        EXPECT_EQ(commands[0], "USER anonymous");
        EXPECT_EQ(commands[1], c.sent);
    }
}

// The number of commands shows how far each session got: 1 is USER alone, 5 is USER, PASS, MODE,
// TYPE and PASV without the RETR, and 0 means that no command was sent.
TEST(EFtpConnectionTest, RefusalsStopTheSession) {
    struct Case {
        const char* name;
        const char* userReply;
        const char* pasvHost;
        const char* path;
        size_t commandsSeen;
    } cases[] = {
        {"user refused", "530 not you\r\n", "127,0,0,1", "/f", 1},
        {"passive reply names another host", "331 ok\r\n", "10,0,0,5", "/f", 5},
        {"line break in the path", "331 ok\r\n", "127,0,0,1", "/f%0D%0ADELE%20x", 0},
    };
    for (const Case& c : cases) {
        FtpServer s;
        s.userReply = c.userReply;
        s.pasvHost = c.pasvHost;
        s.Start();
        ESyncFtpFile file;
        const std::string url = Url(s.server->Port(), "", c.path);
        EXPECT_EQ(file.Open(url.c_str(), nullptr, "pw", 5000), kAxoErrorGeneral) << c.name;
        file.Close();
        if (c.commandsSeen == 0) {
            // Refused before any connection: the server gives up by itself.
            s.server.reset();
            // Read directly, since the server is gone and Commands would call Join on it; with its
            // thread ended, no lock is needed.
            EXPECT_TRUE(s.commands.empty());
            continue;
        }
        EXPECT_EQ(s.Commands().size(), c.commandsSeen) << c.name;
        EXPECT_FALSE(s.dataConnected) << c.name;
    }
}

// A server that goes quiet after its greeting times the command out; one
// that closes the connection ends it as closed.
TEST(EFtpConnectionTest, ServerThatNeverAnswersTimesOut) {
    struct Case {
        FtpServer::AfterGreeting after;
        AxoError expected;
    } cases[] = {
        {FtpServer::AfterGreeting::kSilent, kAxoErrorTimeout},
        {FtpServer::AfterGreeting::kClose, kAxoErrorAborted},
    };
    for (const Case& c : cases) {
        FtpServer s;
        s.afterGreeting = c.after;
        s.Start();
        EFtpConnection ftp;
        // Succeeds in both cases, as the greeting is sent before the server goes quiet or closes.
        ASSERT_EQ(ftp.ControlConnect("127.0.0.1", s.server->Port(), 5000), kAxoSuccess);
        EString reply;
        if (c.expected == kAxoErrorTimeout) {
            uint32_t elapsed = 0;
            EXPECT_EQ(nettest::UnderVirtualTime([&] { return ftp.Command("NOOP", &reply, 200); },
                                                &elapsed),
                      kAxoErrorTimeout);
            // Guards against a time-out that comes before the 200 ms are over.
            EXPECT_GE(elapsed, 200u);
        } else {
            // Without a time limit only the close can end the wait.
            EXPECT_EQ(ftp.Command("NOOP", &reply, plat::kInfinite), c.expected);
        }
        ftp.Close();
        // Lets the silent server's thread return; without effect on the one that closed.
        s.Release();
    }
}

// The last two numbers form the port: 19 * 256 + 137 = 5001. Spaces around numbers are accepted; a
// missing bracket, a count other than six, a letter, a value above 255 or a code other than 227 is
// refused.
TEST(EFtpConnectionTest, PassiveReplies) {
    struct Case {
        const char* reply;
        AxoError result;
        uint32_t port;
    } cases[] = {
        {"227 Entering Passive Mode (10,0,0,5,19,137)\r\n", kAxoSuccess, 5001},
        {"227 ( 127, 0 ,0,1,0,21 )", kAxoSuccess, 21},
        {"227 Entering Passive Mode (10,0,0,5,19,137\r\n", kAxoErrorGeneral, 0},
        {"227 Entering Passive Mode (10,0,0,5,19,137,1)", kAxoErrorGeneral, 0},
        {"227 Entering Passive Mode (10,0,0,5,19)", kAxoErrorGeneral, 0},
        {"227 (10,0,0,x,19,137)", kAxoErrorGeneral, 0},
        {"227 (10,0,0,5,300,1)", kAxoErrorGeneral, 0},
        {"227 no numbers", kAxoErrorGeneral, 0},
        {"200 (10,0,0,5,19,137)", kAxoErrorGeneral, 0},
    };
    for (const Case& c : cases) {
        uint32_t n[6] = {};
        EXPECT_EQ(EFtpConnection::ParsePassiveReply(c.reply, n), c.result) << c.reply;
        if (c.result == kAxoSuccess) {
            EXPECT_EQ(n[4] * 256 + n[5], c.port) << c.reply;
        }
    }
}

// A size of 0 stands for a reply that names none, with or without brackets.
TEST(EFtpConnectionTest, RetrieveSizesAndUrls) {
    struct SizeCase {
        const char* reply;
        uint32_t size;
    } sizes[] = {
        {"150 Opening BINARY mode data connection for f.bin (12345 bytes).", 12345},
        {"150 Opening (+77 bytes)", 77},
        {"150 Opening ( bytes)", 0},
        {"150 Opening data connection", 0},
    };
    for (const SizeCase& c : sizes) EXPECT_EQ(EFtpConnection::ParseRetrieveSize(c.reply), c.size);

    // Port 21 and path "/" are the defaults. User and host are split only when a password follows,
    // so "u@h" stays whole as the host. An empty host, port 0 and an encoded line feed are
    // refused.
    struct UrlCase {
        const char* url;
        bool ok;
        const char* host;
        uint16_t port;
        const char* path;
        const char* user;
    } urls[] = {
        {"FTP://h/p", true, "h", 21, "/p", ""},
        {"ftp://h", true, "h", 21, "/", ""},
        {"ftp://u:p@h:2121/x%2Fy", true, "h", 2121, "/x/y", "u"},
        {"ftp://u@h/x", true, "u@h", 21, "/x", ""},
        {"ftp:///x", false, "", 21, "/x", ""},
        {"ftp://h:0/x", false, "h", 21, "/x", ""},
        {"ftp://u%0A:p@h/x", false, "h", 21, "/x", ""},
    };
    for (const UrlCase& c : urls) {
        EFtpUrl parts;
        EXPECT_EQ(ParseFtpUrl(c.url, &parts), c.ok) << c.url;
        // For a refused URL only the result counts; the parts are not compared.
        if (!c.ok) continue;
        EXPECT_EQ(parts.host, c.host) << c.url;
        EXPECT_EQ(parts.port, c.port) << c.url;
        EXPECT_EQ(parts.path, c.path) << c.url;
        EXPECT_EQ(parts.user, c.user) << c.url;
    }
}

}  // namespace
