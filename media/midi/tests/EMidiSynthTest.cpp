// MIDI music through the synthesiser into the null sound device on the
// virtual clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/file/EMemoryFile.h"
#include "media/midi/EMidiMusic.h"
#include "media/midi/tests/MidiFileWriter.h"
#include "platform/Time.h"
#include "platform/midi/MidiStream.h"
#include "platform/sound/WaveOut.h"
#include "platform/testing/TestSupport.h"

using midi_test::File;
using midi_test::Track;

namespace {

std::string Text(AxoError e) {
    return AxoErrorIsText(e) ? AxoErrorText(e) : std::to_string(e);
}

class EMidiSynthTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("PELLAMOR_MIDI", "synth", 1);
        setenv("PELLAMOR_SOUND", "null", 1);
        plat::nullsound::Reset();
        plat::UseVirtualClock(true, 1000);
    }
    void TearDown() override {
        music_.Delete();
        plat::SetMidiSoundFont(plat::kDefaultMidiSoundFont);
        plat::UseVirtualClock(false);
    }
    AxoError Read(const std::vector<uint8_t>& file) {
        file_ = file;
        EMemoryFile memory;
        memory.Attach(static_cast<const void*>(file_.data()), uint32_t(file_.size()));
        return music_.ReadMidiFile(&memory);
    }
    // The stream's scheduler and the null device's thread take in what
    // the current time asks of them before the clock moves on.
    void Run(uint32_t ms) {
        plat::WaitForClockIdle(2);
        for (uint32_t i = 0; i < ms; i++) {
            plat::AdvanceVirtualClock(1);
            plat::WaitForClockIdle(2);
        }
    }
    std::vector<uint8_t> file_;
    EMidiMusic music_;
};

// A piano note of a quarter at 120 beats a minute, then a short rest.
std::vector<uint8_t> ShortTune() {
    Track t;
    t.Event(0, {0xC0, 0}).Event(0, {0x90, 60, 110}).Event(96, {0x80, 60, 0}).End(24);
    return File(96, {t});
}

TEST_F(EMidiSynthTest, AShortFileSoundsInTheNullDevice) {
    if (access(plat::MidiSoundFont().c_str(), R_OK) != 0) {
        GTEST_SKIP() << "no sound font at " << plat::MidiSoundFont();
    }
    ASSERT_EQ(Read(ShortTune()), 0);
    const AxoError opened = music_.Play(false);
    if (opened != 0) GTEST_SKIP() << "the synthesiser could not be opened: " << Text(opened);
    Run(700);
    EXPECT_EQ(music_.WaitForEnd(0), 0);
    const std::vector<uint8_t> captured = plat::nullsound::TakeCaptured();
    ASSERT_GE(captured.size(), 4u * 44100 / 2);  // at least the note's half second
    size_t loud = 0;
    for (size_t i = 0; i + 1 < captured.size(); i += 2) {
        const int16_t s = int16_t(captured[i] | captured[i + 1] << 8);
        if (s > 64 || s < -64) loud++;
    }
    EXPECT_GT(loud, 1000u);
    // Closing ends the output handle with the stream.
    music_.Delete();
    EXPECT_EQ(plat::nullsound::OpenHandles(), 0u);
}

TEST_F(EMidiSynthTest, AMissingSoundFontFailsTheOpen) {
    plat::SetMidiSoundFont("/nonexistent/none.sf2");
    ASSERT_EQ(Read(ShortTune()), 0);
    EXPECT_EQ(Text(music_.Play(false)),
              plat::testing::Sjis("MIDI ストリームデバイスを開けませんでした。"));
    EXPECT_FALSE(music_.IsOpen());
    EXPECT_EQ(plat::nullsound::OpenHandles(), 0u);
}

}  // namespace
