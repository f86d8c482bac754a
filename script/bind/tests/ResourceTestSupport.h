// Media files for the Resource tests, made with the engine's own writers or
// laid out by hand where the format is small.
#pragma once

#include <cstdint>
#include <vector>

#include "base/file/EMemoryFile.h"
#include "graphics/loader/UvoMediaLoader.h"
#include "media/audio/testing/TUKTestSupport.h"
#include "script/bind/tests/BindTestSupport.h"

namespace resource_test {

using bind_test::Bytes;

// A mono 16-bit sound in the engine's format: a ramp of `samples` samples,
// a "rewind-point" tag when one is given, zero bytes after the container up
// to `fileBytes`.
inline Bytes TukSound(uint32_t samples, size_t fileBytes = 0, int32_t rewindPoint = -1) {
    OZASoundInfo info = tuk_test::LosslessInfo(1, 16);
    info.totalSamples = samples;
    std::vector<int16_t> pcm(samples);
    for (uint32_t i = 0; i < samples; ++i) pcm[i] = static_cast<int16_t>(i * 3);
    tuk_test::SoundFileBuilder builder(info);
    if (rewindPoint >= 0) builder.SetRewindPoint(rewindPoint);
    builder.AddSoundRecords(tuk_test::EncodeRecords(info, pcm.data(), samples, 8192));
    Bytes out = builder.Build();
    if (out.size() < fileBytes) out.resize(fileBytes, 0);
    return out;
}

inline void Put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; i++) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void Put16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

// A RIFF WAVE file: mono, 16 bits, 8000 Hz, four samples.
inline Bytes WaveFile() {
    Bytes b = {'R', 'I', 'F', 'F'};
    Put32(b, 36 + 8);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Put32(b, 16);
    Put16(b, 1);
    Put16(b, 1);
    Put32(b, 8000);
    Put32(b, 16000);
    Put16(b, 2);
    Put16(b, 16);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    Put32(b, 8);
    for (int16_t s : {100, -100, 200, -200}) Put16(b, static_cast<uint16_t>(s));
    return b;
}

// A MIDI file of one track: one note, or no events at all.
inline Bytes MidiFile(bool note = true) {
    Bytes b = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 0x60, 'M', 'T', 'r', 'k', 0, 0, 0};
    if (note) {
        b.insert(b.end(), {12, 0, 0x90, 0x3C, 0x40, 0x60, 0x80, 0x3C, 0x40});
    } else {
        b.push_back(4);
    }
    b.insert(b.end(), {0, 0xFF, 0x2F, 0});
    return b;
}

// A 32-bit BMP whose pixel (x, y) is colour + x.
inline Bytes BmpFile(int32_t w, int32_t h, uint32_t colour = 0) {
    UvoMediaLoader image;
    UvoImageBuffer* b = image.Create(kUvoFormatRGB, w, h, 32, 0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) uvoSetPixel(b, x, y, colour + static_cast<uint32_t>(x));
    EMemoryFile file;
    file.Create(256);
    image.SaveBMP(&file);
    return bind_test::ReadAll(&file);
}

}  // namespace resource_test
