#include "platform/Socket.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/Message.h"
#include "platform/Time.h"
#include "platform/Window.h"
#include "platform/testing/LoopbackServer.h"

namespace plat {
namespace {

constexpr uint32_t kNotify = kWmUser + 7;

struct Note {
    int32_t event;
    int error;
    LParam raw;
};
std::vector<Note> g_notes;
SocketHandle g_socket = kInvalidSocket;

LResult NoteProc(WindowHandle w, uint32_t message, WParam wParam, LParam lParam) {
    if (message == kNotify) {
        if (static_cast<SocketHandle>(wParam) == g_socket &&
            IsCurrentNotification(g_socket, lParam)) {
            g_notes.push_back({LowWord(static_cast<uintptr_t>(lParam)),
                               HighWord(static_cast<uintptr_t>(lParam)), lParam});
        }
        return 0;
    }
    return DefWindowProc(w, message, wParam, lParam);
}

class SocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        static bool registered = [] {
            WindowClass wc{};
            wc.proc = NoteProc;
            wc.className = "SocketTestWindow";
            return RegisterClass(&wc) != 0;
        }();
        ASSERT_TRUE(registered);
        window_ = CreateWindowEx(0, "SocketTestWindow", "", 0, 0, 0, 0, 0, MessageOnlyParent(),
                                 nullptr, nullptr, nullptr);
        ASSERT_NE(window_, nullptr);
        g_notes.clear();
        g_socket = SocketCreate(kSockStream);
        ASSERT_NE(g_socket, kInvalidSocket);
        ASSERT_TRUE(AsyncSelect(g_socket, window_, kNotify, kFdAllEvents));
    }
    void TearDown() override {
        if (g_socket != kInvalidSocket) SocketClose(g_socket);
        g_socket = kInvalidSocket;
        DestroyWindow(window_);
    }

    // Handles messages until `count` notifications have come; false when
    // they do not come within a bounded real time.
    bool PumpUntil(size_t count) {
        const uint32_t start = TickCount();
        for (;;) {
            Msg m;
            while (PeekMessage(&m, nullptr, 0, 0, kPmRemove)) DispatchMessage(&m);
            if (g_notes.size() >= count) return true;
            if (TickCount() - start > 5000) return false;
            MsgWaitForMultipleObjects(0, nullptr, false, 100, kQsAllInput);
        }
    }

    std::string Receive(uint32_t n) {
        std::string s(n, '\0');
        int r = SocketRecv(g_socket, s.data(), n);
        return r < 0 ? std::string("<error>") : s.substr(0, static_cast<size_t>(r));
    }

    WindowHandle window_ = nullptr;
};

TEST_F(SocketTest, NotificationsArePostedOnceUntilReEnabled) {
    testing::LoopbackServer server([](testing::LoopbackListener& l) {
        auto c = l.Accept();
        if (!c) return;
        std::string line;
        c->Write("a");
        if (!c->ReadLine(&line)) return;  // the client took "a"
        c->Write("b");
        if (!c->ReadLine(&line)) return;  // the client saw "b" and left it
        c->Write("c");
        c->Close();
    });
    ASSERT_EQ(SocketConnect(g_socket, InetAddr("127.0.0.1"), server.Port()), kSocketError);
    EXPECT_EQ(SocketLastError(), kWsaEWouldBlock);

    ASSERT_TRUE(PumpUntil(3));  // connect, write, read (write and read in either order)
    EXPECT_EQ(g_notes[0].event, kFdConnect);
    EXPECT_EQ(g_notes[0].error, 0);
    int reads = 0, writes = 0;
    for (size_t i = 1; i < 3; ++i) {
        reads += g_notes[i].event == kFdRead;
        writes += g_notes[i].event == kFdWrite;
    }
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(writes, 1);

    EXPECT_EQ(Receive(16), "a");  // re-enables the read notification
    ASSERT_EQ(SocketSend(g_socket, "1\n", 2), 2);
    ASSERT_TRUE(PumpUntil(4));
    EXPECT_EQ(g_notes[3].event, kFdRead);

    // "c" and the close arrive while the read notification is still unanswered:
    // only the close is reported, and every byte stays readable.
    ASSERT_EQ(SocketSend(g_socket, "2\n", 2), 2);
    ASSERT_TRUE(PumpUntil(5));
    EXPECT_EQ(g_notes[4].event, kFdClose);
    EXPECT_EQ(Receive(16), "bc");
    EXPECT_EQ(Receive(16), "");
    MsgWaitForMultipleObjects(0, nullptr, false, 0, kQsAllInput);
    Msg m;
    while (PeekMessage(&m, nullptr, 0, 0, kPmRemove)) DispatchMessage(&m);
    EXPECT_EQ(g_notes.size(), 5u);
}

