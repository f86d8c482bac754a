/*
 * Turns one coded record at a time into interleaved PCM, either by summing byte-plane differences
 * (lossless) or by rebuilding samples from a lapped transform (lossy). Initialize has to succeed
 * first; DecodeSound then checks the record and picks the path from the stream's info. The lossy
 * path runs in strict stages: side information fills the codes, pairs and rotations, the
 * coefficients are unpacked next, and the synthesis walks these arrays with cursors in the order
 * they were written. Seek-point state and work buffers stay in the object between records, so
 * records of different streams must not be mixed in one decoder.
 */
#include "media/audio/TUKDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "media/audio/TUKKernels.h"
#include "media/audio/TUKTransforms.h"
#include "media/coder/OZAVEDecodeContext.h"
#include "media/image/CosineTransforms.h"
#include "media/image/FloatKernels.h"

using tuk::kMaxRecordSamples;

namespace {

// Joins a high and a low plane byte into a signed word. The high byte is stored inverted when the
// low byte has its top bit set, so small negative values keep a zero high byte: high 0x00 with low
// 0xFF gives 0xFFFF, which is -1, while high 0xFF with low 0x80 gives 0x0080, which is 128.
int16_t PlaneWord(uint8_t high, uint8_t low) {
    const uint8_t h = high ^ ((low & 0x80) ? 0xFF : 0x00);
    return static_cast<int16_t>(static_cast<uint16_t>(low | (h << 8)));
}

}  // namespace

TUKDecoder::~TUKDecoder() {
    Delete();
}

void TUKDecoder::Delete() {
    bytes_.Free();
    coefficients_.Free();
    codes_.Free();
    rotations_.Free();
    pairs_.Free();
    assembly_.Free();
    x_.Free();
    transformed_.Free();
    y_.Free();
    curve_.Free();
    overlap_.Free();
    inverse_.Free();
    planeWords_.Free();
    work_.Free();
    t_.Free();
    initialized_ = false;
    // Clearing this makes a decoder that is initialised again wait for a new seek point before it
    // accepts other records.
    seenSeekPoint_ = false;
}

AxoError TUKDecoder::Initialize(const OZASoundInfo& info) {
    // Old buffers and flags go first, so a refusal below leaves the decoder uninitialised even if
    // it worked before.
    Delete();
    info_ = info;
    if (!tuk::IsSupported(info)) return 1;
    if (tuk::IsLossy(info)) {
        // n is the longest transform, one whole block of a channel. Vectors sized c * n hold the
        // channels one after another, n entries apart; those sized n serve one channel at a time.
        const uint32_t n = 1u << info.subbandDegree, c = info.channels;
        // The heap is checked here, unlike the format's original decoder:
        // a failure refuses the stream.
        if (!assembly_.Reserve(n) || !x_.Reserve(size_t{c} * n) ||
            !transformed_.Reserve(size_t{c} * n) || !y_.Reserve(n) || !curve_.Reserve(n) ||
            !overlap_.Reserve(size_t{c} * n) || !inverse_.Reserve(n) ||
            !work_.Reserve(size_t{c} * n) ||
            !t_.tables.Get(info.subbandDegree)) {
            Delete();
            return 1;
        }
        std::memset(overlap_.get(), 0, sizeof(float) * c * n);
        SetLength(0);
    }
    initialized_ = true;
    return 0;
}

AxoError TUKDecoder::DecodeSound(OZAVEDecodeContext& context, const OZASoundStreamHead& head,
                                 void* output) {
    if (!initialized_) return 1;
    context.FlushBuffer();
    // Only a seek point rebuilds the entropy models: a record after one
    // cannot be decoded before the decoder has met one.
    if (!(head.flags & OZASoundStreamHead::kSeekPoint) && !seenSeekPoint_) return 1;
    // The bound comes before any size is worked out.
    if (head.samples > kMaxRecordSamples) return 1;
    const bool seekPoint = (head.flags & OZASoundStreamHead::kSeekPoint) != 0;
    // Lossless streams choose by sample width, and any width other than 8 takes the 16-bit path.
    // Lossy output is written as 16-bit samples.
    if (!tuk::IsLossy(info_)) {
        if (info_.bitsPerSample == 8)
            return DecodeLossless8(context, seekPoint, head.samples, static_cast<uint8_t*>(output));
        return DecodeLossless16(context, seekPoint, head.samples, static_cast<int16_t*>(output));
    }
    return DecodeLossy(context, seekPoint, head.samples, static_cast<int16_t*>(output));
}

