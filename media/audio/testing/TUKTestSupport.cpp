/*
 * Turns PCM into coded records, and records into decoded PCM or a complete sound file held in
 * memory. EncodeRecords runs one encoder over the whole input and collects each record's bytes
 * through CollectingContext; DecodeRecords runs one decoder over the list, so records must stay in
 * coding order. SoundFileBuilder gathers tagged bodies and writes nothing until Build lays out the
 * container. Encoding and building report trouble through test expectations, while decoding
 * returns a code for the test to check.
 */
#include "media/audio/testing/TUKTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "base/EString.h"
#include "base/file/EMemoryFile.h"
#include "media/audio/TUKDecoder.h"
#include "media/coder/OZAVEDecodeContext.h"
#include "media/coder/OZAVEEncodeContext.h"
#include "media/container/ETagInfo.h"
#include "media/container/WOXFile.h"

namespace tuk_test {

CollectingContext::CollectingContext() : OZAVEEncodeContext(0x10000) {}

// Accepts every write in full and only appends, so whoever reuses the context must clear output
// between records.
uint32_t CollectingContext::WriteNextData(const void* buffer, uint32_t bytes) {
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    output.insert(output.end(), p, p + bytes);
    return bytes;
}

Bytes Record::Body() const {
    Bytes body(OZASoundStreamHead::kSize);
    head.Store(body.data());
    body.insert(body.end(), data.begin(), data.end());
    return body;
}

OZASoundInfo MakeInfo(uint32_t transformation, int32_t architecture, uint32_t channels,
                      uint32_t bitsPerSample, uint32_t degree, uint32_t samplesPerSecond) {
    OZASoundInfo info = {};
    info.version = kOZARecordVersion;
    info.transformation = transformation;
    info.architecture = architecture;
    info.channels = channels;
    info.samplesPerSecond = samplesPerSecond;
    // The transformation that LosslessInfo passes gets zero for both degrees, whatever degree the
    // caller gave.
    info.subbandDegree = transformation == 0x03020000 ? 0 : degree;
    info.lappedDegree = transformation == 0x03020000 ? 0 : 1;
    info.bitsPerSample = bitsPerSample;
    return info;
}

std::vector<Record> EncodeRecords(const OZASoundInfo& info, const void* pcm, uint32_t frames,
                                  uint32_t recordFrames, uint32_t seekEvery,
                                  const TUKEncodeParameters* parameters) {
    std::vector<Record> records;
    TUKEncoder encoder;
    EXPECT_EQ(encoder.Initialize(info), 0);
    if (parameters) encoder.SetParameters(*parameters);
    CollectingContext context;
    const size_t frameBytes = size_t{info.channels} * info.bitsPerSample / 8;
    const uint8_t* in = static_cast<const uint8_t*>(pcm);
    uint32_t done = 0;
    // The second condition lets empty input still produce one record with no samples. With 2500
    // frames and recordFrames 1024 the records hold 1024, 1024 and 452.
    for (uint32_t i = 0; done < frames || (frames == 0 && i == 0); i++) {
        Record r;
        r.head.samples = std::min(recordFrames, frames - done);
        // Record 0 is a seek point in every case. Testing seekEvery before the remainder avoids
        // dividing by zero; a value of 3 marks records 0, 3, 6 and so on.
        const bool seek = i == 0 || (seekEvery && i % seekEvery == 0);
        r.head.flags = seek ? OZASoundStreamHead::kSeekPoint : 0;
        context.output.clear();
        const AxoError e = encoder.EncodeSound(context, r.head, in + done * frameBytes);
        EXPECT_EQ(e, 0) << "record " << i;
        if (e) break;
        r.data = context.output;
        records.push_back(r);
        done += r.head.samples;
        // With recordFrames 0 no record would advance done, so the loop has to stop after one.
        if (recordFrames == 0) break;
    }
    return records;
}

// Returns 1 when the decoder can't be initialized. When a record fails, out has already grown by
// that record's full size.
uint32_t DecodeRecords(const OZASoundInfo& info, const std::vector<Record>& records, Bytes* out,
                       size_t first) {
    TUKDecoder decoder;
    if (decoder.Initialize(info) != 0) return 1;
    OZAVEDecodeContext context(0x10000);
    const size_t frameBytes = size_t{info.channels} * info.bitsPerSample / 8;
    for (size_t i = first; i < records.size(); i++) {
        EMemoryFile file;
        file.Attach(records[i].data.data(), static_cast<uint32_t>(records[i].data.size()));
        context.AttachInputFile(&file);
        const size_t at = out->size();
        // The resize may move the buffer, so the write address is worked out afterwards from the
        // saved offset.
        out->resize(at + records[i].head.samples * frameBytes);
        const AxoError e = decoder.DecodeSound(context, records[i].head, out->data() + at);
        // The file lives for one pass of the loop, so the context must let go of it before either
        // the next pass or the early return.
        context.AttachInputFile(nullptr);
        if (e) return static_cast<uint32_t>(e);
    }
    return 0;
}

Bytes PcmBytes(const std::vector<int16_t>& samples) {
    Bytes b(samples.size() * 2);
    std::memcpy(b.data(), samples.data(), b.size());
    return b;
}

// An odd last byte is dropped.
std::vector<int16_t> PcmSamples(const Bytes& bytes) {
    std::vector<int16_t> s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

// Samples missing from decoded count as zero, and extra ones are ignored. A single 100 decoded as
// 90 gives 10000 over 100, or 20 dB.
double Snr(const std::vector<int16_t>& original, const std::vector<int16_t>& decoded) {
    double signal = 0, noise = 0;
    for (size_t i = 0; i < original.size(); i++) {
        const double o = original[i], d = i < decoded.size() ? decoded[i] : 0;
        signal += o * o;
        noise += (o - d) * (o - d);
    }
    // Checked before the signal, so silence decoded as silence counts as an exact match, and so
    // does empty input.
    if (noise == 0) return 200;
    if (signal == 0) return -200;
    return 10 * std::log10(signal / noise);
}

// Takes exactly eight characters, so the tag must be padded to that length.
void SoundFileBuilder::AddRecord(const char* tag, const Bytes& body) {
    records_.emplace_back(std::string(tag, 8), body);
}

void SoundFileBuilder::AddSoundRecords(const std::vector<Record>& records) {
    for (const Record& r : records) AddRecord(kOZATagSoundStream, r.Body());
}

Bytes SoundFileBuilder::Build() const {
    EMemoryFile memory;
    EXPECT_EQ(memory.Create(0x1000), 0);
    {
        WOXFile wox;
        WOXFileHeader header;
        WOXFile::InitHeader(&header, kWOXArtworkFile,
                            "Tonal Unified Kernel lapped audio bit-stream");
        EXPECT_EQ(wox.Open(&memory, &header), 0);
        // Writes one complete child of whichever record is open. An empty body skips the write but
        // still leaves a record with its tag.
        auto record = [&](const char* tag, const void* data, size_t bytes) {
            EXPECT_EQ(wox.DescendRecord(tag), 0);
            if (bytes) {
                EXPECT_EQ(wox.Write(data, static_cast<uint32_t>(bytes)), bytes);
            }
            EXPECT_EQ(wox.AscendRecord(), 0);
        };
        EXPECT_EQ(wox.DescendRecord(kOZATagHeader), 0);
        // The duration is in milliseconds. The product is 64-bit because 5000000 samples times
        // 1000 would overflow 32 bits; at 44100 a second that gives 113378. A rate of zero gives
        // zero.
        OZAFileHeader fileHeader = {kOZARecordVersion, OZAFileHeader::kSound, 0, 0,
                                    info_.samplesPerSecond
                                        ? static_cast<uint32_t>(uint64_t{info_.totalSamples} *
                                                                1000 / info_.samplesPerSecond)
                                        : 0};
        // The flag has to be set before Store copies the header out, and it must agree with the
        // image record written below.
        if (hasImageInfo_) fileHeader.contents |= OZAFileHeader::kImageInfo;
        uint8_t fh[OZAFileHeader::kSize];
        fileHeader.Store(fh);
        record(kOZATagFileHeader, fh, sizeof fh);
        uint8_t si[OZASoundInfo::kSize];
        info_.Store(si);
        record(kOZATagSoundInfo, si, sizeof si);
        if (hasImageInfo_) {
            uint8_t ii[OZAImageInfo::kSize];
            imageInfo_.Store(ii);
            record(kOZATagImageInfo, ii, sizeof ii);
        }
        // Zero is a real rewind point and gets a description; only negative values leave it out.
        if (rewindPoint_ >= 0) {
            ETagInfo tags;
            const EWideString value(std::to_string(rewindPoint_).c_str());
            tags.AddKnownItem(ETagInfo::kRewindPoint, value.GetText());
            EWideString text;
            tags.Format(text);
            record(kOZATagDescription, text.GetText(), text.GetLength() * sizeof(WChar));
        }
        // Closes the header record first, so that the stream record becomes its sibling and not
        // its child.
        EXPECT_EQ(wox.AscendRecord(), 0);
        EXPECT_EQ(wox.DescendRecord(kOZATagStream), 0);
        for (const auto& [tag, body] : records_) record(tag.c_str(), body.data(), body.size());
        EXPECT_EQ(wox.AscendRecord(), 0);
        // The container is closed, and then destroyed with its scope, before the finished bytes
        // are measured and read from the start.
        wox.Close();
    }
    const uint32_t length = memory.GetLength();
    Bytes out(length);
    memory.Seek(0, 0);
    EXPECT_EQ(memory.Read(out.data(), length), length);
    return out;
}

Bytes BuildSoundFile(const OZASoundInfo& info, const void* pcm, uint32_t frames,
                     uint32_t recordFrames, uint32_t seekEvery, int32_t rewindPoint) {
    // The total is set on a copy, so the encoder and the file header see the same frame count and
    // the caller's info stays as it was.
    OZASoundInfo full = info;
    full.totalSamples = frames;
    SoundFileBuilder builder(full);
    builder.SetRewindPoint(rewindPoint);
    builder.AddSoundRecords(EncodeRecords(full, pcm, frames, recordFrames, seekEvery));
    return builder.Build();
}

}  // namespace tuk_test
