// The synthesiser sink: FluidSynth used as a synthesiser only. The stream's
// scheduler thread applies each message as it comes due and, between
// messages, renders short slices into the few blocks of a wave output
// handle (ALSA, or the null device on the current clock) as they come back
// done, so messages take effect at the next slice.

#include <fluidsynth.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/SystemLibrary.h"
#include "platform/Time.h"
#include "platform/midi/MidiSink.h"
#include "platform/midi/MidiStream.h"
#include "platform/sound/WaveOut.h"

namespace plat {
namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kSliceFrames = 441;  // 10 ms
constexpr int kSlices = 4;

std::mutex& SoundFontMutex() {
    static std::mutex m;
    return m;
}
std::string& SoundFontSetting() {
    static std::string s = kDefaultMidiSoundFont;
    return s;
}

#define PEL_SYNTH_FUNCTIONS(X, a, b) \
    X(delete_fluid_settings, a, b) \
    X(delete_fluid_synth, a, b) \
    X(fluid_settings_setint, a, b) \
    X(fluid_settings_setnum, a, b) \
    X(fluid_synth_cc, a, b) \
    X(fluid_synth_channel_pressure, a, b) \
    X(fluid_synth_key_pressure, a, b) \
    X(fluid_synth_noteoff, a, b) \
    X(fluid_synth_noteon, a, b) \
    X(fluid_synth_pitch_bend, a, b) \
    X(fluid_synth_program_change, a, b) \
    X(fluid_synth_sfload, a, b) \
    X(fluid_synth_sysex, a, b) \
    X(fluid_synth_system_reset, a, b) \
    X(fluid_synth_write_s16, a, b) \
    X(new_fluid_settings, a, b) \
    X(new_fluid_synth, a, b)

struct SynthFunctions {
    PEL_FUNCTION_MEMBERS(PEL_SYNTH_FUNCTIONS)
};

// The synthesizer library, opened when the first synthesizer is made; null
// when it cannot be loaded (no synthesizer can be made then).
const SynthFunctions* SynthLibrary() {
    static const SynthFunctions* const functions = []() -> const SynthFunctions* {
        static SystemLibrary library("the synthesizer library", {PEL_FLUIDSYNTH_SONAME});
        static SynthFunctions table;
        return PEL_BIND_FUNCTION_TABLE(library, table, PEL_SYNTH_FUNCTIONS) ? &table : nullptr;
    }();
    return functions;
}

// The wave output tells of done blocks on its own thread: wake the
// scheduler's clock wait so that it renders the next slice.
void WaveDone(WaveOutHandle, uint32_t message, uintptr_t, uintptr_t, uintptr_t) {
    if (message == kMmWomDone) NotifyClockWaiters();
}

class SynthSink : public MidiSink {
public:
    ~SynthSink() override {
        if (wave_) {
            // Every block comes back done and the writer thread has ended
            // before the synthesiser goes.
            WaveOutClose(wave_);
        }
        if (synth_) fs_->delete_fluid_synth(synth_);
        if (settings_) fs_->delete_fluid_settings(settings_);
    }

    bool Open(const std::string& soundFont) {
        if (!fs_) return false;
        settings_ = fs_->new_fluid_settings();
        if (!settings_) return false;
        fs_->fluid_settings_setnum(settings_, "synth.sample-rate", double(kRate));
        fs_->fluid_settings_setint(settings_, "synth.cpu-cores", 1);
        synth_ = fs_->new_fluid_synth(settings_);
        if (!synth_) return false;
        if (soundFont.empty() || fs_->fluid_synth_sfload(synth_, soundFont.c_str(), 1) == FLUID_FAILED)
            return false;
        WaveFormat f{kWaveFormatPcm, 2, kRate, kRate * 4, 4, 16, 0};
        if (WaveOutOpen(&wave_, kWaveMapper, &f, WaveDone, 0, kCallbackFunction) !=
            kMmSysErrNoError) {
            wave_ = nullptr;
            return false;
        }
        for (Slice& s : slices_) {
            s.samples.assign(size_t(kSliceFrames) * 2, 0);
            s.header = WaveHeader{};
            s.header.data = reinterpret_cast<uint8_t*>(s.samples.data());
            s.header.bufferLength = kSliceFrames * 4;
            s.header.bytesRecorded = kSliceFrames * 4;
            if (WaveOutPrepareHeader(wave_, &s.header) != kMmSysErrNoError) return false;
        }
        for (Slice& s : slices_) RenderAndWrite(&s);
        return true;
    }