// Readies the entropy decoder for one record. A seek point prepares the models from scratch;
// otherwise the arithmetic coder is reset for the new record, while the Huffman decoder is left
// untouched and carries on from the previous record. This must run before the first symbol is
// read.
void TUKDecoder::PrepareEntropy(OZAVEDecodeContext& context, bool seekPoint) {
    if (seekPoint) {
        if (info_.architecture == kOZAArithmeticCode)
            context.PrepareToDecodeArithmeticCode();
        else
            context.PrepareToDecodeHuffmanCode(1);
        // The flag is set here and not in DecodeSound, so a seek point refused earlier, say for
        // bad side information, does not by itself admit the records after it.
        seenSeekPoint_ = true;
    } else if (info_.architecture == kOZAArithmeticCode) {
        context.ResetArithmeticCode();
    }
}

AxoError TUKDecoder::DecodeLossless8(OZAVEDecodeContext& context, bool seekPoint,
                                     uint32_t samples, uint8_t* output) {
    const uint32_t c = info_.channels;
    const uint32_t count = c * samples;
    if (!bytes_.Reserve(count)) return 1;
    PrepareEntropy(context, seekPoint);
    if (context.DecodeSymbolBytes(bytes_.get(), count) < count) return 1;
    // The channels' planes follow one another: for stereo with 3 samples, bytes 0 to 2 belong to
    // channel 0 and bytes 3 to 5 to channel 1. The output index interleaves them.
    for (uint32_t ch = 0; ch < c; ch++) {
        const uint8_t* plane = bytes_.get() + size_t{ch} * samples;
        // The running sum restarts at zero for each channel and record, and wraps modulo 256 on
        // purpose: differences 5, 255, 2 give samples 5, 4, 6.
        uint8_t sum = 0;
        for (uint32_t i = 0; i < samples; i++) {
            sum = static_cast<uint8_t>(sum + plane[i]);
            output[size_t{i} * c + ch] = sum;
        }
    }
    return 0;
}

AxoError TUKDecoder::DecodeLossless16(OZAVEDecodeContext& context, bool seekPoint,
                                      uint32_t samples, int16_t* output) {
    const uint32_t c = info_.channels;
    const uint32_t count = 2 * c * samples;
    if (!bytes_.Reserve(count)) return 1;
    PrepareEntropy(context, seekPoint);
    if (context.DecodeSymbolBytes(bytes_.get(), count) < count) return 1;
    for (uint32_t ch = 0; ch < c; ch++) {
        // Each channel has its full high plane followed by its full low plane, so a channel spans
        // 2 * samples bytes.
        const uint8_t* high = bytes_.get() + size_t{ch} * 2 * samples;
        const uint8_t* low = high + samples;
        // The words are second-order differences, so two running sums are needed: words 3, 1, -2
        // give d1 of 3, 4, 2 and samples 3, 7, 9. Unsigned 16-bit arithmetic makes the wraparound
        // well defined.
        uint16_t d1 = 0, sample = 0;
        for (uint32_t i = 0; i < samples; i++) {
            d1 = static_cast<uint16_t>(d1 + static_cast<uint16_t>(PlaneWord(high[i], low[i])));
            sample = static_cast<uint16_t>(sample + d1);
            output[size_t{i} * c + ch] = static_cast<int16_t>(sample);
        }
    }
    return 0;
}

