#include "base/net/ESocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/Time.h"
#include "platform/testing/LoopbackServer.h"

namespace {

using plat::testing::LoopbackConnection;
using plat::testing::LoopbackListener;
using plat::testing::LoopbackServer;

// Runs `call` with the virtual clock on, moved forward in small steps by
// another thread until the call returns. `elapsed` gets the virtual time it
// took.
template <class F>
auto UnderVirtualTime(F call, uint32_t* elapsed) {
    plat::UseVirtualClock(true, 5000);
    std::atomic<bool> done{false};
    std::thread clock([&] {
        while (!done) {
            plat::AdvanceVirtualClock(1);
            std::this_thread::yield();
        }
    });
    const uint32_t start = plat::TickCount();
    auto result = call();
    *elapsed = plat::TickCount() - start;
    done = true;
    clock.join();
    plat::UseVirtualClock(false);
    return result;
}

// Waits (bounded) for a condition that the socket thread makes true.
template <class F>
bool Eventually(F condition) {
    const uint32_t start = plat::TickCount();
    while (!condition()) {
        if (plat::TickCount() - start > 5000) return false;
        std::this_thread::yield();
    }
    return true;
}

class ESocketTest : public ::testing::Test {
protected:
    void ConnectTo(uint16_t port) {
        ASSERT_EQ(socket_.Create(0, plat::kSockStream, plat::kFdAllEvents, nullptr), kAxoSuccess);
        AxoError e = socket_.Connect("127.0.0.1", port);
        ASSERT_TRUE(e == kAxoSuccess || e == kAxoErrorTimeout) << e;
        ASSERT_EQ(socket_.WaitConnect(5000, false), kAxoSuccess);
    }
    ESocket socket_;
};

TEST_F(ESocketTest, LinesAreTakenOnlyWhenComplete) {
    LoopbackServer server([&](LoopbackListener& l) {
        auto c = l.Accept();
        if (!c) return;
        c->Write("abc");
        std::string line;
        if (!c->ReadLine(&line)) return;
        c->Write("\r\nnext\n");
        c->WaitPeerClosed();
    });
    ConnectTo(server.Port());
    ASSERT_EQ(socket_.WaitReceive(5000, false), kAxoSuccess);
    ASSERT_TRUE(Eventually([&] { return socket_.GetReceivedLength() == 3; }));
    EString line("unchanged");
    EXPECT_EQ(socket_.ReceiveLine(&line), -1);
    EXPECT_EQ(line, "unchanged");
    EXPECT_EQ(socket_.GetReceivedLength(), 3u);

    socket_.Send("go\n", 3);
    EXPECT_EQ(socket_.ReceiveLineWait(&line, 5000, false), 5);
    EXPECT_EQ(line, "abc\r\n");
    EXPECT_EQ(socket_.ReceiveLineWait(&line, 5000, true), 5);
    EXPECT_EQ(line, "next\n");
    socket_.Close();
}

TEST_F(ESocketTest, WaitsTimeOutWhileOpenAndAbortOnceThePeerCloses) {
    std::atomic<bool> closeNow{false};
    LoopbackServer server([&](LoopbackListener& l) {
        auto c = l.Accept();
        if (!c) return;
        while (!closeNow) std::this_thread::yield();
        c->Close();
    });
    ConnectTo(server.Port());
    uint32_t elapsed = 0;
    EXPECT_EQ(UnderVirtualTime([&] { return socket_.WaitReceive(50, false); }, &elapsed),
              kAxoErrorTimeout);
    EXPECT_GE(elapsed, 50u);
    for (bool pump : {false, true}) {
        EString line;
        EXPECT_EQ(
            UnderVirtualTime([&] { return socket_.ReceiveLineWait(&line, 100, pump); }, &elapsed),
            -1);
        EXPECT_GE(elapsed, 100u) << pump;
    }
    EXPECT_EQ(UnderVirtualTime([&] { return socket_.WaitReceive(50, true); }, &elapsed),
              kAxoErrorTimeout);

    closeNow = true;
    EXPECT_EQ(socket_.WaitReceive(5000, false), kAxoErrorAborted);
    EXPECT_EQ(socket_.WaitReceive(5000, true), kAxoErrorAborted);
}

TEST_F(ESocketTest, ReceiveLimitHoldsBackReadingUntilDrained) {
    const std::string data = [] {
        std::string s(10000, '\0');
        for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i * 13 + i / 256);
        return s;
    }();
    LoopbackServer server([&](LoopbackListener& l) {
        auto c = l.Accept();
        if (!c) return;
        c->Write(data);
        c->WaitPeerClosed();
    });
    socket_.SetReceiveLimit(2048);
    ConnectTo(server.Port());
    ASSERT_TRUE(Eventually([&] { return socket_.GetReceivedLength() == 2048; }));
    EXPECT_EQ(socket_.GetReceivedLength(), 2048u);
    std::string got(10000, '\0');
    EXPECT_EQ(socket_.ReceiveAll(got.data(), 10000, 5000, false), 10000u);
    EXPECT_EQ(got, data);
}

TEST_F(ESocketTest, BytesStayQueuedWhileThePeerDoesNotRead) {
    const uint32_t size = 8 << 20;
    std::atomic<bool> readNow{false};
    std::string received;
    LoopbackServer server([&](LoopbackListener& l) {
        auto c = l.Accept();
        if (!c) return;
        while (!readNow) std::this_thread::yield();
        received = c->Read(size);
    });
    ConnectTo(server.Port());
    std::string data(size, 'x');
    for (uint32_t i = 0; i < size; i += 4096) data[i] = static_cast<char>(i >> 12);
    EXPECT_EQ(socket_.Send(data.data(), size), size);
    EXPECT_EQ(socket_.WaitSendComplete(0, false), kAxoErrorTimeout);
    readNow = true;
    // Only the end of the sending, or the server giving up and closing, ends
    // this wait: a time limit would measure the speed of the machine.
    EXPECT_EQ(socket_.WaitSendComplete(plat::kInfinite, false), kAxoSuccess);
    server.Join();
    EXPECT_TRUE(received == data);
}

TEST_F(ESocketTest, FailuresWithoutSocketOrPeer) {
    socket_.Close();  // never created: nothing happens
    EXPECT_EQ(socket_.Connect("127.0.0.1", 80), kAxoErrorGeneral);
    plat::testing::RefusingPort port;
    ASSERT_NE(port.Port(), 0);
    ASSERT_EQ(socket_.Create(0, plat::kSockStream, plat::kFdAllEvents, nullptr), kAxoSuccess);
    EXPECT_EQ(socket_.Connect("127.0.0.1", port.Port()), kAxoErrorTimeout);
    // A refused connection is a failure, never a connection.
    EXPECT_EQ(socket_.WaitConnect(5000, false), kAxoErrorAborted);
    EXPECT_EQ(socket_.Create(0, plat::kSockStream, plat::kFdAllEvents, "not an address"),
              kAxoErrorGeneral);
}

}  // namespace
