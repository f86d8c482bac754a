/*
 * Drives a MIDI stream on a virtual clock and checks what reaches the recorder: which bytes, at
 * which tick, and what the stream reports back. The fixture resets the recorder and opens a stream
 * at tick 1000. A test then packs events into a byte vector, hands it over through Queue, restarts
 * the stream and steps the clock with Run. Messages are read back with Take, while done blocks and
 * position reports arrive through Callback and are counted in a Calls. The order matters, since a
 * queued block plays nothing until the stream is restarted and the clock moves.
 */
#include "platform/midi/MidiStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "platform/Time.h"

using namespace plat;

namespace {

// Appends the word low byte first, so 0x00403C90 becomes 90 3C 40 00 and the status byte leads the
// message.
void Put(std::vector<uint8_t>& b, uint32_t w) {
    for (int i = 0; i < 4; i++) b.push_back(uint8_t(w >> (8 * i)));
}
// One event is three words, 12 bytes in all: the delta in ticks since the event before, a zero
// word, and the event itself. A long event's data is appended after it by the caller.
void Event(std::vector<uint8_t>& b, uint32_t delta, uint32_t event) {
    Put(b, delta);
    Put(b, 0);
    Put(b, event);
}

// Atomic, so the test body can read the counts whichever thread the callback runs on.
struct Calls {
    std::atomic<int> done{0};
    std::atomic<int> positions{0};
    std::atomic<uint32_t> lastOffset{0};
};

void Callback(MidiStreamHandle, uint32_t message, uintptr_t instance, uintptr_t p1, uintptr_t) {
    auto* c = reinterpret_cast<Calls*>(instance);
    if (message == kMomDone) c->done++;
    if (message == kMomPositionCb) {
        // The offset is stored before the count goes up, so whoever sees the new count also sees
        // its offset.
        c->lastOffset = reinterpret_cast<MidiHeader*>(p1)->offset;
        c->positions++;
    }
}

class MidiStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        midirecorder::Reset();
        // Time starts at 1000, so an event due t ms into play is recorded at tick 1000 + t.
        UseVirtualClock(true, 1000);
        uint32_t id = kMidiMapper;
        ASSERT_EQ(MidiStreamOpen(&stream_, &id, 1, Callback, uintptr_t(&calls_),
                                 kMidiCallbackFunction),
                  kMidiErrNoError);
    }
    void TearDown() override {
        if (stream_) MidiStreamClose(stream_);
        UseVirtualClock(false);
    }
    // Lets the scheduler take in what was just asked of it, then moves the
    // clock on a millisecond at a time.
    void Run(uint32_t ms) {
        WaitForClockIdle(1);
        for (uint32_t i = 0; i < ms; i++) {
            AdvanceVirtualClock(1);
            // Waiting after each single millisecond lets due events go out before the clock moves
            // again; one big step could record them at a later tick than their own.
            WaitForClockIdle(1);
        }
    }
    // The header points into the caller's vector, so the vector must neither grow nor go away
    // while the block is queued.
    void Queue(std::vector<uint8_t>& bytes) {
        memset(&header_, 0, sizeof header_);
        header_.data = bytes.data();
        header_.bufferLength = header_.bytesRecorded = uint32_t(bytes.size());
        ASSERT_EQ(MidiOutPrepareHeader(stream_, &header_), kMidiErrNoError);
        ASSERT_EQ(MidiStreamOut(stream_, &header_), kMidiErrNoError);
    }
    MidiStreamHandle stream_ = nullptr;
    MidiHeader header_;
    Calls calls_;
};

