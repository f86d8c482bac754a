/*
 * Checks downloads made through a session: an EInternetFile opens a URL, a thread fetches the body
 * into memory, a temporary file or a file the caller brings, and the test reads it as it comes.
 * The fixture gives each test its own folder and an open session, and tests move the size
 * threshold to choose where the body goes. The usual order is Open, read to the end,
 * WaitForCompletion, then length and failure checks, then Close. Server scripts share gates and
 * flags with the test, which must release them on the way out.
 */
#include "base/net/EInternetFile.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "base/file/EMemoryFile.h"
#include "platform/CodePage.h"
#include "base/net/tests/NetTestSupport.h"
#include "platform/File.h"
#include "platform/Time.h"
#include "platform/testing/LoopbackServer.h"

namespace {

using plat::testing::LoopbackConnection;
using plat::testing::LoopbackListener;
using plat::testing::LoopbackServer;

// The product alone repeats every 256 bytes, so i / 509 is added to shift it: bytes 0 and 256 are
// both 0, but byte 512 is 1. Misplaced blocks therefore do not compare equal.
std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 31 + i / 509);
    return s;
}

std::string ReadAll(AxoFileObject* f) {
    std::string s;
    char buf[4096];
    for (;;) {
        // The cast is unchecked, so callers must pass an object that really is an ESyncStreamFile.
        // A zero ends the loop, at the end of the data or when nothing more came in time.
        uint32_t n =
            static_cast<ESyncStreamFile*>(f)->ReadWithTimeout(buf, sizeof buf, false, 5000);
        if (n == 0) break;
        s.append(buf, n);
    }
    return s;
}

class EInternetFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Loopback addresses never go through a proxy of the machine.
        setenv("no_proxy", "127.0.0.1,localhost", 1);
        setenv("NO_PROXY", "127.0.0.1,localhost", 1);
        // A folder of this process's own: tests run side by side in other
        // processes, and one's clean-up must never remove another's files
        // (a name from the clock and an address could be the same in two).
        std::string pattern = (std::filesystem::temp_directory_path() / "pellamor-net-XXXXXX").string();
        // mkdtemp replaces the X characters in place, which is why it gets the string's own
        // buffer; the finished name is taken from there afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        // Preconfigured access uses the machine's proxy settings, so the exceptions above have to
        // be in the environment before this.
        ASSERT_EQ(session_.Open(nullptr, plat::kInternetOpenTypePreconfig, nullptr, nullptr, 0),
                  kAxoSuccess);
        // The folder is handed over with its closing slash, as the names of temporary files are
        // put directly behind it.
        session_.SetTempFolder((folder_.string() + "/").c_str(),
                               EInternetSession::kDefaultThreshold);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::string Url(uint16_t port, const char* path = "/f") {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }

    std::filesystem::path folder_;
    EInternetSession session_;
};

