/*
 * Checks the sound player from name handling to the end of playback. Two tests treat names as
 * plain strings; the others render files from a folder made for each test and follow the player's
 * state through Render, Run, Poll and Stop, with `fakesink` as the output. The last test swaps in
 * a double that is steered and observed through a log, so the same states are reached without a
 * sound graph. Throughout, Run is expected to fail unless a Render has succeeded before it.
 */
#include "platform/media/SoundPlayer.h"

#include <gtest/gtest.h>
#include <gst/gst.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Time.h"
#include "platform/media/SoundPlayerDouble.h"

namespace {

using plat::media::CreateSoundPlayer;
using plat::media::SoundState;

// A short mono 16-bit WAV file of silence.
std::string WriteWav(const std::string& path, uint32_t samples) {
    // Two bytes a sample at 8000 samples a second: 800 samples give 1600 data bytes and 0.1 s of
    // sound.
    const uint32_t rate = 8000, dataBytes = samples * 2;
    std::vector<uint8_t> b;
    // WAV numbers are little-endian, so the low byte goes first whatever the host's order: 8000
    // (0x1F40) is written as 40 1F 00 00.
    auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i))); };
    auto u16 = [&](uint16_t v) { b.push_back(uint8_t(v)); b.push_back(uint8_t(v >> 8)); };
    auto tag = [&](const char* t) { b.insert(b.end(), t, t + 4); };
    // The RIFF size leaves out its own tag and size field: of the 44 header bytes 36 count, which
    // makes 1636 for 800 samples.
    tag("RIFF"); u32(36 + dataBytes); tag("WAVE");
    tag("fmt "); u32(16); u16(1); u16(1); u32(rate); u32(rate * 2); u16(2); u16(16);
    tag("data"); u32(dataBytes);
    b.resize(b.size() + dataBytes, 0);
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(b.data(), 1, b.size(), f);
    fclose(f);
    return path;
}

class SoundPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/pel-sound-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        plat::media::SetSoundOutputElement("fakesink");
    }
    void TearDown() override {
        // A log handed to the double lives in a test body and is gone by now, so it is detached
        // before the next test.
        plat::media::UseSoundPlayerDouble(nullptr);
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    std::string dir_;
};

// A single letter before the colon counts as a drive, a leading digit or an earlier backslash
// rules a scheme out, and a name without a colon has none.
TEST(SoundNameTest, UrlSchemesAreTold) {
    struct Case { const char* name; bool scheme; };
    const Case cases[] = {
        {"http://example.invalid/a.wav", true}, {"file:///tmp/a.wav", true},
        {"svn+ssh:x", true},                    {"a.b-c:x", true},
        {"C:\\sounds\\a.wav", false},           {"/tmp/a.wav", false},
        {"sounds\\a:b.wav", false},             {"1ab:x", false},
        {"", false},                            {"ab", false},
    };
    for (const Case& c : cases) EXPECT_EQ(plat::media::HasUrlScheme(c.name), c.scheme) << c.name;
    EXPECT_FALSE(plat::media::HasUrlScheme(nullptr));
}

TEST(SoundNameTest, UrisAreMadeFromPaths) {
    EXPECT_EQ(plat::media::FileUri("/tmp/a b/#x%.wav"), "file:///tmp/a%20b/%23x%25.wav");
    // Bytes outside ASCII are escaped one by one, so a single three-byte UTF-8 character becomes
    // three escapes.
    EXPECT_EQ(plat::media::FileUri("/s/\xE9\x9F\xB3.wav"), "file:///s/%E9%9F%B3.wav");
    EXPECT_EQ(plat::media::FileUri(""), "");
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // `rfind` with position 0 can only match at the start, which makes this a prefix test: a
    // relative name is put under the current folder.
    EXPECT_EQ(plat::media::FileUri("a.wav").rfind(std::string("file://") + cwd, 0), 0u);
}

// A refused name leaves the player idle, not failed, and must be turned down before any graph
// exists.
TEST_F(SoundPlayerTest, RefusedNamesNeverStartTheGraph) {
    auto player = CreateSoundPlayer();
    for (const char* name : {"", "http://127.0.0.1:1/a.wav", "file:///etc/passwd",
                             "/nonexistent/pel/a.wav"}) {
        EXPECT_FALSE(player->Render(name)) << name;
        EXPECT_FALSE(player->Run());
        EXPECT_EQ(player->Poll(), SoundState::kIdle);
    }
    EXPECT_FALSE(player->Render(dir_.c_str())) << "a folder";
    EXPECT_FALSE(plat::media::SoundGraphStarted());
}