TEST_F(MidiStreamTest, EventsComeAtTheTimesOfTheDivisionAndTempo) {
    uint32_t div = 480;
    ASSERT_EQ(MidiStreamProperty(stream_, &div, kMidiPropSet | kMidiPropTimeDiv), 0u);
    uint32_t tempo = 0;
    ASSERT_EQ(MidiStreamProperty(stream_, &tempo, kMidiPropGet | kMidiPropTempo), 0u);
    // Without a tempo set, a quarter lasts 500000 microseconds, which is the 500 ms the first
    // delta below counts on.
    EXPECT_EQ(tempo, 500000u);
    std::vector<uint8_t> b;
    Event(b, 0, 0x00403C90);    // at 0
    Event(b, 480, 0x00003C80);  // a quarter at 500 ms
    // The tempo changes at the same moment as the note-off before it, and applies to the deltas
    // that follow.
    Event(b, 0, 0x01000000 | 250000);
    Event(b, 960, 0x00404090);  // two quarters at 250 ms each: 1000 ms
    Event(b, 240, 0x00004080);  // an eighth: 1125 ms
    const uint8_t sysex[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    Event(b, 0, kMevtFLong | 6);
    b.insert(b.end(), sysex, sysex + 6);
    // Two zero bytes pad the six data bytes to eight, a whole number of words.
    b.push_back(0);
    b.push_back(0);
    Queue(b);
    ASSERT_EQ(MidiStreamRestart(stream_), 0u);
    Run(1200);
    const auto got = midirecorder::Take();
    ASSERT_EQ(got.size(), 5u);
    // The start at 1000, then 480 ticks at 500 ms a quarter give 1500, 960 at 250 ms give 2000,
    // and 240 give 2125. The tempo event sends nothing, so six events leave five messages.
    const uint32_t ticks[] = {1000, 1500, 2000, 2125, 2125};
    for (size_t i = 0; i < got.size(); i++) EXPECT_EQ(got[i].tick, ticks[i]) << i;
    EXPECT_EQ(got[0].bytes, (std::vector<uint8_t>{0x90, 0x3C, 0x40}));
    EXPECT_EQ(got[4].bytes, std::vector<uint8_t>(sysex, sysex + 6));
    EXPECT_EQ(calls_.done.load(), 1);
    EXPECT_TRUE(MidiHeaderFlags(&header_) & kMhdrDone);
    EXPECT_EQ(MidiOutUnprepareHeader(stream_, &header_), 0u);
}

TEST_F(MidiStreamTest, PositionCallbackGivesTheEventOffset) {
    std::vector<uint8_t> b;
    Event(b, 0, 0x00403C90);
    Event(b, 96, kMevtFCallback | (kMevtNop << 24) | 0x6407B0);
    Queue(b);
    MidiStreamRestart(stream_);
    Run(600);
    // With the default division 96 ticks are one quarter, 500 ms, so 600 ms pass the second event.
    // Its offset is 12 because one 12-byte event precedes it.
    EXPECT_EQ(calls_.positions.load(), 1);
    EXPECT_EQ(calls_.lastOffset.load(), 12u);
    // The no-operation event sends nothing itself.
    EXPECT_EQ(midirecorder::Take().size(), 1u);
}

TEST_F(MidiStreamTest, PauseHoldsTimeAndStopReturnsTheBlock) {
    std::vector<uint8_t> b;
    Event(b, 96, 0x00403C90);  // 500 ms
    Event(b, 96, 0x00003C80);  // 1000 ms
    Queue(b);
    MidiStreamRestart(stream_);
    Run(200);
    MidiStreamPause(stream_);
    Run(300);
    EXPECT_TRUE(midirecorder::Take().empty());
    MidiStreamRestart(stream_);
    // Play has run 200 ms before the pause, so these 300 ms end exactly when the first event is
    // due.
    Run(300);
    auto got = midirecorder::Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].tick, 1800u);  // 500 ms of play after 300 paused
    // The second event is still to come, so the stream keeps the block and will not let it be
    // unprepared.
    EXPECT_EQ(MidiOutUnprepareHeader(stream_, &header_), kMidiErrStillPlaying);
    MidiStreamStop(stream_);
    Run(1);
    EXPECT_EQ(calls_.done.load(), 1);
    // This runs well past the time of the second event, showing that a stopped block's remaining
    // events are dropped.
    Run(1000);
    EXPECT_TRUE(midirecorder::Take().empty());
}

TEST_F(MidiStreamTest, ShortMessagesGoAtOnceAndUnpreparedBlocksAreRefused) {
    ASSERT_EQ(MidiOutShortMsg(stream_, 0x007BB0), 0u);
    // The clock has not moved and Run was not called, so the message must have been sent within
    // the call itself.
    auto got = midirecorder::Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bytes, (std::vector<uint8_t>{0xB0, 0x7B, 0x00}));
    EXPECT_EQ(got[0].tick, 1000u);
    std::vector<uint8_t> b(12, 0);
    MidiHeader h{};
    h.data = b.data();
    h.bufferLength = h.bytesRecorded = 12;
    EXPECT_EQ(MidiStreamOut(stream_, &h), kMidiErrUnprepared);
}

TEST(MidiStreamOpenTest, RefusedOpenGivesNoHandle) {
    midirecorder::Reset();
    midirecorder::RefuseOpens(1);
    // The handle starts out non-null, so the null seen below can only have been written by the
    // refused open.
    MidiStreamHandle h = reinterpret_cast<MidiStreamHandle>(1);
    uint32_t id = kMidiMapper;
    EXPECT_NE(MidiStreamOpen(&h, &id, 1, nullptr, 0, 0), 0u);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(midirecorder::OpenHandles(), 0u);
}

}  // namespace
