/*
 * Tests a MIDI player on a virtual clock, with a recorder taking the messages it sends. Files are
 * built in memory and read through the fixture's Read; a test then compares the stored stream
 * events, gathered by AllRecords, or plays them while Run moves the clock on and Played takes what
 * was sent. The recorder and the clock are shared by the whole process, so SetUp resets the
 * recorder and starts the clock at 1000, and TearDown deletes the music before giving the clock
 * back.
 */
#include "media/midi/EMidiMusic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/file/EMemoryFile.h"
#include "media/midi/tests/MidiFileWriter.h"
#include "platform/Time.h"
#include "platform/midi/MidiStream.h"
#include "platform/testing/TestSupport.h"

using midi_test::File;
using midi_test::Track;
using Bytes = std::vector<uint8_t>;

namespace {

const std::string kReadFailed = plat::testing::Sjis("MIDI ファイルの読み込みに失敗しました。");
const std::string kNotPlaying = plat::testing::Sjis("MIDI ストリームは再生されていません。");

// An AxoError is either a text or a plain number; turning both into a string lets a comparison
// show which error came instead.
std::string Text(AxoError e) {
    return AxoErrorIsText(e) ? AxoErrorText(e) : std::to_string(e);
}

// One stream event record read back from a block.
struct Record {
    uint32_t delta;
    // With the top bit set, the low 24 bits give the byte length of the parameters that follow;
    // otherwise the message is packed in the value itself.
    uint32_t event;
    Bytes params;
    bool operator==(const Record& o) const {
        return delta == o.delta && event == o.event && params == o.params;
    }
};

uint32_t Le(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Walks a block as records of three little-endian words: delta, a word expected to be 0, and the
// event. Parameters are padded to four bytes, so a 6-byte message takes 12 + 8 = 20 bytes.
std::vector<Record> Records(EStreamBuffer* block) {
    std::vector<Record> out;
    uint32_t n = 0;
    const uint8_t* p = block->GetBuffer(0, &n);
    for (uint32_t at = 0; at + 12 <= n;) {
        Record r{Le(p + at), Le(p + at + 8), {}};
        EXPECT_EQ(Le(p + at + 4), 0u);
        at += 12;
        if (r.event & 0x80000000u) {
            const uint32_t len = r.event & 0xFFFFFF;
            r.params.assign(p + at, p + at + len);
            at += (len + 3) & ~3u;
        }
        out.push_back(r);
    }
    return out;
}

// Joins the blocks in order, so expected lists need not know where the reader closed a block.
std::vector<Record> AllRecords(const EMidiMusic& m) {
    std::vector<Record> all;
    for (uint32_t i = 0; i < m.GetBlockCount(); i++) {
        auto r = Records(m.GetBlock(i));
        all.insert(all.end(), r.begin(), r.end());
    }
    return all;
}

class EMidiMusicTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::midirecorder::Reset();
        plat::UseVirtualClock(true, 1000);
    }
    void TearDown() override {
        music_.Delete();
        plat::UseVirtualClock(false);
    }
    // Keeps the bytes in file_ because the memory file is attached to them. The memory file itself
    // ends with this call, so playing later rests on what ReadMidiFile took in.
    AxoError Read(const Bytes& file) {
        file_ = file;
        EMemoryFile memory;
        memory.Attach(static_cast<const void*>(file_.data()), uint32_t(file_.size()));
        return music_.ReadMidiFile(&memory);
    }
    // Lets the stream's thread take in what was asked of it, then moves the
    // clock on a millisecond at a time.
    void Run(uint32_t ms) {
        // Run(0) still gives the stream's thread this chance to act at the present time.
        plat::WaitForClockIdle(1);
        for (uint32_t i = 0; i < ms; i++) {
            plat::AdvanceVirtualClock(1);
            plat::WaitForClockIdle(1);
        }
    }
    // The recorded messages as (time from the start, bytes).
    std::vector<std::pair<uint32_t, Bytes>> Played() {
        std::vector<std::pair<uint32_t, Bytes>> out;
        // Subtracting 1000 gives times from the start only while the music was started at the
        // clock's first value. Take also empties the recorder, so a second call returns just what
        // came since.
        for (auto& m : plat::midirecorder::Take()) out.push_back({m.tick - 1000, m.bytes});
        return out;
    }
    Bytes file_;
    EMidiMusic music_;
};

// A note-on and, 96 ticks later, two data bytes without a status: velocity 0 under running status.
// At division 96 and the default tempo that is 500 ms.
Track Notes() {
    Track t;
    t.Event(0, {0x90, 60, 100}).Event(96, {60, 0}).End();
    return t;
}