// Sizes the buffers from the sample count, reads the side information between two marker bits,
// then unpacks the coefficients and synthesises. Synthesis has no failure exit, so whatever can
// refuse the record has to be checked before it starts.
AxoError TUKDecoder::DecodeLossy(OZAVEDecodeContext& context, bool seekPoint, uint32_t samples,
                                 int16_t* output) {
    const uint32_t c = info_.channels;
    const uint64_t n = uint64_t{1} << info_.subbandDegree;
    // Rounds up to whole blocks, using that n is a power of two: 2500 samples with n = 1024 give
    // 3072 padded samples and 3 blocks. Zero samples give zero blocks, and both side readers and
    // synthesis loops then do nothing.
    const uint64_t padded = (samples + n - 1) & ~(n - 1);
    const uint32_t blocks = static_cast<uint32_t>(padded / n);
    const bool joint = tuk::IsJoint(info_);
    const uint64_t coefficients = c * padded;
    // Side information: a closing pair and up to 4 sub-block pairs per block
    // and channel (separate), or a closing pair and up to 8 sub-blocks per
    // block (joint), and the closing pairs after the last block.
    const uint64_t pairs = joint ? 10 * uint64_t{blocks} + 1 : 5 * uint64_t{blocks} * c + c;
    // Fixed once per record, because unpacking, weights and synthesis must agree on the plain or
    // fast path; the planeWords_ reservation below depends on it too.
    level_ = tuk_kernels::Level();
    // The fast paths gather the byte planes' words in stream order first.
    const bool planes = level_ != tuk_kernels::kPlain && info_.architecture != kOZAArithmeticCode;
    if (!bytes_.Reserve(2 * coefficients) || !coefficients_.Reserve(coefficients) ||
        !codes_.Reserve(uint64_t{blocks} * c + 1) || !pairs_.Reserve(pairs) ||
        (joint && !rotations_.Reserve(pairs)) || (planes && !planeWords_.Reserve(coefficients)))
        return 1;
    // This bit and the one after the side information must both read as zero, or the record is
    // refused.
    if (context.GetABit() != 0) return 1;
    if (!(joint ? ReadJointSide(context, blocks) : ReadSeparateSide(context, blocks))) return 1;
    if (context.GetABit() != 0) return 1;
    PrepareEntropy(context, seekPoint);
    // A row is one block of one channel when coded separately, and one block of both channels when
    // coded jointly.
    if (!ReadCoefficients(context, coefficients,
                          static_cast<uint32_t>(joint ? 2 * n : n)))
        return 1;
    // The buffers may have moved in Reserve, so the cursors are set anew for each record.
    coefficientCursor_ = coefficients_.get();
    pairCursor_ = pairs_.get();
    rotationCursor_ = rotations_.get();
    if (joint)
        SynthesiseJoint(blocks, samples, output);
    else
        SynthesiseSeparate(blocks, samples, output);
    return 0;
}

// Tells whether a block may be cut into 1 << code transforms, each of degree subbandDegree - code:
// degree 10 with code 2 means four transforms of 256. The first test also keeps the unsigned
// subtraction from wrapping. Asking for the tables here lets a failure stop the record before
// synthesis selects that length.
bool TUKDecoder::CheckCode(uint32_t code, bool joint) {
    // Transforms shorter than 64 have no band table; code 3 coded
    // separately would need more side information than a block holds.
    if (info_.subbandDegree < code + tuk::kMinTransformDegree) return false;
    if (code == 3 && !joint) return false;
    return t_.tables.Get(info_.subbandDegree - code) != nullptr;
}

// Reads the 32-bit weight word and then the 16-bit scale. They are separate statements because the
// order of the two reads is the stream's order.
TUKDecoder::Pair TUKDecoder::ReadPair(OZAVEDecodeContext& context) {
    Pair pair;
    pair.w = context.GetNBits(32);
    pair.e = context.GetNBits(16);
    return pair;
}

// Stores the pairs in the exact order SynthesiseSeparate consumes them. A block whose code differs
// from the channel's last one first supplies the closing pair of the old run, then its own 1 << k
// pairs. Mono codes 0, 0, 1 thus read 1, 1 and 1 + 2 pairs, plus one final closing pair, 6 in
// total.
bool TUKDecoder::ReadSeparateSide(OZAVEDecodeContext& context, uint32_t blocks) {
    const uint32_t c = info_.channels;
    // -1 matches no code, so the first block opens a run in each channel; the b > 0 test keeps it
    // from reading a closing pair for a run that does not exist.
    int32_t previous[2] = {-1, -1};
    Pair* pair = pairs_.get();
    for (uint32_t b = 0; b < blocks; b++)
        for (uint32_t ch = 0; ch < c; ch++) {
            const uint32_t k = context.GetNBits(2);
            if (!CheckCode(k, false)) return false;
            codes_[size_t{b} * c + ch] = static_cast<uint8_t>(k);
            if (static_cast<int32_t>(k) != previous[ch] && b > 0) *pair++ = ReadPair(context);
            for (uint32_t i = 0; i < (1u << k); i++) *pair++ = ReadPair(context);
            previous[ch] = static_cast<int32_t>(k);
        }
    if (blocks > 0)
        for (uint32_t ch = 0; ch < c; ch++) *pair++ = ReadPair(context);
    return true;
}