    void Send(const uint8_t* b, uint32_t n) override {
        if (n == 0) return;
        std::lock_guard<std::mutex> lock(mutex_);
        const uint8_t status = b[0];
        const int channel = status & 0x0F;
        const int d1 = n > 1 ? b[1] & 0x7F : 0;
        const int d2 = n > 2 ? b[2] & 0x7F : 0;
        switch (status & 0xF0) {
        case 0x80: fs_->fluid_synth_noteoff(synth_, channel, d1); return;
        case 0x90:
            if (d2 == 0) {
                fs_->fluid_synth_noteoff(synth_, channel, d1);
            } else {
                fs_->fluid_synth_noteon(synth_, channel, d1, d2);
            }
            return;
        case 0xA0: fs_->fluid_synth_key_pressure(synth_, channel, d1, d2); return;
        case 0xB0: fs_->fluid_synth_cc(synth_, channel, d1, d2); return;
        case 0xC0: fs_->fluid_synth_program_change(synth_, channel, d1); return;
        case 0xD0: fs_->fluid_synth_channel_pressure(synth_, channel, d1); return;
        case 0xE0: fs_->fluid_synth_pitch_bend(synth_, channel, d1 | d2 << 7); return;
        default: break;
        }
        if (status == 0xF0) {
            // The synthesiser takes the bytes between F0 and F7.
            uint32_t end = n;
            if (end > 1 && b[end - 1] == 0xF7) end--;
            if (end > 1) {
                fs_->fluid_synth_sysex(synth_, reinterpret_cast<const char*>(b + 1), int(end - 1),
                                  nullptr, nullptr, nullptr, 0);
            }
        } else if (status == 0xFF) {
            fs_->fluid_synth_system_reset(synth_);
        }
    }

    void Pump() override {
        for (Slice& s : slices_) {
            if (WaveHeaderFlags(&s.header) & kWhdrDone) RenderAndWrite(&s);
        }
    }

    bool Ready() const override {
        for (const Slice& s : slices_) {
            if (WaveHeaderFlags(&s.header) & kWhdrDone) return true;
        }
        return false;
    }

private:
    struct Slice {
        WaveHeader header{};
        std::vector<int16_t> samples;
    };

    void RenderAndWrite(Slice* s) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            fs_->fluid_synth_write_s16(synth_, int(kSliceFrames), s->samples.data(), 0, 2,
                                  s->samples.data(), 1, 2);
        }
        WaveOutWrite(wave_, &s->header);
    }

    const SynthFunctions* const fs_ = SynthLibrary();
    fluid_settings_t* settings_ = nullptr;
    fluid_synth_t* synth_ = nullptr;
    WaveOutHandle wave_ = nullptr;
    std::mutex mutex_;  // the synthesiser: messages come from any thread
    Slice slices_[kSlices];
};

}  // namespace

void SetMidiSoundFont(const std::string& path) {
    std::lock_guard<std::mutex> lock(SoundFontMutex());
    SoundFontSetting() = path;
}

std::string MidiSoundFont() {
    std::lock_guard<std::mutex> lock(SoundFontMutex());
    return SoundFontSetting();
}

MidiSink* OpenSynthSink() {
    auto* sink = new SynthSink();
    if (!sink->Open(MidiSoundFont())) {
        delete sink;
        return nullptr;
    }
    return sink;
}

}  // namespace plat
