// Test support for TUK sound: PCM coded into "SoundStm" records through
// TUKEncoder, records decoded back, and a record-level builder of OZA sound
// files (header records, then stream records given as tag and bytes). Used by
// the tests of the codec, the player and the sound stream, and by the tests
// of readers that put sound between frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/audio/TUKEncoder.h"
#include "media/coder/OZAVEEncodeContext.h"
#include "media/container/OZAFile.h"

namespace tuk_test {

using Bytes = std::vector<uint8_t>;

// An encode context that keeps what it writes.
class CollectingContext : public OZAVEEncodeContext {
public:
    CollectingContext();
    uint32_t WriteNextData(const void* buffer, uint32_t bytes) override;
    Bytes output;
};

// One coded record: its head and the coded bytes after it.
struct Record {
    OZASoundStreamHead head;
    Bytes data;
    // The body of a "SoundStm" record: the 8-byte head, then the data.
    Bytes Body() const;
};

// Sound information of a stream kind. Degree and depth as given; the total
// is filled in by the caller or by EncodeRecords.
OZASoundInfo MakeInfo(uint32_t transformation, int32_t architecture, uint32_t channels,
                      uint32_t bitsPerSample = 16, uint32_t degree = 11,
                      uint32_t samplesPerSecond = 44100);
inline OZASoundInfo LosslessInfo(uint32_t channels, uint32_t bits) {
    return MakeInfo(0x03020000, kOZAHuffmanCode, channels, bits);
}

// Codes `frames` frames of interleaved PCM (bytes per sample from the info)
// as records of at most `recordFrames` frames; record i is a seek point when
// i is a multiple of `seekEvery` (0: only the first). The encoder gets
// `parameters` when given. Fails the test (and answers what it has) when
// the encoder refuses.
std::vector<Record> EncodeRecords(const OZASoundInfo& info, const void* pcm, uint32_t frames,
                                  uint32_t recordFrames, uint32_t seekEvery = 0,
                                  const TUKEncodeParameters* parameters = nullptr);

// Decodes the records from `first` on, in order, through one decoder and one
// context; appends the PCM to `out`. 0, or the first failing record's
// result.
uint32_t DecodeRecords(const OZASoundInfo& info, const std::vector<Record>& records, Bytes* out,
                       size_t first = 0);

// The 16-bit PCM of `frames` frames of `channels` channels, as bytes.
Bytes PcmBytes(const std::vector<int16_t>& samples);
std::vector<int16_t> PcmSamples(const Bytes& bytes);

// Signal-to-noise ratio of `decoded` against `original`, in decibels
// (200 for an exact match).
double Snr(const std::vector<int16_t>& original, const std::vector<int16_t>& decoded);

// An OZA sound file built record by record.
class SoundFileBuilder {
public:
    explicit SoundFileBuilder(const OZASoundInfo& info) : info_(info) {}
    // A description with a "rewind-point" item (none by default).
    void SetRewindPoint(int32_t samples) { rewindPoint_ = samples; }
    // Adds image information to the header (left out by default).
    void SetImageInfo(const OZAImageInfo& info) {
        imageInfo_ = info;
        hasImageInfo_ = true;
    }
    // Stream records in order.
    void AddRecord(const char* tag, const Bytes& body);
    void AddSoundRecords(const std::vector<Record>& records);
    // The file: container header, "Header  " with the file header, sound
    // information, image information and description, then "Stream  ".
    Bytes Build() const;

private:
    OZASoundInfo info_;
    OZAImageInfo imageInfo_ = {};
    bool hasImageInfo_ = false;
    int32_t rewindPoint_ = -1;
    std::vector<std::pair<std::string, Bytes>> records_;
};

// A whole sound file of interleaved PCM in one step.
Bytes BuildSoundFile(const OZASoundInfo& info, const void* pcm, uint32_t frames,
                     uint32_t recordFrames, uint32_t seekEvery = 0, int32_t rewindPoint = -1);

}  // namespace tuk_test
