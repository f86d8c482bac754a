// TUK records coded and decoded: lossless round trips, lossy quality on
// generated signals, the encoder's decisions read from the record bits, and
// hand-built records the encoder never writes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "base/ZykLibrary.h"
#include "base/file/EMemoryFile.h"
#include "media/audio/TUKDecoder.h"
#include "media/audio/TUKEncoder.h"
#include "media/audio/TUKKernels.h"
#include "media/audio/testing/TUKTestSupport.h"
#include "media/coder/OZAVEDecodeContext.h"
#include "media/coder/OZAVEEncodeContext.h"
#include "media/image/OZAAnimationWriter.h"

namespace {

using tuk_test::Bytes;
using tuk_test::CollectingContext;
using tuk_test::Record;

// The joint value is the separate one with bit 8 set as well: 0x105 = 0x100 + 5.
constexpr uint32_t kSeparate = 5, kJoint = 0x105;
constexpr uint32_t kPlain = 0x80000000u;
constexpr uint32_t kSse = kZykProcessorMMX | kZykProcessorSSE | kZykProcessorSSE2;

// Scope guard for the processor mask. The destructor also runs when a failed ASSERT returns early
// from a test. It passes 0 and not the mask that was in force before, so guards must not be
// nested: the inner one would end the outer one's mask too.
class ProcessorType {
public:
    explicit ProcessorType(uint32_t mask) { zykEnableProcessorType(mask); }
    ~ProcessorType() { zykEnableProcessorType(0); }
};

// Interleaved 16-bit signals of `frames` frames.
using Signal = std::function<double(uint32_t channel, uint32_t i)>;
// Frame i of channel c lands at i * channels + c, so f is called with the channels of one frame in
// turn before the next frame.
std::vector<int16_t> Make(uint32_t channels, uint32_t frames, const Signal& f) {
    std::vector<int16_t> s(size_t{channels} * frames);
    for (uint32_t i = 0; i < frames; i++)
        for (uint32_t c = 0; c < channels; c++) {
            // Ties go to the even neighbour in the default rounding mode: 2.5 becomes 2 and 3.5
            // becomes 4.
            const double v = std::nearbyint(f(c, i));
            // The clamp has to come before the cast, because converting a double outside the
            // int16_t range is undefined. A value of 40000 is stored as 32767.
            s[size_t{i} * channels + c] =
                static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
        }
    return s;
}

// Hashes the seed instead of drawing from a generator with state, so a sample has the same value
// whatever order the signal functions are called in.
double Noise(uint32_t seed) {
    uint32_t x = seed * 2654435761u + 12345;
    x ^= x >> 13;
    x *= 0x5bd1e995;
    x ^= x >> 15;
    // The low 16 bits map to -1 up to just below 1: 0 gives -1, 32768 gives 0 and 65535 gives
    // about 0.99997.
    return (x & 0xFFFF) / 32768.0 - 1.0;
}

// The channel number shifts the two phases by 1 and 2 radians, so stereo channels differ. The peak
// is at most 8000 + 3000 = 11000, so the clamp in Make never touches this signal.
Signal Tone() {
    return [](uint32_t c, uint32_t i) {
        return 8000 * std::sin(2 * M_PI * 440 * i / 44100.0 + c) +
               3000 * std::sin(2 * M_PI * 3000 * i / 44100.0 + 2 * c);
    };
}
// The seed i * 2 + c differs for each channel and frame, so the two stereo channels do not share
// their noise.
Signal WhiteNoise() {
    return [](uint32_t c, uint32_t i) { return 6000 * Noise(i * 2 + c); };
}
// Before frame 5000 the signal is noise of at most 50 either way, so the level jumps at one known
// frame and tests can tell which record the jump falls in.
Signal Attack() {
    return [](uint32_t c, uint32_t i) {
        const double quiet = 50 * Noise(i * 2 + c);
        return i < 5000 ? quiet : quiet + 20000 * std::exp(-(i - 5000) / 800.0) * Noise(i + 7 * c);
    };
}
Signal Silence() {
    return [](uint32_t, uint32_t) { return 0.0; };
}
// The sine peaks at 32767, the largest int16_t, so small coding errors near the peaks push the
// decoder against its output limits.
Signal FullScale() {
    return [](uint32_t c, uint32_t i) { return 32767 * std::sin(2 * M_PI * 200 * i / 44100.0 + c); };
}

// The decoder over one record's bytes.
AxoError DecodeOne(TUKDecoder& decoder, OZAVEDecodeContext& context, const OZASoundStreamHead& head,
                   const Bytes& data, Bytes* out) {
    // The decoder must be initialised already, since its GetInfo gives the channels and bits that
    // size the output: 300 samples of 8-bit mono take 300 bytes.
    EMemoryFile file;
    file.Attach(data.data(), static_cast<uint32_t>(data.size()));
    context.AttachInputFile(&file);
    // The 0xEE fill shows up samples the decoder never wrote. With a zero fill they would pass in
    // the tests that expect silence.
    out->assign(size_t{head.samples} * decoder.GetInfo().channels *
                    decoder.GetInfo().bitsPerSample / 8,
                0xEE);
    const AxoError e = decoder.DecodeSound(context, head, out->data());
    // The file is local to this call while the context belongs to the caller, so the pointer is
    // taken back before returning, after a failed decode as well.
    context.AttachInputFile(nullptr);
    return e;
}

// The leading bits of a record, read raw.
class BitReader {
public:
    // The context reads through a pointer to file_, so the reader has to stay where it was built
    // while bits are drawn from it.
    explicit BitReader(const Bytes& data) : context_(0x1000) {
        file_.Attach(data.data(), static_cast<uint32_t>(data.size()));
        context_.AttachInputFile(&file_);
    }
    // Each call moves on by n bits, so a test has to read or step over the fields ahead of the one
    // it wants, in the order they were written.
    uint32_t Bits(uint32_t n) { return context_.GetNBits(n); }

private:
    // Declared before context_ so that it is destroyed after it: the context holds a pointer to
    // this file.
    EMemoryFile file_;
    OZAVEDecodeContext context_;
};

TEST(TUKCodecTest, LosslessRoundTripsAreExact) {
    for (uint32_t bits : {8u, 16u})
        for (uint32_t channels : {1u, 2u}) {
            SCOPED_TRACE(testing::Message() << bits << " bits, " << channels << " channels");
            // The lossless kind has to give back the input bytes exactly, so this test compares
            // bytes and needs no signal-to-noise floor.
            const OZASoundInfo info = tuk_test::LosslessInfo(channels, bits);
            const uint32_t frames = 10000;
            Bytes pcm(size_t{frames} * channels * bits / 8);
            // The seed depends on the case (9, 10, 17 or 18), so a failing case gets the same
            // bytes on the next run.
            std::mt19937 g(bits + channels);
            // A wandering signal with full-range jumps, so every wrap is hit.
            for (size_t i = 0; i < pcm.size(); i++)
                pcm[i] = static_cast<uint8_t>(i % 997 == 0 ? g() : (i / 7 + g() % 5));
            // 10000 frames at 3000 to a record make 3000 + 3000 + 3000 + 1000, hence four records
            // with a short one at the end.
            const auto records = tuk_test::EncodeRecords(info, pcm.data(), frames, 3000, 2);
            ASSERT_EQ(records.size(), 4u);
            Bytes out;
            ASSERT_EQ(tuk_test::DecodeRecords(info, records, &out), 0u);
            EXPECT_EQ(out, pcm);
        }
}

// Builds a record by hand from 300 coded bytes of 1 to pin down that the decoder sums: each output
// byte is the one before plus the decoded byte, starting from zero. No marker bit goes ahead of
// the coded bytes here, unlike in the lossy records of HandRecord.
TEST(TUKCodecTest, LosslessPlaneOfOnesCountsUp) {
    CollectingContext encode;
    ASSERT_EQ(encode.PrepareToEncodeHuffmanCode(1), 0);
    const Bytes ones(300, 1);
    // This call returns the number of bytes coded, not an error code, so success is 300 here and 0
    // in the calls around it.
    ASSERT_EQ(encode.EncodeSymbolBytes(ones.data(), 300), 300u);
    ASSERT_EQ(encode.Flushout(), 0);
    TUKDecoder decoder;
    ASSERT_EQ(decoder.Initialize(tuk_test::LosslessInfo(1, 8)), 0);
    OZAVEDecodeContext context(0x1000);
    Bytes out;
    ASSERT_EQ(DecodeOne(decoder, context, {OZASoundStreamHead::kSeekPoint, 300}, encode.output,
                        &out),
              0);
    // 300 samples run past one byte on purpose: i = 254 gives 255, i = 255 gives 0 and i = 256
    // gives 1, so the sum has to wrap modulo 256.
    for (uint32_t i = 0; i < 300; i++) ASSERT_EQ(out[i], (i + 1) & 255) << i;
}

struct LossyCase {
    const char* name;
    Signal signal;
    // The lowest signal-to-noise ratio accepted. It belongs to the signal alone, so the same floor
    // holds for each kind, architecture and processor mask.
    double floor;  // dB
};

TEST(TUKCodecTest, LossyKindsKeepTheirSignals) {
    const LossyCase signals[] = {
        {"tone", Tone(), 35}, {"noise", WhiteNoise(), 6}, {"attack", Attack(), 9},
        {"full scale", FullScale(), 38},
    };
    struct Kind {
        uint32_t transformation, channels;
    };
    const Kind kinds[] = {{kSeparate, 1}, {kSeparate, 2}, {kJoint, 1}, {kJoint, 2}};
    const uint32_t frames = 20000;
    for (uint32_t mask : {kPlain, kSse}) {
        // Encoding and decoding both run under this mask. The guard lives for one pass of the
        // loop, so its reset comes before the next mask is set.
        ProcessorType type(mask);
        for (const Kind& kind : kinds)
            for (int32_t arch : {kOZAGammaCode, kOZAHuffmanCode, kOZAArithmeticCode})
                for (const LossyCase& s : signals) {
                    SCOPED_TRACE(testing::Message()
                                 << s.name << " kind " << kind.transformation << "/"
                                 << kind.channels << " arch " << arch << " mask " << mask);
                    const OZASoundInfo info =
                        tuk_test::MakeInfo(kind.transformation, arch, kind.channels);
                    const auto pcm = Make(kind.channels, frames, s.signal);
                    // 20000 frames at 8192 to a record make 8192 + 8192 + 3616, so overlap between
                    // records and a partly filled last block are both covered.
                    const auto records =
                        tuk_test::EncodeRecords(info, pcm.data(), frames, 8192, 2);
                    Bytes out;
                    ASSERT_EQ(tuk_test::DecodeRecords(info, records, &out), 0u);
                    const auto decoded = tuk_test::PcmSamples(out);
                    // Stops here on a wrong length, since the ratio below pairs the two signals
                    // sample by sample.
                    ASSERT_EQ(decoded.size(), pcm.size());
                    const double snr = tuk_test::Snr(pcm, decoded);
                    EXPECT_GE(snr, s.floor);
                    // The table of rates is for reading only and decides nothing. One mask is
                    // enough for it.
                    if (mask == kSse && arch != kOZAGammaCode) {
                        size_t bytes = 0;
                        for (const Record& r : records) bytes += r.data.size() + 8;
                        // Bytes become kilobits per second at 44100 frames a second: 50000 bytes
                        // for 20000 frames would print 50000 * 8 * 44100 / 20000 / 1000 = 882.
                        std::printf("%-10s %5x/%u arch %3d: %6.1f kbit/s, SNR %5.1f dB\n", s.name,
                                    kind.transformation, kind.channels, arch,
                                    bytes * 8.0 * 44100 / frames / 1000, snr);
                    }
                }
    }
}

// The decoder's fast synthesis, at every level this processor has, gives
// the bytes of its plain steps: attacks (so divisions change between
// blocks), tones and loud noise, every kind, architecture and a few degrees.
TEST(TUKCodecTest, FastSynthesisGivesThePlainBytes) {
    ProcessorType type(kSse);
    // The modulo restarts the attack every 9000 frames, so within 20000 frames it sets in at 5000
    // and again at 14000, in different records.
    const Signal mixed = [](uint32_t c, uint32_t i) {
        return Tone()(c, i) + Attack()(c, i % 9000) + 0.5 * FullScale()(c, i);
    };
    struct Kind {
        uint32_t transformation, channels, degree;
    };
    const Kind kinds[] = {{kSeparate, 1, 11}, {kSeparate, 2, 9}, {kJoint, 1, 12},
                          {kJoint, 2, 11}, {kJoint, 2, 9}, {kJoint, 2, 12}};
    const uint32_t frames = 20000;
    for (const Kind& kind : kinds)
        for (int32_t arch : {kOZAGammaCode, kOZAHuffmanCode, kOZAArithmeticCode}) {
            SCOPED_TRACE(testing::Message() << "kind " << kind.transformation << "/"
                                            << kind.channels << " degree " << kind.degree
                                            << " arch " << arch);
            const OZASoundInfo info =
                tuk_test::MakeInfo(kind.transformation, arch, kind.channels, 16, kind.degree);
            const auto pcm = Make(kind.channels, frames, mixed);
            // Encoded once, outside the loop over levels, so that the plain and the fast decoders
            // get the same records and a difference can only come from decoding.
            const auto records = tuk_test::EncodeRecords(info, pcm.data(), frames, 8192, 2);
            Bytes plain;
            // SetCap returns the cap it replaces, which is put back after the last level.
            const uint32_t previous = tuk_kernels::SetCap(tuk_kernels::kPlain);
            // Without this check a cap that did not take effect would compare the fast path with
            // itself and pass.
            ASSERT_EQ(tuk_kernels::Level(), tuk_kernels::kPlain);
            ASSERT_EQ(tuk_test::DecodeRecords(info, records, &plain), 0u);
            for (uint32_t level : {tuk_kernels::kSse2, tuk_kernels::kAvx2}) {
                tuk_kernels::SetCap(level);
                Bytes fast;
                ASSERT_EQ(tuk_test::DecodeRecords(info, records, &fast), 0u);
                // The message prints Level(), the level in force, because a cap can ask for more
                // than the processor has. EXPECT_TRUE keeps a failure from dumping up to 80000
                // bytes of output.
                EXPECT_TRUE(fast == plain) << "level " << tuk_kernels::Level();
            }
            tuk_kernels::SetCap(previous);
        }
}

TEST(TUKCodecTest, SilenceDecodesToExactZeros) {
    for (uint32_t transformation : {kSeparate, kJoint})
        for (int32_t arch : {kOZAHuffmanCode, kOZAArithmeticCode}) {
            const OZASoundInfo info = tuk_test::MakeInfo(transformation, arch, 2, 16, 8);
            const auto pcm = Make(2, 3000, Silence());
            const auto records = tuk_test::EncodeRecords(info, pcm.data(), 3000, 1000);
            Bytes out;
            ASSERT_EQ(tuk_test::DecodeRecords(info, records, &out), 0u);
            // Exact equality, not a ratio: a single sample of 1 or -1 from rounding would fail.
            EXPECT_EQ(tuk_test::PcmSamples(out), pcm);
            // Every block of silence takes code 2, so the record opens with
            // the marker bit and then 10 (stereo: twice for channels coded
            // separately, once for joint coding).
            BitReader bits(records[0].data);
            // The marker has to be read first, because the division code starts at the record's
            // second bit.
            EXPECT_EQ(bits.Bits(1), 0u);
            EXPECT_EQ(bits.Bits(2), 2u);
        }
}

TEST(TUKCodecTest, EmptyAndPartialRecords) {
    const OZASoundInfo info = tuk_test::MakeInfo(kSeparate, kOZAHuffmanCode, 2, 16, 9);
    // S = 0: the markers and the seek point only.
    const auto empty = tuk_test::EncodeRecords(info, nullptr, 0, 0);
    // No frames still make one record, with a sample count of zero, so a reader finds a record
    // even in an empty stream.
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(empty[0].head.samples, 0u);
    Bytes out;
    EXPECT_EQ(tuk_test::DecodeRecords(info, empty, &out), 0u);
    EXPECT_TRUE(out.empty());
    // S not a multiple of N: exactly S frames come back.
    const auto pcm = Make(2, 700, Tone());
    // At degree 9 a block is 512 frames, so 700 frames fill one block and 188 frames of a second.
    // The decoder has to drop the rest of that block.
    const auto records = tuk_test::EncodeRecords(info, pcm.data(), 700, 700);
    TUKDecoder decoder;
    ASSERT_EQ(decoder.Initialize(info), 0);
    OZAVEDecodeContext context(0x1000);
    // 700 frames of 16-bit stereo take 2800 bytes, and the 16 after them are a guard. DecodeOne is
    // no use here because it sizes its buffer to fit exactly.
    std::vector<uint8_t> guarded(700 * 4 + 16, 0xEE);
    EMemoryFile file;
    file.Attach(records[0].data.data(), static_cast<uint32_t>(records[0].data.size()));
    context.AttachInputFile(&file);
    ASSERT_EQ(decoder.DecodeSound(context, records[0].head, guarded.data()), 0);
    for (size_t i = 700 * 4; i < guarded.size(); i++) EXPECT_EQ(guarded[i], 0xEE) << i;
    // Drops the guard bytes so that the decoded samples match pcm in number.
    guarded.resize(700 * 4);
    EXPECT_GE(tuk_test::Snr(pcm, tuk_test::PcmSamples(guarded)), 25);
}

TEST(TUKCodecTest, DivisionFollowsAttacks) {
    const uint32_t n = 2048;
    const OZASoundInfo info = tuk_test::MakeInfo(kSeparate, kOZAHuffmanCode, 1);
    auto steady = Make(1, n, WhiteNoise());
    auto attack = steady;
    // The noise stays within 6000, so five times as much is at most 30000 and still fits in
    // int16_t. Only the last 64 of 2048 samples get louder, which puts the jump at the very end of
    // the block.
    for (uint32_t i = n - 64; i < n; i++) attack[i] = static_cast<int16_t>(attack[i] * 5);
    TUKEncoder encoder;
    ASSERT_EQ(encoder.Initialize(info), 0);
    std::vector<float> row(n);
    for (uint32_t i = 0; i < n; i++) row[i] = steady[i];
    EXPECT_EQ(encoder.ChooseDivision(row.data()), 0u);
    for (uint32_t i = 0; i < n; i++) row[i] = attack[i];
    // Code c splits a block into 1 << c transforms, so 2 asks for four of 512 samples where the
    // steady block keeps one of 2048.
    EXPECT_EQ(encoder.ChooseDivision(row.data()), 2u);
    // And so the records say, in the two bits after the marker.
    for (const auto& [pcm, code] : {std::pair{steady, 0u}, std::pair{attack, 2u}}) {
        // One record of one block, so the first division code in the record is the one
        // ChooseDivision gave for the same samples.
        const auto records = tuk_test::EncodeRecords(info, pcm.data(), n, n);
        BitReader bits(records[0].data);
        EXPECT_EQ(bits.Bits(1), 0u);
        EXPECT_EQ(bits.Bits(2), code);
        Bytes out;
        ASSERT_EQ(tuk_test::DecodeRecords(info, records, &out), 0u);
        EXPECT_GE(tuk_test::Snr(pcm, tuk_test::PcmSamples(out)), 6);
    }
}

// Turning two equal channels by pi / 4 leaves one of them zero, as a * 0.7071 - a * 0.7071 = 0, so
// this is the angle the encoder should find. Angles are written as two-bit steps of pi / 8, which
// makes it a 2.
TEST(TUKCodecTest, IdenticalChannelsRotateByAQuarter) {
    const uint32_t n = 2048;
    const OZASoundInfo info = tuk_test::MakeInfo(kJoint, kOZAHuffmanCode, 2);
    // The lambda ignores its channel and always asks for channel 0, since Tone shifts the phase
    // from one channel to the next.
    const auto pcm = Make(2, 2 * n, [](uint32_t, uint32_t i) { return Tone()(0, i); });
    const auto records = tuk_test::EncodeRecords(info, pcm.data(), 2 * n, 2 * n);
    BitReader bits(records[0].data);
    EXPECT_EQ(bits.Bits(1), 0u);
    EXPECT_EQ(bits.Bits(2), 0u);  // block 0: code 0
    EXPECT_EQ(bits.Bits(2), 2u);  // opening half-block: odd angle pi / 4
    // Steps over the 48 bits of weights and scales between the angle and the next division code,
    // the same width HandRecord::Pair writes.
    bits.Bits(32);
    bits.Bits(16);
    EXPECT_EQ(bits.Bits(2), 0u);   // block 1: code 0, the same run
    // Two two-bit angles read at once: 10 is binary 1010, so both are 2.
    EXPECT_EQ(bits.Bits(4), 10u);  // even and odd angles pi / 4
    Bytes out;
    ASSERT_EQ(tuk_test::DecodeRecords(info, records, &out), 0u);
    EXPECT_GE(tuk_test::Snr(pcm, tuk_test::PcmSamples(out)), 30);
}

TEST(TUKCodecTest, DecodingFromASeekPointGivesTheSamePcm) {
    for (int32_t arch : {kOZAGammaCode, kOZAHuffmanCode, kOZAArithmeticCode})
        for (uint32_t transformation : {kSeparate, kJoint, 0x03020000u}) {
            SCOPED_TRACE(testing::Message() << transformation << " arch " << arch);
            // The third transformation is run with the Huffman code alone, so seven of the nine
            // combinations are decoded.
            if (transformation == 0x03020000u && arch != kOZAHuffmanCode) continue;
            const OZASoundInfo info = tuk_test::MakeInfo(transformation, arch, 2, 16, 10);
            const auto pcm = Make(2, 12000, Attack());
            // Six records with a seek point at every third, so records 0 and 3 are the points. The
            // attack at frame 5000 falls in record 2, just ahead of the point at frame 6000, so
            // anything wrongly carried over or lost there would be heard.
            const auto records = tuk_test::EncodeRecords(info, pcm.data(), 12000, 2000, 3);
            ASSERT_EQ(records.size(), 6u);
            Bytes whole, tail;
            ASSERT_EQ(tuk_test::DecodeRecords(info, records, &whole), 0u);
            ASSERT_EQ(tuk_test::DecodeRecords(info, records, &tail, 3), 0u);
            // Starting at record 3 leaves out 3 * 2000 frames, exactly half of the stream.
            ASSERT_EQ(tail.size(), whole.size() / 2);
            EXPECT_TRUE(std::equal(tail.begin(), tail.end(), whole.begin() + whole.size() / 2));
            // A record after the seek point cannot start a decoder.
            Bytes refused;
            EXPECT_EQ(tuk_test::DecodeRecords(info, records, &refused, 4), 1u);
        }
}

// Hand-built lossy records with every weight word and scale all ones and
// zero coefficients, so that a field read out of place lands on a one
// where a marker bit is due.
struct HandRecord {
    CollectingContext context;
    // EXPECT is used because ASSERT returns from the function without a value, which a constructor
    // does not allow.
    explicit HandRecord() { EXPECT_EQ(context.PrepareToEncodeHuffmanCode(1), 0); }
    // A failed ASSERT returns from this method only, so the test carries on and reports its later
    // failures too.
    void Bits(uint32_t v, uint32_t n) { ASSERT_EQ(context.OutNBits(v, n), 0); }
    // The weights and scales of one transform or half-block, 48 bits of ones.
    void Pair() {
        Bits(0xFFFFFFFFu, 32);
        Bits(0xFFFF, 16);
    }
    // Writes the closing marker bit and the coefficients, then flushes. Call it once, after the
    // last field. The count covers the whole record, with the blocks of both channels added up.
    Bytes Finish(uint32_t coefficients) {
        Bits(0, 1);
        // A coefficient takes two bytes, a high and a low one, so 512 coefficients are coded as
        // 1024 zeros.
        const Bytes zeros(2 * coefficients, 0);
        EXPECT_EQ(context.EncodeSymbolBytes(zeros.data(), 2 * coefficients), 2 * coefficients);
        EXPECT_EQ(context.Flushout(), 0);
        return context.output;
    }
};

// Follows the joint layout through two changes of division. A block with the same code as the one
// before writes a four-bit pair of angles and one weight pair for each transform. A change of code
// writes two half-blocks instead, one closing the old run and one opening the new, each with a
// single two-bit angle.
TEST(TUKCodecTest, JointFieldOrderOfFourBlocks) {
    // Codes 0, 0, 2, 0 at degree 8.
    const uint32_t n = 256;
    HandRecord r;
    r.Bits(0, 1);
    r.Bits(0, 2), r.Bits(3, 2), r.Pair();                      // code 0, opening
    r.Bits(0, 2), r.Bits(15, 4), r.Pair();                     // code 0, same run
    r.Bits(2, 2), r.Bits(3, 2), r.Pair(), r.Bits(3, 2), r.Pair();  // close, open
    // Code 2 makes four transforms. The opening half-block above stands for the first, which
    // leaves three with both angles.
    for (int i = 0; i < 3; i++) r.Bits(15, 4), r.Pair();
    r.Bits(0, 2), r.Bits(3, 2), r.Pair(), r.Bits(3, 2), r.Pair();  // close, open
    r.Bits(3, 2), r.Pair();                                    // closing the last run
    // Two channels of four blocks of 256 make 2048 coefficients.
    const Bytes data = r.Finish(2 * 4 * n);
    TUKDecoder decoder;
    ASSERT_EQ(decoder.Initialize(tuk_test::MakeInfo(kJoint, kOZAHuffmanCode, 2, 16, 8)), 0);
    OZAVEDecodeContext context(0x1000);
    Bytes out;
    ASSERT_EQ(DecodeOne(decoder, context, {OZASoundStreamHead::kSeekPoint, 4 * n}, data, &out), 0);
    // Zero coefficients give zero samples whatever the weights say, and the 0xEE fill in DecodeOne
    // makes sure that the zeros were really written.
    EXPECT_EQ(out, Bytes(out.size(), 0));
}

TEST(TUKCodecTest, RefusedRecords) {
    struct Case {
        const char* name;
        // The transform length is (1 << degree) >> code. Degree 8 with code 3 gives 256 / 8 = 32,
        // which is refused, and degree 9 gives 64, which joint coding accepts. Separate coding
        // refuses code 3 at degree 11 too, where the length would be 256.
        uint32_t transformation, degree, code;
        AxoError expected;
    };
    // One block with the given division code, then closing pairs.
    const Case cases[] = {
        {"code 3 coded separately", kSeparate, 11, 3, 1},
        {"transform of 32 (separate)", kSeparate, 8, 3, 1},
        {"transform of 32 (joint)", kJoint, 8, 3, 1},
        {"transform of 32 at degree 9 is 64 (joint)", kJoint, 9, 3, 0},
        {"code 1 coded separately", kSeparate, 9, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t n = 1u << c.degree;
        const bool joint = c.transformation == kJoint;
        HandRecord r;
        r.Bits(0, 1);
        // Separate coding writes a division code and weights for one channel and then for the
        // other, while joint coding writes one set for both.
        for (uint32_t ch = 0; ch < (joint ? 1u : 2u); ch++) {
            r.Bits(c.code, 2);
            for (uint32_t i = 0; i < (1u << c.code); i++) {
                // The first transform opens the run and has one angle in two bits. Later ones have
                // two angles in four bits.
                if (joint) r.Bits(i == 0 ? 3 : 15, i == 0 ? 2 : 4);
                r.Pair();
            }
        }
        // The closing half-blocks come after the blocks of both channels, not after each channel's
        // own.
        for (uint32_t ch = 0; ch < (joint ? 1u : 2u); ch++) {
            if (joint) r.Bits(3, 2);
            r.Pair();
        }
        const Bytes data = r.Finish(2 * n);
        TUKDecoder decoder;
        ASSERT_EQ(decoder.Initialize(
                      tuk_test::MakeInfo(c.transformation, kOZAHuffmanCode, 2, 16, c.degree)),
                  0);
        OZAVEDecodeContext context(0x1000);
        Bytes out;
        EXPECT_EQ(DecodeOne(decoder, context, {OZASoundStreamHead::kSeekPoint, n}, data, &out),
                  c.expected);
        // Only an accepted record is held to its output, as a refused one promises nothing about
        // the buffer.
        if (c.expected == 0) {
            EXPECT_EQ(out, Bytes(out.size(), 0));
        }
    }
}

TEST(TUKCodecTest, BadHeadsAndMarkers) {
    const OZASoundInfo info = tuk_test::MakeInfo(kSeparate, kOZAArithmeticCode, 1, 16, 8);
    TUKDecoder decoder;
    ASSERT_EQ(decoder.Initialize(info), 0);
    OZAVEDecodeContext context(0x1000);
    Bytes out;
    // A record claiming more samples than the bound is refused before
    // anything is sized.
    OZASoundStreamHead huge = {OZASoundStreamHead::kSeekPoint, 0xFFFFFFFFu};
    const Bytes some(64, 0);
    // Called directly, because DecodeOne would first size its own buffer from the head: 0xFFFFFFFF
    // samples of two bytes, about 8.6 GB.
    EXPECT_EQ(decoder.DecodeSound(context, huge, nullptr), 1);
    // A set leading marker bit.
    HandRecord r;
    r.Bits(1, 1);
    // With no samples and no coefficients the record is otherwise well formed, so the first bit is
    // the only reason to refuse it.
    const Bytes marked = r.Finish(0);
    EXPECT_EQ(DecodeOne(decoder, context, {OZASoundStreamHead::kSeekPoint, 0}, marked, &out), 1);
    // Input that ends early.
    const auto pcm = Make(1, 1000, Tone());
    auto records = tuk_test::EncodeRecords(info, pcm.data(), 1000, 1000);
    // The head still claims 1000 samples, so the decoder runs out of input on the way and has to
    // report it.
    records[0].data.resize(records[0].data.size() / 2);
    EXPECT_EQ(DecodeOne(decoder, context, records[0].head, records[0].data, &out), 1);
    // Kinds outside the table.
    OZASoundInfo bad = info;
    bad.subbandDegree = 13;
    EXPECT_EQ(decoder.Initialize(bad), 1);
    EXPECT_EQ(DecodeOne(decoder, context, records[0].head, records[0].data, &out), 1);
    bad = tuk_test::LosslessInfo(2, 16);
    // The lossless kind does not go with the arithmetic code, and the decoder and the encoder must
    // both say so.
    bad.architecture = kOZAArithmeticCode;
    EXPECT_EQ(decoder.Initialize(bad), 1);
    TUKEncoder encoder;
    EXPECT_EQ(encoder.Initialize(bad), 1);
}

}  // namespace

namespace {

TEST(TUKCodecTest, TheOZAWriterMakesTUKEncoders) {
    OZAAnimationWriter writer;
    TUKEncoder* encoder = writer.CreateSoundEncoder();
    // ASSERT, because the lines below dereference the pointer.
    ASSERT_NE(encoder, nullptr);
    EXPECT_STREQ(encoder->GetClassName(), "TUKEncoder");
    // EXPECT here and above, so that a failure still reaches the delete: the encoder belongs to
    // the caller.
    EXPECT_EQ(encoder->Initialize(tuk_test::MakeInfo(kJoint, kOZAArithmeticCode, 2)), 0);
    delete encoder;
}

}  // namespace
