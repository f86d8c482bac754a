/*
 * Exercises a thread class from both sides: the test creates, posts to and stops the thread, while
 * small subclasses override Run or ProcessMessage to show what happens on the thread itself. The
 * fixture starts the library and then switches to a virtual clock before each test, and undoes
 * both in reverse order. Events and waits on the thread handle put the two threads in order, so
 * results recorded on the thread are read only after it has ended.
 */
#include "base/EZykThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "base/ZykLibrary.h"
#include "platform/Thread.h"
#include "platform/Time.h"

namespace {

class EZykThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        zykInitializeLibrary();
        // Time now moves only through AdvanceVirtualClock, which lets the progress test compare
        // elapsed times exactly.
        plat::UseVirtualClock(true, 10000);
    }
    void TearDown() override {
        plat::UseVirtualClock(false);
        zykCloseLibrary();
    }
    // The owner's stop: quit message to the thread, then wait for it.
    static uint32_t Stop(EZykThread& t) {
        // Messages posted earlier are still handled before this one, so a test may post work and
        // call Stop at once.
        EXPECT_TRUE(plat::PostThreadMessage(t.GetThreadId(), plat::kWmQuit, 0, 0));
        EXPECT_EQ(plat::WaitForSingleObject(t.GetThreadHandle(), plat::kInfinite),
                  plat::kWaitObject0);
        uint32_t code = 0;
        plat::GetExitCodeThread(t.GetThreadHandle(), &code);
        return code;
    }
};

// Records the thread messages it is given.
class Recorder : public EZykThread {
public:
    // Filled on the thread without a lock, so the test must not read it before Stop has returned.
    std::vector<uint32_t> seen;
    uint32_t onThread = 0;
    void ProcessMessage(plat::Msg* m) override {
        onThread = plat::GetCurrentThreadId();
        seen.push_back(m->message);
        EZykThread::ProcessMessage(m);
    }
};

TEST_F(EZykThreadTest, MessagesPostedRightAfterCreateAreReceivedUntilQuit) {
    Recorder t;
    ASSERT_EQ(t.Create(0, 0), kAxoSuccess);
    EXPECT_NE(t.GetThreadId(), 0u);
    // The queue exists when Create returns, so nothing posted now is lost.
    EXPECT_TRUE(plat::PostThreadMessage(t.GetThreadId(), plat::kWmUser + 1, 0, 0));
    EXPECT_TRUE(plat::PostThreadMessage(t.GetThreadId(), plat::kWmUser + 2, 0, 0));
    EXPECT_EQ(Stop(t), 0u);
    // The quit message ends the loop without reaching ProcessMessage, so it is not in the list.
    EXPECT_EQ(t.seen, (std::vector<uint32_t>{plat::kWmUser + 1, plat::kWmUser + 2}));
    EXPECT_EQ(t.onThread, t.GetThreadId());
    // Once the thread has ended its queue is gone.
    EXPECT_FALSE(plat::PostThreadMessage(t.GetThreadId(), plat::kWmUser, 0, 0));
}

class Blocker : public EZykThread {
public:
    plat::Handle release = plat::CreateEvent(true, false);
    std::atomic<int> runs{0};
    // Run waits on this handle, so the thread must have ended before the object is destroyed.
    ~Blocker() override { plat::CloseHandle(release); }
    uint32_t Run() override {
        runs++;
        plat::WaitForSingleObject(release, plat::kInfinite);
        return 3;
    }
};

TEST_F(EZykThreadTest, ASecondCreateAnswersOneAndLeavesTheThreadAlone) {
    Blocker t;
    ASSERT_EQ(t.Create(0, 0), kAxoSuccess);
    plat::Handle first = t.GetThreadHandle();
    uint32_t firstId = t.GetThreadId();
    EXPECT_EQ(t.Create(0, 0), kAxoErrorGeneral);
    EXPECT_EQ(t.GetThreadHandle(), first);
    EXPECT_EQ(t.GetThreadId(), firstId);
    // A wait of zero length only polls; the timeout shows the first thread still blocked in Run
    // after the refused Create.
    EXPECT_EQ(plat::WaitForSingleObject(first, 0), plat::kWaitTimeout);
    plat::SetEvent(t.release);
    EXPECT_EQ(plat::WaitForSingleObject(first, plat::kInfinite), plat::kWaitObject0);
    uint32_t code = 0;
    plat::GetExitCodeThread(first, &code);
    EXPECT_EQ(code, 3u);  // Run's result is the exit code
    EXPECT_EQ(t.runs.load(), 1);
}

class Quick : public EZykThread {
public:
    uint32_t Run() override { return 0; }
};

// The thread may be over before Create returns, and that still has to count as a successful start.
TEST_F(EZykThreadTest, CreateSucceedsWhenRunReturnsAtOnce) {
    Quick t;
    EXPECT_EQ(t.Create(0, 0), kAxoSuccess);
    EXPECT_EQ(plat::WaitForSingleObject(t.GetThreadHandle(), plat::kInfinite), plat::kWaitObject0);
}

TEST_F(EZykThreadTest, SuspendedStartIsRefused) {
    Quick t;
    EXPECT_EQ(t.Create(0, plat::kCreateSuspended), kAxoErrorGeneral);
    EXPECT_EQ(t.GetThreadHandle(), nullptr);
}

// Signals once its start time is stored, then runs the message loop.
class Started : public EZykThread {
public:
    plat::Handle started = plat::CreateEvent(true, false);
    ~Started() override { plat::CloseHandle(started); }
    uint32_t Run() override {
        plat::SetEvent(started);
        return EZykThread::Run();
    }
};

TEST_F(EZykThreadTest, ProgressFollowsTheClockFromStartProgress) {
    Started t;
    EXPECT_EQ(t.GetProgress(), 0u);  // no duration yet
    ASSERT_EQ(t.Create(0, 0), kAxoSuccess);
    // Without this wait the clock could be advanced before the thread has stored its start time.
    plat::WaitForSingleObject(t.started, plat::kInfinite);
    EXPECT_EQ(t.GetElapsedTime(), 0u);
    plat::AdvanceVirtualClock(70);
    t.StartProgress(1000, 256);
    struct Step {
        uint32_t advance;
        uint32_t progress;
    } steps[] = {{0, 0}, {500, 128}, {499, 255}, {1, 256}, {4000, 256}};
    // The advances add up: 500 of 1000 gives 500 * 256 / 1000 = 128, 999 gives 255.7 cut to 255,
    // and from 1000 on the result stays at 256.
    for (const Step& s : steps) {
        plat::AdvanceVirtualClock(s.advance);
        EXPECT_EQ(t.GetProgress(), s.progress) << t.GetElapsedTime();
    }
    // StartProgress does not restart the elapsed time, so the 70 from before it still count.
    EXPECT_EQ(t.GetElapsedTime(), 70u + 5000u);
    // A duration of zero gives progress 0 rather than a division by zero.
    t.StartProgress(0, 256);
    EXPECT_EQ(t.GetProgress(), 0u);
    Stop(t);
}

}  // namespace