// A peer that closes with nothing sent is reported closed, never readable,
// while the read notification is enabled.
TEST_F(SocketTest, PeerClosingWithNothingSentIsAClose) {
    testing::LoopbackServer server([](testing::LoopbackListener& l) {
        auto c = l.Accept();
        if (c) c->Close();
    });
    ASSERT_EQ(SocketConnect(g_socket, InetAddr("127.0.0.1"), server.Port()), kSocketError);
    const uint32_t start = TickCount();
    while (g_notes.empty() || g_notes.back().event != kFdClose) {
        ASSERT_TRUE(PumpUntil(g_notes.size() + 1)) << "no close";
        ASSERT_LT(TickCount() - start, 5000u);
    }
    for (const Note& n : g_notes) EXPECT_NE(n.event, kFdRead);
    EXPECT_EQ(Receive(16), "");
}

TEST_F(SocketTest, RefusedConnectIsReportedWithItsError) {
    uint16_t port;
    {
        testing::LoopbackServer closed([](testing::LoopbackListener&) {});
        port = closed.Port();
    }  // nobody listens there any more
    SocketConnect(g_socket, InetAddr("127.0.0.1"), port);
    ASSERT_TRUE(PumpUntil(1));
    EXPECT_EQ(g_notes[0].event, kFdConnect);
    EXPECT_EQ(g_notes[0].error, kWsaEConnRefused);
}

TEST_F(SocketTest, NotificationsOfAClosedRegistrationAreStale) {
    testing::LoopbackServer server([](testing::LoopbackListener& l) {
        auto c = l.Accept();
        if (c) c->WaitPeerClosed();
    });
    SocketConnect(g_socket, InetAddr("127.0.0.1"), server.Port());
    ASSERT_TRUE(PumpUntil(1));
    const LParam first = g_notes[0].raw;
    EXPECT_TRUE(IsCurrentNotification(g_socket, first));
    // A new registration of the same socket number makes the old one stale.
    ASSERT_TRUE(AsyncSelect(g_socket, window_, kNotify, kFdAllEvents));
    EXPECT_FALSE(IsCurrentNotification(g_socket, first));
    SocketClose(g_socket);
    EXPECT_FALSE(IsCurrentNotification(g_socket, first));
    g_socket = kInvalidSocket;
}

TEST(SocketAddressTest, DottedAddressesAndNames) {
    struct Case {
        const char* text;
        uint32_t expected;
    } cases[] = {
        {"127.0.0.1", 0x0100007Fu}, {"10.0.0.5", 0x0500000Au}, {"localhost", kInAddrNone},
        {"1.2.3", kInAddrNone},     {"", kInAddrNone},
    };
    for (const Case& c : cases) EXPECT_EQ(InetAddr(c.text), c.expected) << c.text;
    uint32_t a = 0;
    EXPECT_TRUE(ResolveHost("127.0.0.1", &a));
    EXPECT_EQ(a, 0x0100007Fu);
    EXPECT_FALSE(ResolveHost("", &a));
    EXPECT_EQ(SocketConnect(kInvalidSocket, a, 80), kSocketError);
}

// Where the system's cap allows it, a stream socket holds
// kSocketReceiveBuffer bytes (the system counts its own overhead on top);
// under a lower cap it keeps the size a plain socket starts with, which the
// system then tunes by itself.
TEST(SocketBufferTest, ReceiveBufferIsLargeWhereTheSystemAllowsIt) {
    long cap = 0;
    if (FILE* f = fopen("/proc/sys/net/core/rmem_max", "r")) {
        if (fscanf(f, "%ld", &cap) != 1) cap = 0;
        fclose(f);
    }
    auto size = [](int s) {
        int v = 0;
        socklen_t len = sizeof v;
        EXPECT_EQ(getsockopt(s, SOL_SOCKET, SO_RCVBUF, &v, &len), 0);
        return v;
    };
    const SocketHandle s = SocketCreate(kSockStream);
    ASSERT_NE(s, kInvalidSocket);
    const int plain = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(plain, 0);
    if (cap >= kSocketReceiveBuffer) {
        EXPECT_GE(size(s), kSocketReceiveBuffer);
    } else {
        EXPECT_EQ(size(s), size(plain));
    }
    close(plain);
    SocketClose(s);
}

}  // namespace
}  // namespace plat