// Like the separate form, but the two channels share one code and one pair per transform, and a
// rotation code precedes each pair. Opening and closing transforms carry a single 2-bit angle
// code; the others carry 4 bits, the upper two for even entries and the lower two for odd ones.
bool TUKDecoder::ReadJointSide(OZAVEDecodeContext& context, uint32_t blocks) {
    int32_t previous = -1;
    Pair* pair = pairs_.get();
    uint8_t* rotation = rotations_.get();
    for (uint32_t b = 0; b < blocks; b++) {
        const uint32_t k = context.GetNBits(2);
        if (!CheckCode(k, true)) return false;
        codes_[b] = static_cast<uint8_t>(k);
        // The first transform of a run is its opening one, which is why only i == 0 of a new run
        // reads the short rotation code.
        const bool newRun = static_cast<int32_t>(k) != previous;
        if (newRun && b > 0) {
            *rotation++ = static_cast<uint8_t>(context.GetNBits(2));
            *pair++ = ReadPair(context);
        }
        for (uint32_t i = 0; i < (1u << k); i++) {
            *rotation++ = static_cast<uint8_t>(context.GetNBits(newRun && i == 0 ? 2 : 4));
            *pair++ = ReadPair(context);
        }
        previous = static_cast<int32_t>(k);
    }
    if (blocks > 0) {
        *rotation++ = static_cast<uint8_t>(context.GetNBits(2));
        *pair++ = ReadPair(context);
    }
    return true;
}

// Fills coefficients_ row by row. Arithmetic-coded words already arrive in that order and are only
// widened; Huffman-coded data arrives as a high plane and a low plane whose words run column by
// column, so it is joined and transposed as well.
bool TUKDecoder::ReadCoefficients(OZAVEDecodeContext& context, uint64_t count,
                                  uint32_t rowLength) {
    const uint32_t total = static_cast<uint32_t>(count);
    int32_t* out = coefficients_.get();
    if (info_.architecture == kOZAArithmeticCode) {
        // The byte buffer doubles as the word buffer; it was reserved with two bytes per
        // coefficient, so total words fit exactly.
        int16_t* words = reinterpret_cast<int16_t*>(bytes_.get());
        if (context.DecodeArithmeticCodeWords(words, total) < total) return false;
        if (level_ != tuk_kernels::kPlain) {
            tuk_kernels::WidenWords(out, words, total, level_);
            return true;
        }
        for (uint32_t i = 0; i < total; i++) out[i] = words[i];
        return true;
    }
    uint8_t* bytes = bytes_.get();
    if (context.DecodeSymbolBytes(bytes, 2 * total) < 2 * total) return false;
    const uint8_t* high = bytes;
    const uint8_t* low = bytes + total;
    const uint32_t rows = rowLength ? total / rowLength : 0;
    // Four rows have a kernel that joins and transposes in one pass; it is used only when the row
    // length is a multiple of 4.
    if (level_ != tuk_kernels::kPlain && rows == 4 && rowLength % 4 == 0) {
        tuk_kernels::PlaneWordsOfFourRows(out, high, low, rowLength, level_);
        return true;
    }
    if (level_ != tuk_kernels::kPlain) {
        // The words in stream order (column by column), then each row
        // gathered from them.
        int32_t* words = planeWords_.get();
        tuk_kernels::PlaneWords(words, high, low, size_t{rows} * rowLength, level_);
        for (uint32_t row = 0; row < rows; row++) {
            int32_t* to = out + size_t{row} * rowLength;
            const int32_t* from = words + row;
            // Column c of a row sits at c * rows + row in stream order: with 3 rows, row 1 and
            // column 2 come from word 7.
            for (uint32_t column = 0; column < rowLength; column++) to[column] = from[size_t{column} * rows];
        }
        return true;
    }
    // t follows the stream while the output index jumps between rows: with 2 rows of 4, words 0 to
    // 3 land at positions 0, 4, 1 and 5.
    uint32_t t = 0;
    for (uint32_t column = 0; column < rowLength && rows; column++)
        for (uint32_t row = 0; row < rows; row++, t++)
            out[size_t{row} * rowLength + column] = PlaneWord(high[t], low[t]);
    return true;
}