// An announced size below the threshold stays in memory and a larger one goes to a temporary file.
// Without an announced length the size cannot be judged beforehand, so those 30000 bytes go to a
// file as well.
TEST_F(EInternetFileTest, SizeDecidesBetweenMemoryAndTemporaryFile) {
    struct Case {
        const char* name;
        size_t size;
        bool announce;
        bool tempFile;
    } cases[] = {
        {"small", 10000, true, false},
        {"large", 2000000, true, true},
        {"unknown", 30000, false, true},
    };
    for (const Case& c : cases) {
        const std::string body = Pattern(c.size);
        // The script ends right after writing, and the close is what marks the end of the body
        // that has no length.
        LoopbackServer server([&](LoopbackListener& l) {
            auto conn = l.Accept();
            if (!conn) return;
            conn->ReadRequest();
            std::string head = "HTTP/1.1 200 OK\r\n";
            if (c.announce) head += "Content-Length: " + std::to_string(c.size) + "\r\n";
            conn->Write(head + "Connection: close\r\n\r\n" + body);
        });
        EInternetFile file;
        const std::string url = Url(server.Port());
        ASSERT_EQ(file.Open(&session_, url.c_str(), nullptr, nullptr, 0, 0x20000002), kAxoSuccess)
            << c.name;
        EXPECT_EQ(file.GetTempFile() != nullptr, c.tempFile) << c.name;
        std::string name;
        if (file.GetTempFile()) {
            // The name is copied now because it is needed after Close, when the temporary file is
            // gone.
            name = file.GetTempFile()->GetName().GetText();
            const std::string leaf = name.substr(name.find_last_of('/') + 1);
            // The name is eight upper-case hexadecimal digits; the last test in the file shows
            // them to be the tick count.
            EXPECT_EQ(leaf.size(), 8u) << name;
            EXPECT_EQ(leaf.find_first_not_of("0123456789ABCDEF"), std::string::npos) << name;
            EXPECT_TRUE(plat::FileExists(name.c_str()));
            // The file may hold private content, so neither the group nor other users may have any
            // access to it.
            const auto perms = std::filesystem::status(name).permissions();
            EXPECT_EQ(
                perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
                std::filesystem::perms::none);
        }
        EXPECT_TRUE(ReadAll(&file) == body) << c.name;
        EXPECT_EQ(file.WaitForCompletion(5000, false), kAxoSuccess);
        EXPECT_EQ(file.GetLength(), c.size);
        file.Close();
        if (!name.empty()) {
            // Close removes the temporary file, not just its handle.
            EXPECT_FALSE(plat::FileExists(name.c_str())) << c.name;
        }
    }
}

TEST_F(EInternetFileTest, RedirectsFollowOnlyToWebUrls) {
    LoopbackServer server([](LoopbackListener& l) {
        // Three connections are answered: /start, the /final it leads to, and /elsewhere. The
        // later opens with other schemes are refused without needing a reply.
        for (int i = 0; i < 3; ++i) {
            auto c = l.Accept();
            if (!c) return;
            std::string request = c->ReadRequest();
            if (request.rfind("GET /start ", 0) == 0) {
                // A Location without a host is resolved against the server that sent it.
                c->Write("HTTP/1.1 302 Found\r\nLocation: /final\r\nContent-Length: 0\r\n\r\n");
            } else if (request.rfind("GET /final ", 0) == 0) {
                c->Write("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone");
            } else {
                c->Write(
                    "HTTP/1.1 302 Found\r\nLocation: file:///etc/hostname\r\n"
                    "Content-Length: 0\r\n\r\n");
            }
        }
    });
    EInternetFile file;
    std::string url = Url(server.Port(), "/start");
    ASSERT_EQ(file.Open(&session_, url.c_str(), nullptr, nullptr, 0, 0), kAxoSuccess);
    EXPECT_EQ(ReadAll(&file), "done");
    file.Close();

    url = Url(server.Port(), "/elsewhere");
    // The server does answer here, but its redirect names a local file. The open must fail instead
    // of following it, just as when such a URL is given directly. The same object can be opened
    // again after Close or a failed open.
    EXPECT_EQ(file.Open(&session_, url.c_str(), nullptr, nullptr, 0, 0), kAxoErrorGeneral);
    EXPECT_EQ(file.Open(&session_, "file:///etc/hostname", nullptr, nullptr, 0, 0),
              kAxoErrorGeneral);
    EXPECT_EQ(file.Open(&session_, "gopher://127.0.0.1/", nullptr, nullptr, 0, 0),
              kAxoErrorGeneral);
}