TEST_F(EMidiMusicTest, ALeadingBlockAndAFormat0TrackCountReadAlike) {
    ASSERT_EQ(Read(File(0, 1, 96, {Notes()})), 0);
    const auto plain = AllRecords(music_);
    ASSERT_EQ(plain.size(), 2u);
    // Short messages are packed with the status lowest: 100 is 0x64, 60 is 0x3C and the status is
    // 0x90, which gives 0x00643C90.
    EXPECT_EQ(plain[0], (Record{0, 0x00643C90, {}}));
    EXPECT_EQ(plain[1], (Record{96, 0x00003C90, {}}));  // running status
    ASSERT_EQ(Read(File(0, 1, 96, {Notes()}, 128)), 0);
    EXPECT_EQ(AllRecords(music_), plain);
    // Format 0 has one track whatever the header says.
    ASSERT_EQ(Read(File(0, 2, 96, {Notes()})), 0);
    EXPECT_EQ(AllRecords(music_), plain);
    EXPECT_EQ(music_.GetTimeDivision(), 96u);
}

// The order at one tick is system exclusive, then program and bank changes, then notes, then tempo
// and channel volume. Inside a group the first track's events precede the second's, and only the
// first event of a new tick carries the delta.
TEST_F(EMidiMusicTest, TracksAtOneTickMergeInFourGroups) {
    Track a, b;
    a.Event(0, {0x90, 60, 100})
        .Tempo(0, 400000)
        .Event(0, {0xB0, 7, 90})
        .Event(0, {0xC0, 5})
        .Event(10, {0x80, 60, 0})
        .End();
    b.Event(0, {0x91, 64, 100})
        .Sysex(0, 0xF0, {0x7E, 0x10, 0x09, 0x01, 0xF7})
        .Event(0, {0xB1, 0, 1})
        .Event(0, {0xB1, 32, 2})
        .Event(10, {0x81, 64, 0})
        .End();
    ASSERT_EQ(Read(File(480, {a, b})), 0);
    const Bytes gmOn{0xF0, 0x7E, 0x10, 0x09, 0x01, 0xF7};
    // The volume event keeps its three bytes under a top byte of 0x42: 90 is 0x5A, then controller
    // 7 and status 0xB0.
    const std::vector<Record> want{
        {0, 0x80000006u, gmOn},        {0, 0x000005C0, {}},        {0, 0x000100B1, {}},
        {0, 0x000220B1, {}},           {0, 0x00643C90, {}},        {0, 0x00644091, {}},
        {0, 0x41000000u | 400000, {}}, {0, 0x425A07B0u, {}},       {10, 0x00003C80, {}},
        {0, 0x00004081, {}},
    };
    EXPECT_EQ(AllRecords(music_), want);
}

TEST_F(EMidiMusicTest, LongTextsAndSystemExclusiveReadWhole) {
    Bytes text(200, 'x'), dump(300);
    for (size_t i = 0; i < dump.size(); i++) dump[i] = uint8_t(i & 0x7F);
    Track t;
    // The 200-byte text needs a two-byte length and yields no record, so the next delta stays 5.
    // Status 0xF0 is put before its data, making 301 bytes, while 0xF7 data is passed on without
    // its status.
    t.Meta(0, 0x01, text).Sysex(5, 0xF0, dump).Sysex(0, 0xF7, {1, 2, 3}).Event(5, {0x90, 1, 2});
    // No end-of-track event: the track ends with its data.
    ASSERT_EQ(Read(File(96, {t})), 0);
    Bytes withStatus{0xF0};
    withStatus.insert(withStatus.end(), dump.begin(), dump.end());
    const std::vector<Record> want{
        {5, 0x80000000u | 301, withStatus}, {0, 0x80000003u, {1, 2, 3}}, {5, 0x00020190, {}}};
    EXPECT_EQ(AllRecords(music_), want);
}

TEST_F(EMidiMusicTest, StructuralFailuresLeaveTheObjectEmpty) {
    auto fileWith = [](auto edit) {
        // The header takes 14 bytes, so offset 7 is the low byte of its length and offset 14 the
        // first letter of the track's tag.
        Bytes f = File(96, {Notes()});
        edit(f);
        return f;
    };
    Track bad;
    bad.Event(0, {60, 100});  // running status with no status yet
    Track longNumber;
    // Four bytes with the top bit set need a fifth to end the number, one more than a MIDI file
    // allows.
    longNumber.bytes = {0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 60, 100};
    const std::vector<std::pair<const char*, Bytes>> cases{
        {"short", {'M', 'T'}},
        {"no MThd at 0 or 128", fileWith([](Bytes& f) { f[0] = 'X'; })},
        {"no MThd at 128", [] {
             Bytes f = File(0, 1, 96, {Notes()}, 128);
             f[129] = 'x';
             return f;
         }()},
        {"header length", fileWith([](Bytes& f) { f[7] = 7; })},
        {"no MTrk", fileWith([](Bytes& f) { f[14] = 'X'; })},
        {"short track", fileWith([](Bytes& f) { f.pop_back(); })},
        {"missing second track", File(1, 2, 96, {Notes()})},
        {"huge track count", File(1, 0xFFFF, 96, {Notes()})},
        {"running status first", File(96, {bad})},
        {"five-byte number", File(96, {longNumber})},
    };
    for (const auto& [name, bytes] : cases) {
        // A good file goes in first, so the count of 0 below shows that the failed read dropped
        // the earlier blocks.
        ASSERT_EQ(Read(File(96, {Notes()})), 0);
        EXPECT_EQ(Text(Read(bytes)), kReadFailed) << name;
        EXPECT_EQ(music_.GetBlockCount(), 0u) << name;
    }
}