// Selects the transform length that t_ describes. The scaling, tail and output methods take n,
// degree and tables from t_, so this has to be called before them whenever the code changes.
void TUKDecoder::SetLength(uint32_t code) {
    t_.Set(info_.subbandDegree - code);
}

// Builds the divisor curve of one transform from the pair. The low 30 bits of w are six 5-bit
// fields q, each giving a weight of 2^(-(q - 15) / 2): 15 gives 1, 17 gives 0.5 and 13 gives 2.
// The seventh weight is fixed at 1.
void TUKDecoder::Weights(const Pair& pair) {
    const uint32_t n = t_.n;
    double r[7];
    for (int k = 0; k < 6; k++) {
        const int32_t q = static_cast<int32_t>((pair.w >> (5 * k)) & 31);
        r[k] = std::pow(2.0, -(q - 15) / 2.0);
    }
    r[6] = 1;
    float* v = curve_.get();
    if (level_ == tuk_kernels::kPlain)
        tuk::BuildWeightCurve(v, r, t_.bands, n);
    else
        tuk_kernels::WeightCurve(v, r, t_.bands.mid, n, level_);
    // The top two bits select a factor of 1, 1.5, 2 or 2.5 for entries 15, 31, 47 and so on.
    const float chain = static_cast<float>((pair.w >> 30) + 2) * 0.5f;
    for (uint32_t i = 15; i < n; i += 16) v[i] *= chain;
    // This must follow the loop, which also touches entry n - 1. Setting the divisor to e cancels
    // the e in the base scale: with e = 100, the last entry is scaled by sqrt(2 / n) alone.
    v[n - 1] = static_cast<float>(pair.e);
}

// Computes s * e * sqrt(2 / n) / weight. With n = 128 and e = 80 the base is 10, so a coefficient
// of 3 under a weight of 2 becomes 15. The coefficient cursor is not moved here; callers do that.
void TUKDecoder::Dequantise(float* x, const int32_t* s, const Pair& pair) {
    const uint32_t n = t_.n;
    const double base = pair.e * std::sqrt(2.0 / n);
    Weights(pair);
    const float* v = curve_.get();
    for (uint32_t i = 0; i < n; i++) {
        // The division is done in float and only then widened; a double division would change the
        // low bits of the result.
        const double inverse = 1.0f / v[i];
        x[i] = static_cast<float>(inverse * s[i] * base);
    }
}

// Used for the opening and closing transforms of a run, which take n/2 coefficients each. Together
// they use up one full transform's worth, so a run of m transforms consumes exactly m * n
// coefficients.
void TUKDecoder::DequantiseHalf(float* x, const Pair& pair) {
    int32_t* a = assembly_.get();
    for (uint32_t j = 0; j < t_.n / 2; j++) {
        a[2 * j] = 0;
        a[2 * j + 1] = coefficientCursor_[j];
    }
    coefficientCursor_ += t_.n / 2;
    Dequantise(x, a, pair);
}

// Starts a run: the half-filled transform is finished in place and stays in p as the overlap for
// the next one. No samples come out of it.
void TUKDecoder::OpeningTail(float* p) {
    if (level_ != tuk_kernels::kPlain)
        tuk_kernels::InverseOddRotations(p, t_.rotation, t_.degree, level_);
    else
        InverseOddRotations(p, t_.rotation, t_.degree);
    // The odd entries are copied onto their even neighbours before the butterflies; ClosingTail
    // does the same with the sign reversed.
    for (uint32_t j = 0; j < t_.n; j += 2) p[j] = p[j + 1];
    HalfButterflyPairs(p, t_.degree);
}