TEST_F(EInternetFileTest, CompletionStopAndCallersFile) {
    // The server sends the rest of each body only when the test lets it, so
    // that no check depends on how fast the machine runs.
    nettest::Gate rest[2];
    // Set when a gate's wait ran out before the test opened it. That would mean the test itself
    // had been held up.
    std::atomic<bool> restWaitedInVain{false};
    // Exactly three pages, so the body ends on a page boundary.
    const std::string body = Pattern(3 * ESyncStreamFile::kPageSize);
    LoopbackServer server([&](LoopbackListener& l) {
        for (int i = 0; i < 2; ++i) {
            auto c = l.Accept();
            if (!c) return;
            c->ReadRequest();
            // The full length is announced but only 100 bytes follow, which leaves the download
            // unfinished for as long as the test wants.
            c->Write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\n\r\n" + body.substr(0, 100));
            if (!rest[i].Wait()) restWaitedInVain = true;
            c->Write(body.substr(100));
            c->WaitPeerClosed();
        }
    });
    // Lets the server script finish on an early return too. Being declared after the server, it is
    // destroyed first, so the script is not left waiting at a gate.
    struct Release {
        nettest::Gate* gates;
        ~Release() {
            gates[0].Open();
            gates[1].Open();
        }
    } release{rest};
    EInternetFile file;
    // Before any open there is nothing to wait for, which is an error and not a timeout.
    EXPECT_EQ(file.WaitForCompletion(0, false), kAxoErrorGeneral);
    EMemoryFile mine;
    ASSERT_EQ(mine.Create(0), kAxoSuccess);
    const std::string url = Url(server.Port());
    ASSERT_EQ(file.Open(&session_, url.c_str(), &mine, nullptr, 0, 0), kAxoSuccess);
    EXPECT_EQ(file.GetTempFile(), nullptr);
    // The server is still holding back the rest, so a wait of zero has to time out in both modes.
    EXPECT_EQ(file.WaitForCompletion(0, false), kAxoErrorTimeout);
    EXPECT_EQ(file.WaitForCompletion(0, true), kAxoErrorTimeout);
    rest[0].Open();
    EXPECT_TRUE(ReadAll(&file) == body);
    EXPECT_EQ(file.WaitForCompletion(5000, false), kAxoSuccess);
    file.Close();
    // Full pages went to the caller's file, which stays.
    EXPECT_EQ(mine.GetLength(), body.size());
    // Reading starts at the file's current position, so it is moved back to the beginning first.
    mine.Seek(0, kAxoSeekBegin);
    std::string kept(body.size(), '\0');
    // Cut to the count actually read, so that a short read fails the comparison.
    kept.resize(mine.Read(kept.data(), static_cast<uint32_t>(kept.size())));
    EXPECT_TRUE(kept == body);

    // Closing during a download stops the thread and removes its file.
    session_.SetTempFolder((folder_.string() + "/").c_str(), 0);
    ASSERT_EQ(file.Open(&session_, url.c_str(), nullptr, nullptr, 0, 0), kAxoSuccess);
    ASSERT_NE(file.GetTempFile(), nullptr);
    const std::string name = file.GetTempFile()->GetName().GetText();
    char first[100];
    // The first bytes can be read while the rest is still outstanding.
    EXPECT_EQ(file.ReadWithTimeout(first, 100, false, 5000), 100u);
    // Not held until the server sends: the server waits for the test.
    file.Close();
    // Still false means that Close returned while the server was waiting at its gate, so it did
    // not need the rest of the body.
    EXPECT_FALSE(restWaitedInVain);
    // After Close the object is back in the state of one that was not opened.
    EXPECT_EQ(file.WaitForCompletion(0, false), kAxoErrorGeneral);
    EXPECT_FALSE(plat::FileExists(name.c_str()));
    rest[1].Open();
}