TEST_F(EMidiMusicTest, EventsPlayAtTheirTimesAcrossBlocks) {
    // 11,000 notes a millisecond apart (1,000 ticks of 1 ms each to the
    // quarter note after the tempo event) span three blocks.
    Track t;
    t.Tempo(0, 1000000);
    for (uint32_t i = 0; i < 11000; i++) {
        // Number and velocity together encode i, so a lost or swapped note shows up. At 12 bytes a
        // record a block closes after 5,419 records (65,028 bytes), which makes two full blocks
        // and a short third.
        t.Event(i ? 1 : 0, {0x90, uint8_t(i & 0x7F), uint8_t(i >> 7)});
    }
    t.End();
    ASSERT_EQ(Read(File(1000, {t})), 0);
    ASSERT_EQ(music_.GetBlockCount(), 3u);
    for (uint32_t i = 0; i + 1 < music_.GetBlockCount(); i++) {
        EXPECT_GE(music_.GetBlock(i)->GetLength(), kMidiBlockLimit);
        EXPECT_LT(music_.GetBlock(i)->GetLength(), kMidiBlockLimit + 12);
    }
    ASSERT_EQ(music_.Play(false), 0);
    Run(11000);
    EXPECT_EQ(music_.WaitForEnd(0), 0);
    const auto played = Played();
    ASSERT_EQ(played.size(), 11000u);
    // Mismatches are counted so that one shift in time gives one failure, not thousands.
    uint32_t wrong = 0;
    for (uint32_t i = 0; i < played.size(); i++) {
        const Bytes want{0x90, uint8_t(i & 0x7F), uint8_t(i >> 7)};
        if (played[i].first != i || played[i].second != want) wrong++;
    }
    EXPECT_EQ(wrong, 0u);
}

// The empty system-exclusive event is the loop mark. It lies at 960 ticks, or 1000 ms, and the
// track ends at 2000 ms, so the repeated part lasts 1000 ms and note 3 returns at 2000 and 3000.
// Without looping the mark changes nothing that is heard.
TEST_F(EMidiMusicTest, TheLoopMarkSplitsOncePartFromTheRepeatedPart) {
    // 480 ticks to a quarter note of 500 ms.
    Track t;
    t.Event(0, {0x90, 1, 1})
        .Event(480, {0x90, 2, 1})
        .Sysex(480, 0xF0, {})
        .Event(0, {0x90, 3, 1})
        .Event(480, {0x90, 4, 1})
        .End(480);
    ASSERT_EQ(Read(File(480, {t})), 0);
    EXPECT_TRUE(music_.HasLoopMark());
    EXPECT_EQ(music_.GetLoopBlock(), 1u);
    auto notes = [&] {
        std::vector<std::pair<uint32_t, uint8_t>> n;
        for (auto& [tick, bytes] : Played()) n.push_back({tick, bytes[1]});
        return n;
    };
    ASSERT_EQ(music_.Play(false), 0);
    EXPECT_EQ(music_.WaitForEnd(0), kAxoErrorTimeout);
    Run(3000);
    EXPECT_EQ(music_.WaitForEnd(0), 0);
    using N = std::vector<std::pair<uint32_t, uint8_t>>;
    EXPECT_EQ(notes(), (N{{0, 1}, {500, 2}, {1000, 3}, {1500, 4}}));

    plat::midirecorder::Reset();
    // The clock has moved on since SetUp, so times are taken from here and not through Played.
    const uint32_t start = plat::TickCount();
    ASSERT_EQ(music_.Play(true), 0);
    Run(3000);
    EXPECT_EQ(music_.WaitForEnd(0), kAxoErrorTimeout);
    N got;
    for (auto& m : plat::midirecorder::Take()) got.push_back({m.tick - start, m.bytes[1]});
    EXPECT_EQ(got, (N{{0, 1}, {500, 2}, {1000, 3}, {1500, 4}, {2000, 3}, {2500, 4}, {3000, 3}}));
    ASSERT_EQ(music_.Stop(), 0);
    EXPECT_EQ(music_.WaitForEnd(0), 0);
}