// Finishes an inner transform: x is rotated back, merged with the overlap p into a block of
// output, and then becomes the overlap itself.
void TUKDecoder::FullTail(float* x, float* p, int16_t* out, uint32_t stride, uint32_t count) {
    float* y = y_.get();
    InverseOddRotations(x, t_.rotation, t_.degree);
    HalfButterflyPairs(x, t_.degree);
    LappedMerge(y, p, x, t_.degree);
    // x must be saved as the new overlap before it is overwritten. The merged block then leaves
    // y_, because Output hands y_ to FastIDCT.
    std::memcpy(p, x, sizeof(float) * t_.n);
    std::memcpy(x, y, sizeof(float) * t_.n);
    Output(x, out, stride, count);
}

// Ends a run by merging the negated mirror of the last half transform with the overlap. p is not
// refreshed, since the next opening transform overwrites it.
void TUKDecoder::ClosingTail(float* x, float* p, int16_t* out, uint32_t stride, uint32_t count) {
    float* y = y_.get();
    InverseOddRotations(x, t_.rotation, t_.degree);
    for (uint32_t j = 0; j < t_.n; j += 2) x[j] = -x[j + 1];
    HalfButterflyPairs(x, t_.degree);
    LappedMerge(y, p, x, t_.degree);
    std::memcpy(x, y, sizeof(float) * t_.n);
    Output(x, out, stride, count);
}

// The inverse transform covers the full length, but only count samples are written, which drops
// the padding of the last block.
void TUKDecoder::Output(const float* x, int16_t* out, uint32_t stride, uint32_t count) {
    FastIDCT(transformed_.get(), x, 1, y_.get(), t_.degree);
    if (count) FloatToInt16(out, stride, transformed_.get(), count);
}

// Leaves base_ and the reciprocals in inverse_ for the scaling calls that follow, so joint coding
// can scale both channels from a single curve. It must run again for each new pair.
void TUKDecoder::PrepareScale(const Pair& pair) {
    const uint32_t n = t_.n;
    base_ = pair.e * std::sqrt(2.0 / n);
    Weights(pair);
    const float* v = curve_.get();
    tuk_kernels::Reciprocals(inverse_.get(), v, n, level_);
}

void TUKDecoder::ScaleFull(float* x) {
    tuk_kernels::Scale(x, inverse_.get(), coefficientCursor_, base_, t_.n, level_);
    coefficientCursor_ += t_.n;
}

void TUKDecoder::ScaleHalf(float* x) {
    int32_t* a = assembly_.get();
    for (uint32_t j = 0; j < t_.n / 2; j++) {
        a[2 * j] = 0;
        a[2 * j + 1] = coefficientCursor_[j];
    }
    coefficientCursor_ += t_.n / 2;
    tuk_kernels::Scale(x, inverse_.get(), a, base_, t_.n, level_);
}

// Fast counterpart of FullTail without the output step. Callers rely on x holding the merged block
// and p the next overlap afterwards.
void TUKDecoder::Merge(float* x, float* p) {
    tuk_kernels::InverseOddRotations(x, t_.rotation, t_.degree, level_);
    tuk_kernels::HalvedMerge(x, p, t_.n, level_);
}

// Fast counterpart of ClosingTail, with output left out so that both joint channels can be closed
// before they are transformed together.
void TUKDecoder::Close(float* x, float* p) {
    float* y = y_.get();
    tuk_kernels::InverseOddRotations(x, t_.rotation, t_.degree, level_);
    for (uint32_t j = 0; j < t_.n; j += 2) x[j] = -x[j + 1];
    HalfButterflyPairs(x, t_.degree);
    LappedMerge(y, p, x, t_.degree);
    std::memcpy(x, y, sizeof(float) * t_.n);
}

void TUKDecoder::OutputFast(float* const* x, uint32_t channels, int16_t* out, uint32_t stride,
                            uint32_t count) {
    // Nothing else reads the transform of a block that writes no samples.
    if (!count) return;
    float* y = transformed_.get();
    tuk_kernels::InverseCosineInterleaved(y, x, 1, channels, work_.get(), t_.degree, level_);
    // Two channels come out of the transform already interleaved, so count * 2 values are written
    // contiguously and stride is not used. A single channel is spread out by stride.
    if (channels == 2)
        tuk_kernels::ToInt16(out, 1, y, size_t{count} * 2, level_);
    else
        tuk_kernels::ToInt16(out, stride, y, count, level_);
}