TEST_F(EInternetFileTest, ErrorStatusesFailTheOpenWithTheStatus) {
    struct Case {
        int status;
        const char* reply;
    } cases[] = {
        {404, "HTTP/1.1 404 Not Found\r\nContent-Length: 14\r\n\r\n<h1>gone</h1>\n"},
        {403, "HTTP/1.1 403 Forbidden\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nno\r\n0\r\n\r\n"},
        {500, "HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\n\r\noops"},
        {503, "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n"},
    };
    // A threshold of 0 sends any accepted body to a file, so the empty folder checked below shows
    // that error bodies are not stored or are removed again.
    session_.SetTempFolder((folder_.string() + "/").c_str(), 0);
    for (const Case& c : cases) {
        LoopbackServer server([&](LoopbackListener& l) {
            auto conn = l.Accept();
            if (!conn) return;
            conn->ReadRequest();
            conn->Write(c.reply);
        });
        EInternetFile file;
        const std::string url = Url(server.Port());
        const AxoError e = file.Open(&session_, url.c_str(), nullptr, nullptr, 0, 0x20000002);
        // Asserted first because the next step reads the error as a text.
        ASSERT_TRUE(AxoErrorIsText(e)) << c.status << " " << e;
        // The error text is held in Shift-JIS and is converted before it is compared with this
        // UTF-8 source. The status is part of it, so 404 appears in the text as digits.
        EXPECT_EQ(plat::SjisToUtf8(AxoErrorText(e)),
                  "サーバからエラー " + std::to_string(c.status) + " が返されました。");
        EXPECT_EQ(file.GetTempFile(), nullptr) << c.status;
        EXPECT_EQ(file.GetLength(), 0u) << c.status;
        EXPECT_EQ(file.WaitForCompletion(0, false), kAxoErrorGeneral) << c.status;
        EXPECT_TRUE(std::filesystem::is_empty(folder_)) << c.status;
    }
}

TEST_F(EInternetFileTest, TimeOutSettingsEndSilentServers) {
    // Limits are set on the session's handle, in milliseconds, and apply to the opens below. An
    // unknown option or a null handle is rejected.
    plat::InternetHandle h = session_.GetHandle();
    EXPECT_TRUE(plat::InternetSetOption(h, plat::kInternetOptionConnectTimeout, 1000));
    EXPECT_TRUE(plat::InternetSetOption(h, plat::kInternetOptionReceiveTimeout, 1000));
    EXPECT_FALSE(plat::InternetSetOption(h, 99, 1000));
    EXPECT_FALSE(plat::InternetSetOption(nullptr, plat::kInternetOptionConnectTimeout, 1000));

    // Accepts, reads the request and never answers: the open fails.
    std::atomic<bool> release{false};
    auto hold = [&](LoopbackConnection& c) {
        // The hold ends by itself after 20 seconds, later than the 15 second bounds checked below,
        // so a client that merely waited for the close would fail them. The unsigned difference
        // stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 0x20.
        const uint32_t start = plat::TickCount();
        while (!release && plat::TickCount() - start < 20000) std::this_thread::yield();
    };
    LoopbackServer silent([&](LoopbackListener& l) {
        auto c = l.Accept();
        if (!c) return;
        c->ReadRequest();
        hold(*c);
    });
    EInternetFile file;
    std::string url = Url(silent.Port());
    uint32_t start = plat::TickCount();
    EXPECT_EQ(file.Open(&session_, url.c_str(), nullptr, nullptr, 0, 0), kAxoErrorGeneral);
    // Read straight after the open, before another call can replace it. It tells a timeout from
    // other causes, which the general error does not.
    EXPECT_EQ(plat::GetLastInternetError(), plat::kInternetErrorTimeout);
    EXPECT_LT(plat::TickCount() - start, 15000u);  // bounded, not for ever

    // Goes quiet in the middle of the body: the download ends as a failure.
    // A reader may have taken the first bytes; the file holds none at the end.
    LoopbackServer stalling([&](LoopbackListener& l) {
        auto c = l.Accept();
        if (!c) return;
        c->ReadRequest();
        c->Write("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nsome");
        hold(*c);
    });
    url = Url(stalling.Port());
    ASSERT_EQ(file.Open(&session_, url.c_str(), nullptr, nullptr, 0, 0), kAxoSuccess);
    start = plat::TickCount();
    const std::string got = ReadAll(&file);
    // Any beginning of the text is accepted, an empty one too, since it depends on timing how much
    // the reader got before the failure.
    EXPECT_EQ(std::string("some").rfind(got, 0), 0u) << got;
    // Success here says only that the download is over. Whether the body is whole has to be asked
    // with IsDownloadFailed.
    EXPECT_EQ(file.WaitForCompletion(15000, false), kAxoSuccess);
    EXPECT_LT(plat::TickCount() - start, 15000u);
    EXPECT_TRUE(file.IsDownloadFailed());
    EXPECT_EQ(plat::SjisToUtf8(AxoErrorText(file.GetDownloadError())),
              "サーバからのデータが途中で途切れました。");
    EXPECT_EQ(file.GetLength(), 0u);
    file.Close();
    // Ends both holds at once. If an assertion returns earlier, their 20 second limit ends them
    // instead.
    release = true;
}

