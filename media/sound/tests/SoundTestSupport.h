// Helpers for the sound tests: formats, signals, RIFF WAVE files built in
// memory, and a server stepped on the virtual clock.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "media/sound/WaveFormat.h"

namespace sound_test {


// 16-bit samples as bytes, and back.
inline std::vector<uint8_t> Bytes16(const std::vector<int16_t>& samples) {
    std::vector<uint8_t> b(samples.size() * 2);
    if (!b.empty()) memcpy(b.data(), samples.data(), b.size());
    return b;
}

inline std::vector<int16_t> Samples16(const std::vector<uint8_t>& bytes) {
    std::vector<int16_t> s(bytes.size() / 2);
    if (!s.empty()) memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

// Stereo frames whose sides are first, first + step, ... (left) and their
// negatives (right): every frame tells where it came from.
inline std::vector<int16_t> StereoRamp(uint32_t frames, int32_t first, int32_t step) {
    std::vector<int16_t> s(frames * 2);
    for (uint32_t i = 0; i < frames; i++) {
        const int32_t v = first + int32_t(i) * step;
        s[2 * i] = int16_t(v);
        s[2 * i + 1] = int16_t(-v);
    }
    return s;
}

inline std::vector<int16_t> Constant(uint32_t values, int16_t v) {
    return std::vector<int16_t>(values, v);
}

// A RIFF WAVE file built chunk by chunk; odd chunks get their pad byte
// unless told otherwise.
class WaveFileBuilder {
public:
    WaveFileBuilder& Chunk(const char* id, const std::vector<uint8_t>& body, bool pad = true,
                           uint32_t statedSize = 0xFFFFFFFFu) {
        body_.insert(body_.end(), id, id + 4);
        Put32(statedSize == 0xFFFFFFFFu ? uint32_t(body.size()) : statedSize);
        body_.insert(body_.end(), body.begin(), body.end());
        if (pad && body.size() % 2) body_.push_back(0);
        return *this;
    }
    WaveFileBuilder& Format(const WaveFormat& f, uint32_t size = 16) {
        std::vector<uint8_t> b;
        auto put16 = [&](uint32_t v) {
            b.push_back(uint8_t(v));
            b.push_back(uint8_t(v >> 8));
        };
        auto put32 = [&](uint32_t v) {
            put16(v & 0xFFFF);
            put16(v >> 16);
        };
        put16(f.formatTag);
        put16(f.channels);
        put32(f.samplesPerSec);
        put32(f.avgBytesPerSec);
        put16(f.blockAlign);
        put16(f.bitsPerSample);
        if (size >= 18) put16(f.extraSize);
        b.resize(size, 0);
        return Chunk("fmt ", b);
    }
    WaveFileBuilder& Data(const std::vector<uint8_t>& samples) { return Chunk("data", samples); }
    std::vector<uint8_t> Build() const {
        std::vector<uint8_t> out = {'R', 'I', 'F', 'F'};
        const uint32_t size = uint32_t(body_.size() + 4);
        for (int i = 0; i < 4; i++) out.push_back(uint8_t(size >> (8 * i)));
        out.insert(out.end(), {'W', 'A', 'V', 'E'});
        out.insert(out.end(), body_.begin(), body_.end());
        return out;
    }

private:
    void Put32(uint32_t v) {
        for (int i = 0; i < 4; i++) body_.push_back(uint8_t(v >> (8 * i)));
    }
    std::vector<uint8_t> body_;
};

}  // namespace sound_test