// Treats equal codes in a row as one run per channel: the opening transform writes nothing, the
// inner ones and the closing one write n samples each. With degree 10, mono codes 0, 0, 2 write
// 1024, then 1024 on closing, then 3 * 256, then 256, which makes 3072.
void TUKDecoder::SynthesiseSeparate(uint32_t blocks, uint32_t samples, int16_t* output) {
    const uint32_t c = info_.channels;
    const uint32_t big = 1u << info_.subbandDegree;
    int32_t previous[2] = {-1, -1};
    uint32_t remaining[2] = {samples, samples};
    int16_t* out[2] = {output, output + 1};
    float* x = x_.get();
    const bool fast = level_ != tuk_kernels::kPlain;
    auto closing = [&](uint32_t ch) {
        float* p = overlap_.get() + size_t{ch} * big;
        // Clamping to what remains discards padding: 2500 samples in transforms of 1024 are
        // written as 1024, 1024 and 452.
        const uint32_t count = std::min(remaining[ch], t_.n);
        const Pair& pair = *pairCursor_++;
        if (fast) {
            PrepareScale(pair);
            ScaleHalf(x);
            Close(x, p);
            OutputFast(&x, 1, out[ch], c, count);
        } else {
            DequantiseHalf(x, pair);
            ClosingTail(x, p, out[ch], c, count);
        }
        remaining[ch] -= count;
        out[ch] += size_t{count} * c;
    };
    for (uint32_t b = 0; b < blocks; b++)
        for (uint32_t ch = 0; ch < c; ch++) {
            const int32_t k = codes_[size_t{b} * c + ch];
            float* p = overlap_.get() + size_t{ch} * big;
            bool opening = false;
            if (k != previous[ch]) {
                if (b > 0) {
                    // The old run must be closed at its own length, and t_ may hold the other
                    // channel's length by now.
                    SetLength(static_cast<uint32_t>(previous[ch]));
                    closing(ch);
                }
                previous[ch] = k;
                opening = true;
            }
            SetLength(static_cast<uint32_t>(k));
            for (uint32_t i = 0; i < (1u << k); i++) {
                const Pair& pair = *pairCursor_++;
                if (opening) {
                    if (fast) {
                        PrepareScale(pair);
                        ScaleHalf(p);
                    } else {
                        DequantiseHalf(p, pair);
                    }
                    OpeningTail(p);
                    opening = false;
                } else {
                    const uint32_t count = std::min(remaining[ch], t_.n);
                    if (fast) {
                        PrepareScale(pair);
                        ScaleFull(x);
                        Merge(x, p);
                        OutputFast(&x, 1, out[ch], c, count);
                    } else {
                        Dequantise(x, coefficientCursor_, pair);
                        coefficientCursor_ += t_.n;
                        FullTail(x, p, out[ch], c, count);
                    }
                    remaining[ch] -= count;
                    out[ch] += size_t{count} * c;
                }
            }
        }
    // The last run of each channel is still open here; its closing transform supplies the final
    // samples.
    if (blocks > 0)
        for (uint32_t ch = 0; ch < c; ch++) {
            SetLength(static_cast<uint32_t>(previous[ch]));
            closing(ch);
        }
}