TEST_F(SoundPlayerTest, AFilePlaysToItsEnd) {
    const std::string wav = WriteWav(dir_ + "/chime.wav", 800);
    auto player = CreateSoundPlayer();
    ASSERT_TRUE(player->Render(wav.c_str())) << player->Error();
    EXPECT_TRUE(plat::media::SoundGraphStarted());
    EXPECT_EQ(player->Poll(), SoundState::kReady);
    ASSERT_TRUE(player->Run());
    SoundState s = SoundState::kRunning;
    // At most 1000 polls 10 ms apart, about 10 s for a 0.1 s file, so a player that hangs fails
    // the test instead of blocking it.
    for (int i = 0; i < 1000 && s == SoundState::kRunning; i++) {
        s = player->Poll();
        if (s == SoundState::kRunning) usleep(10000);
    }
    EXPECT_EQ(s, SoundState::kComplete);
    // Completion is kept: polling again gives the same answer until Stop returns the player to
    // idle.
    EXPECT_EQ(player->Poll(), SoundState::kComplete);
    player->Stop();
    EXPECT_EQ(player->Poll(), SoundState::kIdle);
}

// Unlike a refused name, a file that exists but cannot be played ends in kFailed with an error
// text, and the same player must still accept a good file.
TEST_F(SoundPlayerTest, ABrokenFileIsReleasedAtOnce) {
    const std::string bad = dir_ + "/broken.wav";
    FILE* f = fopen(bad.c_str(), "wb");
    fputs("RIFF\x10\0\0\0WAVEnot a sound at all", f);
    fclose(f);
    auto player = CreateSoundPlayer();
    EXPECT_FALSE(player->Render(bad.c_str()));
    EXPECT_FALSE(player->Error().empty());
    EXPECT_EQ(player->Poll(), SoundState::kFailed);
    EXPECT_FALSE(player->Run());
    // A good file afterwards plays as usual.
    const std::string wav = WriteWav(dir_ + "/ok.wav", 80);
    EXPECT_TRUE(player->Render(wav.c_str())) << player->Error();
    EXPECT_EQ(player->Poll(), SoundState::kReady);
}

TEST_F(SoundPlayerTest, StopEndsPlayback) {
    const std::string wav = WriteWav(dir_ + "/long.wav", 8000 * 30);
    plat::media::SetSoundOutputElement(nullptr);
    plat::media::SetSoundOutputElement("fakesink");
    auto player = CreateSoundPlayer();
    ASSERT_TRUE(player->Render(wav.c_str())) << player->Error();
    ASSERT_TRUE(player->Run());
    player->Stop();
    EXPECT_EQ(player->Poll(), SoundState::kIdle);
    // Stop gives up the rendered file as well, so Run needs a new Render first.
    EXPECT_FALSE(player->Run());
}

TEST_F(SoundPlayerTest, TheDoubleFollowsTheLog) {
    plat::media::SoundPlayerLog log;
    plat::media::UseSoundPlayerDouble(&log);
    {
        auto player = CreateSoundPlayer();
        EXPECT_FALSE(player->Render("http://x/a.wav"));
        EXPECT_EQ(player->Poll(), SoundState::kIdle);
        ASSERT_TRUE(player->Render("C:\\a.wav"));
        ASSERT_TRUE(player->Run());
        EXPECT_EQ(log.running, 1);
        EXPECT_EQ(player->Poll(), SoundState::kRunning);
        log.completeRunning = true;
        EXPECT_EQ(player->Poll(), SoundState::kComplete);
        // The double reads the log at each Poll, so clearing this flag and setting an error turns
        // a completed sound into a failed one.
        log.completeRunning = false;
        log.failRunning = "bus error";
        EXPECT_EQ(player->Poll(), SoundState::kFailed);
        EXPECT_EQ(player->Error(), "bus error");
        EXPECT_EQ(log.live, 0);
        log.failRunning.clear();
        log.runSucceeds = false;
        ASSERT_TRUE(player->Render("b.wav"));
        EXPECT_FALSE(player->Run());
        EXPECT_EQ(player->Poll(), SoundState::kFailed);
        log.runSucceeds = true;
        // Left rendered on purpose: the player is destroyed at the end of this block, which
        // accounts for the single "release" expected below.
        ASSERT_TRUE(player->Render("c.wav"));
    }
    const std::vector<std::string> expected = {"refused http://x/a.wav", "render C:\\a.wav", "run",
                                               "render b.wav", "run", "render c.wav", "release"};
    EXPECT_EQ(log.calls, expected);
    EXPECT_EQ(log.live, 0);
    EXPECT_FALSE(plat::media::SoundGraphStarted());
}

}  // namespace