TEST_F(EInternetFileTest, BodiesCutOffFail) {
    // Both replies carry the same four bytes and then close; only the announced length differs,
    // 100 against 4. The second shows that a close after a complete body is not taken for a
    // failure.
    for (bool cut : {true, false}) {
        LoopbackServer server([&](LoopbackListener& l) {
            auto c = l.Accept();
            if (!c) return;
            c->ReadRequest();
            c->Write("HTTP/1.1 200 OK\r\nContent-Length: " + std::string(cut ? "100" : "4") +
                     "\r\n\r\nsome");
        });
        EInternetFile file;
        const std::string url = Url(server.Port());
        ASSERT_EQ(file.Open(&session_, url.c_str(), nullptr, nullptr, 0, 0), kAxoSuccess) << cut;
        const std::string got = ReadAll(&file);
        EXPECT_EQ(file.WaitForCompletion(5000, false), kAxoSuccess);
        EXPECT_EQ(file.IsDownloadFailed(), cut);
        EXPECT_EQ(file.GetDownloadError() != kAxoSuccess, cut);
        // A cut body leaves nothing in the file, while the complete one keeps its 4 bytes.
        EXPECT_EQ(file.GetLength(), cut ? 0u : 4u);
        if (!cut) {
            // Checked only for the complete body, because a cut one may give the reader anything
            // from nothing to all four bytes.
            EXPECT_EQ(got, "some");
        }
    }
}

TEST_F(EInternetFileTest, TemporaryNamesInTheSameMillisecond) {
    // Stops the clock at a known tick count, so both files are created in the same millisecond and
    // their names can be foretold.
    plat::UseVirtualClock(true, 0x1234ABCD);
    session_.SetTempFolder((folder_.string() + "/").c_str(), 100);
    // The threshold of 100 is itself included: 99 gives no temporary file, 100 gives one, and so
    // does the largest 32-bit size.
    EXPECT_EQ(session_.CreateTempFile(99), nullptr);
    AxoFileObject* a = session_.CreateTempFile(100);
    AxoFileObject* b = session_.CreateTempFile(0xFFFFFFFFu);
    // Real time is restored before the first assertion, as an early return would otherwise leave
    // the virtual clock running for later tests.
    plat::UseVirtualClock(false);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    const std::string base = folder_.string() + "/1234ABCD";
    EXPECT_EQ(std::string(static_cast<EInternetTempFile*>(a)->GetName().GetText()), base);
    // The plain name is taken by the first file, so the second gets a 1 appended: 1234ABCD, then
    // 1234ABCD1.
    EXPECT_EQ(std::string(static_cast<EInternetTempFile*>(b)->GetName().GetText()), base + "1");
    EXPECT_EQ(a->Write("x", 1), 1u);
    // Remove deletes the file on disk; the objects belong to the caller and are deleted separately
    // below.
    static_cast<EInternetTempFile*>(a)->Remove();
    static_cast<EInternetTempFile*>(b)->Remove();
    EXPECT_FALSE(plat::FileExists(base.c_str()));
    delete a;
    delete b;
}

}  // namespace