// Mirrors SynthesiseSeparate with one run shared by both channels. The channels are rotated
// against each other while still dequantised coefficients, before either goes through its tail.
void TUKDecoder::SynthesiseJoint(uint32_t blocks, uint32_t samples, int16_t* output) {
    const uint32_t big = 1u << info_.subbandDegree;
    float* x0 = x_.get();
    float* x1 = x0 + big;
    float* p0 = overlap_.get();
    float* p1 = p0 + big;
    float* const both[2] = {x0, x1};
    const bool fast = level_ != tuk_kernels::kPlain;
    uint32_t remaining = samples;
    int16_t* out = output;
    auto rotate = [&](float* a, float* b, uint32_t code, size_t stride, size_t count) {
        float s, co;
        tuk::RotationAngle(static_cast<int32_t>(code), &s, &co);
        RotatePairs(a, b, s, co, stride, count);
    };
    // Even entries by one angle, odd ones by another.
    auto rotateFast = [&](float* a, float* b, uint32_t even, uint32_t odd) {
        float s0, c0, s1, c1;
        tuk::RotationAngle(static_cast<int32_t>(even), &s0, &c0);
        tuk::RotationAngle(static_cast<int32_t>(odd), &s1, &c1);
        tuk_kernels::RotateAlternating(a, b, s0, c0, s1, c1, t_.n, level_);
    };
    auto closing = [&]() {
        const Pair& pair = *pairCursor_++;
        const uint32_t count = std::min(remaining, t_.n);
        if (fast) {
            PrepareScale(pair);
            ScaleHalf(x0);
            ScaleHalf(x1);
            const uint32_t r = *rotationCursor_++;
            rotateFast(x0, x1, r, r);
            Close(x0, p0);
            Close(x1, p1);
            OutputFast(both, 2, out, 2, count);
        } else {
            DequantiseHalf(x0, pair);
            DequantiseHalf(x1, pair);
            rotate(x0, x1, *rotationCursor_++, 1, t_.n);
            ClosingTail(x0, p0, out, 2, count);
            ClosingTail(x1, p1, out + 1, 2, count);
        }
        remaining -= count;
        out += size_t{count} * 2;
    };
    int32_t previous = -1;
    for (uint32_t b = 0; b < blocks; b++) {
        const int32_t k = codes_[b];
        bool opening = false;
        if (k != previous) {
            // No SetLength is needed first: t_ still has the previous block's length, since both
            // channels share it. The call therefore has to stay ahead of the SetLength below.
            if (b > 0) closing();
            previous = k;
            opening = true;
        }
        SetLength(static_cast<uint32_t>(k));
        for (uint32_t i = 0; i < (1u << k); i++) {
            const Pair& pair = *pairCursor_++;
            const uint32_t r = *rotationCursor_++;
            if (opening) {
                if (fast) {
                    PrepareScale(pair);
                    ScaleHalf(p0);
                    ScaleHalf(p1);
                    rotateFast(p0, p1, r, r);
                } else {
                    DequantiseHalf(p0, pair);
                    DequantiseHalf(p1, pair);
                    rotate(p0, p1, r, 1, t_.n);
                }
                OpeningTail(p0);
                OpeningTail(p1);
                opening = false;
            } else if (fast) {
                PrepareScale(pair);
                float s0, c0, s1, c1;
                // A rotation value of 6 (binary 0110) means angle code 1 for even entries and 2
                // for odd ones.
                tuk::RotationAngle(static_cast<int32_t>((r >> 2) & 3), &s0, &c0);
                tuk::RotationAngle(static_cast<int32_t>(r & 3), &s1, &c1);
                tuk_kernels::ScaleAndRotate(x0, x1, inverse_.get(), coefficientCursor_,
                                            coefficientCursor_ + t_.n, base_, s0, c0, s1, c1,
                                            t_.n, level_);
                // Channel 0's n coefficients are followed by channel 1's, and the kernel above
                // consumed both sets.
                coefficientCursor_ += 2 * size_t{t_.n};
                const uint32_t count = std::min(remaining, t_.n);
                Merge(x0, p0);
                Merge(x1, p1);
                OutputFast(both, 2, out, 2, count);
                remaining -= count;
                out += size_t{count} * 2;
            } else {
                Dequantise(x0, coefficientCursor_, pair);
                coefficientCursor_ += t_.n;
                Dequantise(x1, coefficientCursor_, pair);
                coefficientCursor_ += t_.n;
                // Stride 2 over n/2 pairs reaches the even entries; the next call starts one entry
                // later to reach the odd ones.
                rotate(x0, x1, (r >> 2) & 3, 2, t_.n / 2);
                rotate(x0 + 1, x1 + 1, r & 3, 2, t_.n / 2);
                const uint32_t count = std::min(remaining, t_.n);
                FullTail(x0, p0, out, 2, count);
                FullTail(x1, p1, out + 1, 2, count);
                remaining -= count;
                out += size_t{count} * 2;
            }
        }
    }
    if (blocks > 0) closing();
}