// Both notes and the mark share tick 0, so repeating the part would never let time advance; even
// with looping asked for, playing ends.
TEST_F(EMidiMusicTest, ARepeatedPartWithoutTimePlaysOnce) {
    Track t;
    t.Event(0, {0x90, 1, 1}).Sysex(0, 0xF0, {}).Event(0, {0x90, 2, 1}).End();
    ASSERT_EQ(Read(File(480, {t})), 0);
    ASSERT_EQ(music_.Play(true), 0);
    Run(10);
    EXPECT_EQ(music_.WaitForEnd(0), 0);
    EXPECT_EQ(Played().size(), 2u);
}

TEST_F(EMidiMusicTest, MasterVolumeScalesChannelVolumes) {
    Track t;
    t.Event(0, {0xB2, 7, 100}).Event(0, {0x92, 60, 100}).Event(960, {0x82, 60, 0}).End();
    ASSERT_EQ(Read(File(480, {t})), 0);
    ASSERT_EQ(music_.SetVolume(32768), 0);
    ASSERT_EQ(music_.Play(false), 0);
    Run(10);
    auto played = Played();
    ASSERT_EQ(played.size(), 2u);
    EXPECT_EQ(played[0].second, (Bytes{0x92, 60, 100}));
    // 100 * 32768 / 65535 is just over 50 and is cut to 50.
    EXPECT_EQ(played[1].second, (Bytes{0xB2, 7, 50}));

    ASSERT_EQ(music_.SetVolume(65535), 0);
    played = Played();
    ASSERT_EQ(played.size(), 16u);
    // Channels the file did not touch also report 100, the value they start from.
    for (uint8_t c = 0; c < 16; c++) EXPECT_EQ(played[c].second, (Bytes{uint8_t(0xB0 | c), 7, 100}));
    ASSERT_EQ(music_.SetVolume(70000), 0);  // the same value once clamped
    EXPECT_TRUE(Played().empty());

    ASSERT_EQ(music_.Stop(), 0);
    played = Played();
    ASSERT_EQ(played.size(), 16u);
    // Controller 123 is "all notes off", sent on all sixteen channels by Stop.
    for (uint8_t c = 0; c < 16; c++) EXPECT_EQ(played[c].second, (Bytes{uint8_t(0xB0 | c), 123, 0}));
}

TEST_F(EMidiMusicTest, StatesOfPlayPauseRestartAndReading) {
    EXPECT_EQ(Text(music_.Play(false)), plat::testing::Sjis("MIDI データがありません。"));
    ASSERT_EQ(Read(File(96, {Notes()})), 0);
    EXPECT_EQ(Text(music_.Pause()), kNotPlaying);
    EXPECT_EQ(Text(music_.Restart()), kNotPlaying);

    plat::midirecorder::RefuseOpens(1);
    EXPECT_EQ(Text(music_.Play(false)), plat::testing::Sjis("MIDI ストリームデバイスを開けませんでした。"));
    // A refused open keeps the blocks, so the next Play works without reading again.
    EXPECT_EQ(music_.GetBlockCount(), 1u);

    ASSERT_EQ(music_.Play(false), 0);
    Run(0);
    EXPECT_EQ(music_.Restart(), 0);
    EXPECT_EQ(music_.Pause(), 0);
    EXPECT_EQ(music_.Pause(), 0);
    // The second note was due at 500 ms; it must stay unsent however long the pause lasts and then
    // come within 600 ms of the restart.
    Run(2000);
    EXPECT_EQ(Played().size(), 1u);  // the note at 0 only
    EXPECT_EQ(music_.Restart(), 0);
    Run(600);
    EXPECT_EQ(music_.WaitForEnd(0), 0);
    EXPECT_EQ(Played().size(), 1u);
    EXPECT_EQ(Text(music_.Pause()), kNotPlaying);

    // Again after the end.
    ASSERT_EQ(music_.Play(false), 0);
    Run(600);
    EXPECT_EQ(music_.WaitForEnd(0), 0);
    EXPECT_EQ(Played().size(), 2u);

    EXPECT_TRUE(music_.IsOpen());
    EXPECT_EQ(plat::midirecorder::OpenHandles(), 1u);
    // The device stays open after the end of playing, and reading a new file closes it.
    ASSERT_EQ(Read(File(96, {Notes()})), 0);
    EXPECT_FALSE(music_.IsOpen());
    EXPECT_EQ(plat::midirecorder::OpenHandles(), 0u);
}

}  // namespace
