/*
 * Codes PCM records either without loss, as sample differences, or with loss, as quantised
 * coefficients of a lapped transform. EncodeSound picks the path. On the lossy one, EncodeLossy
 * cuts the samples into rows, ChooseDivision sets each row's transform length, and Transform,
 * Quantise and Append turn the pieces into 16-bit values in stream_. Side data goes into the
 * context as the blocks are made; the values follow together at the end. The lapping starts and
 * ends within a record, so only the entropy coder's state runs on from one record to the next,
 * until a seek point prepares it anew.
 */
#include "media/audio/TUKEncoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "media/audio/TUKTransforms.h"
#include "media/coder/OZAVEEncodeContext.h"
#include "media/image/CosineTransforms.h"
#include "media/image/FloatKernels.h"

namespace {

// Rounded as the floating-point unit rounds: to nearest, ties to even.
int32_t RoundFloat(float v) {
    return static_cast<int32_t>(std::nearbyint(v));
}

// The first test is written with a negation so that NaN fails the comparison and becomes -32768
// instead of reaching the integer conversion.
int16_t Clamp16(float v) {
    if (!(v >= -32768.0f)) return -32768;
    if (v >= 32767.0f) return 32767;
    return static_cast<int16_t>(RoundFloat(v));
}

// The high byte is inverted when the low byte's top bit is set, so values from -128 to 127 give a
// high byte of 0 whatever their sign. -1 (FFFF) becomes 00 and FF; 200 (00C8) becomes FF and C8.
void SplitWord(int16_t value, uint8_t* high, uint8_t* low) {
    const uint16_t u = static_cast<uint16_t>(value);
    *low = static_cast<uint8_t>(u);
    *high = static_cast<uint8_t>((u >> 8) ^ ((u & 0x80) ? 0xFF : 0x00));
}

// The rotation code (0-3, in steps of pi / 8) that brings the points
// (a[i], b[i]), i = first, first + 2, ..., folded into the first quadrant,
// onto the first axis.
uint32_t EstimateRotation(const float* a, const float* b, uint32_t first, uint32_t n) {
    // Points are folded by quarter turns, so (3, -1) counts as (1, 3), and their sums give one
    // mean direction from 0 to pi / 2. Points along (1, 1) give pi / 4 and code 2. A full pi / 2
    // gives 4, which the mask wraps to 0; with no points, or zeros alone, the code is 0.
    double sa = 0, sb = 0;
    for (uint32_t i = first; i < n; i += 2) {
        const float x = a[i], y = b[i];
        if (x >= 0 && y >= 0) {
            sa += x;
            sb += y;
        } else if (x >= 0) {
            sa += -y;
            sb += x;
        } else if (y >= 0) {
            sa += y;
            sb += -x;
        } else {
            sa += -x;
            sb += -y;
        }
    }
    const double theta = std::atan2(sb, sa);
    return static_cast<uint32_t>(static_cast<int32_t>(std::nearbyint(theta / (tuk_transforms::kPi / 8)))) & 3;
}

}  // namespace

TUKEncoder::~TUKEncoder() {
    Delete();
}

// Clears initialized_ too, so EncodeSound fails until Initialize has succeeded again.
void TUKEncoder::Delete() {
    stream_.Free();
    bytes_.Free();
    quantised_.Free();
    rows_.Free();
    zeros_.Free();
    a_.Free();
    x_.Free();
    work_.Free();
    curve_.Free();
    overlap_.Free();
    t_.Free();
    cursor_ = 0;
    initialized_ = false;
}

// Lossless coding needs no buffers here, as EncodeLossless reserves its own for each record. The
// lossy ones are sized for the longest transform; x_ and quantised_ hold two channels side by side
// for joint coding.
AxoError TUKEncoder::Initialize(const OZASoundInfo& info) {
    Delete();
    info_ = info;
    if (!tuk::IsSupported(info)) return 1;
    if (tuk::IsLossy(info)) {
        parameters_ = TUKEncodeParameters();
        const uint32_t n = 1u << info.subbandDegree, c = info.channels;
        if (!quantised_.Reserve(2 * n) || !rows_.Reserve(size_t{c} * n) || !zeros_.Reserve(n) ||
            !a_.Reserve(n) || !x_.Reserve(2 * n) || !work_.Reserve(n) || !curve_.Reserve(n) ||
            !overlap_.Reserve(size_t{c} * n) || !t_.tables.Get(info.subbandDegree) ||
            !t_.tables.Get(info.subbandDegree - 2)) {
            Delete();
            return 1;
        }
        std::memset(overlap_.get(), 0, sizeof(float) * c * n);
        std::memset(zeros_.get(), 0, sizeof(float) * n);
        SetLength(0);
    }
    initialized_ = true;
    return 0;
}

AxoError TUKEncoder::EncodeSound(OZAVEEncodeContext& context, const OZASoundStreamHead& head,
                                 const void* input) {
    if (!initialized_ || head.samples > tuk::kMaxRecordSamples) return 1;
    const bool seekPoint = (head.flags & OZASoundStreamHead::kSeekPoint) != 0;
    if (!tuk::IsLossy(info_)) return EncodeLossless(context, seekPoint, head.samples, input);
    return EncodeLossy(context, seekPoint, head.samples, static_cast<const int16_t*>(input));
}

// Each channel gets a plane of its own: differences for 8 bits, differences of differences for 16,
// the latter split into a plane of high bytes and one of low bytes. The running values restart at
// 0 for each channel and record.
AxoError TUKEncoder::EncodeLossless(OZAVEEncodeContext& context, bool seekPoint,
                                    uint32_t samples, const void* input) {
    const uint32_t c = info_.channels;
    const bool wide = info_.bitsPerSample == 16;
    const uint32_t count = (wide ? 2 : 1) * c * samples;
    if (!bytes_.Reserve(count)) return 1;
    uint8_t* out = bytes_.get();
    for (uint32_t ch = 0; ch < c; ch++) {
        if (!wide) {
            const uint8_t* in = static_cast<const uint8_t*>(input);
            uint8_t* plane = out + size_t{ch} * samples;
            uint8_t last = 0;
            for (uint32_t i = 0; i < samples; i++) {
                const uint8_t x = in[size_t{i} * c + ch];
                // The difference wraps modulo 256: 250 followed by 5 stores 11, and 250 + 11 comes
                // back to 5.
                plane[i] = static_cast<uint8_t>(x - last);
                last = x;
            }
        } else {
            const int16_t* in = static_cast<const int16_t*>(input);
            uint8_t* high = out + size_t{ch} * 2 * samples;
            uint8_t* low = high + samples;
            uint16_t last = 0, lastD1 = 0;
            for (uint32_t i = 0; i < samples; i++) {
                const uint16_t x = static_cast<uint16_t>(in[size_t{i} * c + ch]);
                const uint16_t d1 = static_cast<uint16_t>(x - last);
                // Samples 10, 20, 31 have first differences 10, 10, 11 and store 10, 0, 1.
                // Unsigned 16-bit arithmetic wraps, so nothing is lost on large jumps.
                const uint16_t d2 = static_cast<uint16_t>(d1 - lastD1);
                last = x;
                lastD1 = d1;
                SplitWord(static_cast<int16_t>(d2), &high[i], &low[i]);
            }
        }
    }
    // Only a seek point prepares the coder; other records go on with the state left by the one
    // before.
    if (seekPoint && context.PrepareToEncodeHuffmanCode(1) != 0) return 1;
    if (context.EncodeSymbolBytes(out, count) < count) return 1;
    return context.Flushout();
}

// Code 0 is the full length and code 2 a quarter of it: a subband degree of 10 gives 1024 or 256.
void TUKEncoder::SetLength(uint32_t code) {
    t_.Set(info_.subbandDegree - code);
}

// Looks for a sudden rise in activity. Each run of 64 samples is rated by its mean step between
// neighbours (63 steps), and the row is divided once a run reaches DivisionThreshold times the
// mean of the runs before it. After ratings of 10 and 14, the third is held against 12 times the
// threshold. The test includes equality, so a row of zeros with more than one run is divided.
uint32_t TUKEncoder::ChooseDivision(const float* row) const {
    const uint32_t segments = (1u << info_.subbandDegree) / 64;
    double sum = 0;
    for (uint32_t s = 0; s < segments; s++) {
        const float* x = row + s * 64;
        double a = 0;
        for (uint32_t i = 1; i < 64; i++) a += std::fabs(static_cast<double>(x[i]) - x[i - 1]);
        a /= 63;
        if (s >= 1 && a >= parameters_.DivisionThreshold * (sum / s)) return 2;
        sum += a;
    }
    return 0;
}

// Takes one channel out of the interleaved input. The block must start within the record, or
// samples - start would wrap. With 2500 samples and rows of 1024, block 2 starts at 2048, copies
// 452 samples and pads 572 zeros.
void TUKEncoder::FillRow(float* row, const int16_t* input, uint32_t channel, uint32_t block,
                         uint32_t samples) {
    const uint32_t c = info_.channels, n = 1u << info_.subbandDegree;
    const uint64_t start = uint64_t{block} * n;
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(samples - start, n));
    for (uint32_t i = 0; i < count; i++) row[i] = input[(start + i) * c + channel];
    for (uint32_t i = count; i < n; i++) row[i] = 0;
}

// On entry p holds the spectrum kept from the channel's previous piece, and on return that of this
// one; y is made from both. Pieces of a channel must therefore come in order, and at one length
// until the run is closed.
void TUKEncoder::Transform(float* y, float* piece, float* p) {
    float* a = a_.get();
    FastDCT(a, 1, piece, work_.get(), t_.degree);
    ScaleFloats(a, static_cast<float>(std::sqrt(2.0 / t_.n)), t_.n);
    ButterflyPairs(a, t_.degree);
    LappedSplit(y, p, a, t_.degree);
    ForwardOddRotations(y, t_.rotation, t_.degree);
    // Kept for the next call, after y has been made from the old p.
    std::memcpy(p, a, sizeof(float) * t_.n);
}

// Writes the weights and the scale of a block to the context and leaves the quantised values in
// quantised_. y1 is null for a single channel; with two, both share one set of weights and one
// scale.
bool TUKEncoder::Quantise(OZAVEEncodeContext& context, const float* y0, const float* y1,
                          double quality) {
    const uint32_t n = t_.n;
    const TUKEncodeParameters& pa = parameters_;
    const double ratio = pa.MidWeight / pa.LowWeight;
    const double targets[6] = {pa.LowWeight * std::pow(ratio, 0.25),
                               pa.LowWeight * std::pow(ratio, 0.25),
                               pa.LowWeight * std::pow(ratio, 0.75),
                               std::pow(pa.MidWeight, 6.0 / 7),
                               std::pow(pa.MidWeight, 4.0 / 7),
                               std::pow(pa.MidWeight, 2.0 / 7)};
    double energy[7];
    for (int k = 0; k < 7; k++) {
        double sum = 0;
        for (uint32_t i = t_.bands.start[k]; i < t_.bands.start[k] + t_.bands.width[k]; i++) {
            sum += std::sqrt(std::fabs(static_cast<double>(y0[i])));
            if (y1) sum += std::sqrt(std::fabs(static_cast<double>(y1[i])));
        }
        if (y1) sum *= 0.5;
        const double mean = sum / t_.bands.width[k];
        // Squaring the mean of the roots rates a band by its general level, so a few large
        // coefficients count for less than in a plain sum of squares.
        energy[k] = mean * mean;
    }
    // The highest band with an energy of at least 1 is the reference. If none has it, the codes
    // all stay 0 and the weights are flat.
    double reference = energy[0];
    for (int k = 6; k >= 0; k--)
        if (energy[k] >= 1) {
            reference = energy[k];
            break;
        }
    uint32_t w = 0;
    double r[7];
    for (int k = 0; k < 6; k++) {
        int32_t q = 0;
        if (reference >= 1) {
            // u is 1 when the band stands to the reference exactly as its target says. If u is 4,
            // q is 4, the stored field is 19 and the weight is 2^-2 = 0.25. A band of zero energy
            // gives u = 0, which must not reach the logarithm and keeps q at 0.
            const double u = std::pow((energy[k] / reference) / targets[k], 0.85);
            if (u > 0)
                q = std::clamp(RoundFloat(static_cast<float>(2 * std::log2(u))), -15, 16);
        }
        // The clamp keeps q + 15 within 0 to 31, five bits. Six bands fill bits 0 to 29, and the
        // chain code takes the top two.
        w |= static_cast<uint32_t>(q + 15) << (5 * k);
        r[k] = std::pow(2.0, -q / 2.0);
    }
    r[6] = 1;
    float* v = curve_.get();
    tuk::BuildWeightCurve(v, r, t_.bands, n);
    const uint32_t chain = static_cast<uint32_t>(pa.ChainWeightCode) & 3;
    w |= chain << 30;
    // Codes 0 to 3 give factors 1, 1.5, 2 and 2.5, applied to coefficients 15, 31, 47 and so on.
    const float chainFactor = static_cast<float>((chain + 2) * 0.5);
    for (uint32_t i = 15; i < n; i += 16) v[i] *= chainFactor;

    double peak = 0, roots = 0;
    for (const float* y : {y0, y1}) {
        if (!y) continue;
        for (uint32_t i = 0; i < n; i++) {
            const double a = std::fabs(static_cast<double>(y[i]) * v[i]);
            peak = std::max(peak, a);
            if (a >= 1) roots += std::sqrt(a);
        }
    }
    const double mean = y1 ? roots / n / 2 : roots / n;
    const double m = mean * mean;
    // Before rounding, this floor brings the largest weighted value to at most 30720, within 16
    // bits: a peak of 61440 needs a scale of 2.
    const double floor = std::max(peak / 30720, 1.0);
    // A lower quality gives a larger scale and so coarser values: m = 400 and quality 100 give 4.
    // The scale never falls below 1, which also keeps the division below defined, and is capped to
    // fit its 16-bit field.
    double e = quality < m ? m / quality : floor;
    e = std::max(e, floor);
    const uint32_t scale =
        static_cast<uint32_t>(std::min<int64_t>(RoundFloat(static_cast<float>(e)), 65535));
    // Cancels the division by the scale, so the last coefficient is rounded at its own size. It
    // has to come after the peak and the mean are measured with the curve's own weight.
    v[n - 1] = static_cast<float>(scale);
    const double inverse = 1.0 / scale;
    int32_t* s = quantised_.get();
    for (uint32_t i = 0; i < n; i++) s[i] = Clamp16(static_cast<float>(v[i] * y0[i] * inverse));
    if (y1)
        for (uint32_t i = 0; i < n; i++)
            s[n + i] = Clamp16(static_cast<float>(v[i] * y1[i] * inverse));
    return context.OutNBits(w, 32) == 0 && context.OutNBits(scale, 16) == 0;
}

void TUKEncoder::Append(uint32_t first, uint32_t step, uint32_t count) {
    const int32_t* s = quantised_.get();
    int16_t* out = stream_.get() + cursor_;
    for (uint32_t i = 0; i < count; i++) out[i] = static_cast<int16_t>(s[first + i * step]);
    cursor_ += count;
}

// Starts a run with nothing kept from before, hence the cleared p. Half a block is stored, the
// odd-numbered values.
void TUKEncoder::Opening(OZAVEEncodeContext& context, float* piece, float* p, double quality) {
    std::memset(p, 0, sizeof(float) * t_.n);
    float* y = x_.get();
    Transform(y, piece, p);
    Quantise(context, y, nullptr, quality);
    Append(1, 2, t_.n / 2);
}

void TUKEncoder::Full(OZAVEEncodeContext& context, float* piece, float* p, double quality) {
    float* y = x_.get();
    Transform(y, piece, p);
    Quantise(context, y, nullptr, quality);
    Append(0, 1, t_.n);
}

// Feeds one block of zeros so that what p still holds comes out. Transform overwrites its piece,
// so the zeros are written afresh each time. The stored half-block makes up for the half left out
// by Opening.
void TUKEncoder::Closing(OZAVEEncodeContext& context, float* p, double quality) {
    float* y = x_.get();
    std::memset(zeros_.get(), 0, sizeof(float) * t_.n);
    Transform(y, zeros_.get(), p);
    Quantise(context, y, nullptr, quality);
    Append(1, 2, t_.n / 2);
}

void TUKEncoder::JointOpening(OZAVEEncodeContext& context, float* piece0, float* piece1,
                              double quality, bool clear) {
    const uint32_t big = 1u << info_.subbandDegree;
    float* p0 = overlap_.get();
    // The second channel's overlap sits a full row further on whatever the current length, while
    // x1 follows x0 directly at t_.n, as Append expects.
    float* p1 = p0 + big;
    float* x0 = x_.get();
    float* x1 = x0 + t_.n;
    if (clear) {
        std::memset(p0, 0, sizeof(float) * t_.n);
        std::memset(p1, 0, sizeof(float) * t_.n);
    }
    // Null pieces are zero samples (the closing half-block); the transform
    // overwrites its piece, so each gets fresh zeros.
    float* zeros = zeros_.get();
    if (!piece0) std::memset(zeros, 0, sizeof(float) * t_.n);
    Transform(x0, piece0 ? piece0 : zeros, p0);
    if (!piece1) std::memset(zeros, 0, sizeof(float) * t_.n);
    Transform(x1, piece1 ? piece1 : zeros, p1);
    // Estimated from the odd-numbered values alone, as these are the ones stored.
    const uint32_t r = EstimateRotation(x0, x1, 1, t_.n);
    float s, c;
    tuk::RotationAngle(-static_cast<int32_t>(r), &s, &c);
    RotatePairs(x0 + 1, x1 + 1, s, c, 2, t_.n / 2);
    // The even places are not stored, but Quantise measures the whole block. Copying the odd
    // values over them makes its energies and scale reflect what is stored.
    for (uint32_t j = 0; j < t_.n; j += 2) {
        x0[j] = x0[j + 1];
        x1[j] = x1[j + 1];
    }
    context.OutNBits(r, 2);
    Quantise(context, x0, x1, quality);
    Append(1, 2, t_.n);  // channel 0's odd values, then channel 1's
}

// Even and odd values get a rotation each, two bits apiece: codes 2 and 1 are written as 2 * 4 + 1
// = 9.
void TUKEncoder::JointFull(OZAVEEncodeContext& context, float* piece0, float* piece1,
                           double quality) {
    const uint32_t big = 1u << info_.subbandDegree;
    float* p0 = overlap_.get();
    float* p1 = p0 + big;
    float* x0 = x_.get();
    float* x1 = x0 + t_.n;
    Transform(x0, piece0, p0);
    Transform(x1, piece1, p1);
    const uint32_t re = EstimateRotation(x0, x1, 0, t_.n);
    const uint32_t ro = EstimateRotation(x0, x1, 1, t_.n);
    float s, c;
    tuk::RotationAngle(-static_cast<int32_t>(re), &s, &c);
    RotatePairs(x0, x1, s, c, 2, t_.n / 2);
    tuk::RotationAngle(-static_cast<int32_t>(ro), &s, &c);
    RotatePairs(x0 + 1, x1 + 1, s, c, 2, t_.n / 2);
    context.OutNBits(re * 4 + ro, 4);
    Quantise(context, x0, x1, quality);
    Append(0, 1, 2 * t_.n);
}

AxoError TUKEncoder::EncodeLossy(OZAVEEncodeContext& context, bool seekPoint, uint32_t samples,
                                 const int16_t* input) {
    const uint32_t c = info_.channels;
    const uint64_t big = uint64_t{1} << info_.subbandDegree;
    // Rounds up to whole rows: 2500 samples with rows of 1024 give 3072 and 3 blocks; 0 samples
    // give no block.
    const uint64_t padded = (samples + big - 1) & ~(big - 1);
    const uint32_t blocks = static_cast<uint32_t>(padded / big);
    const uint64_t count = c * padded;
    // A run stores exactly as many values as it has samples, so count is enough: four pieces of
    // 256 give 128 + 3 * 256 + 128 = 1024. bytes_ needs two bytes for each.
    if (!stream_.Reserve(count) || !bytes_.Reserve(2 * count)) return 1;
    cursor_ = 0;
    const bool arithmetic = info_.architecture == kOZAArithmeticCode;
    if (seekPoint) {
        if ((arithmetic ? context.PrepareToEncodeArithmeticCode()
                        : context.PrepareToEncodeHuffmanCode(1)) != 0)
            return 1;
    } else if (arithmetic) {
        context.ResetArithmeticCode();
    }
    context.OutNBits(0, 1);
    const double base = parameters_.Quality;
    const bool joint = tuk::IsJoint(info_);
    float* rows = rows_.get();
    if (!joint) {
        // -1 matches no division code, so the first block of each channel opens a run.
        int32_t previous[2] = {-1, -1};
        for (uint32_t b = 0; b < blocks; b++)
            for (uint32_t ch = 0; ch < c; ch++) {
                float* row = rows + ch * big;
                float* p = overlap_.get() + ch * big;
                FillRow(row, input, ch, b, samples);
                const uint32_t k = ChooseDivision(row);
                float quality = static_cast<float>(base);
                // Divided rows get a finer scale: code 2 raises the quality by 1.0625 squared,
                // about 1.129.
                for (uint32_t i = 0; i < k; i++) quality *= 1.0625f;
                context.OutNBits(k, 2);
                bool opening = false;
                if (static_cast<int32_t>(k) != previous[ch]) {
                    // The old run is closed at its own length, since p was filled at that length.
                    // The new code has already been written by then, ahead of the closing
                    // half-block's data.
                    if (b > 0) {
                        SetLength(static_cast<uint32_t>(previous[ch]));
                        Closing(context, p, base);
                    }
                    opening = true;
                    previous[ch] = static_cast<int32_t>(k);
                }
                // t_ is shared by the channels, which may differ in division, so the length is set
                // again for each row even when the code has not changed.
                SetLength(k);
                for (uint32_t i = 0; i < (1u << k); i++) {
                    if (opening) {
                        Opening(context, row + i * t_.n, p, quality);
                        opening = false;
                    } else {
                        Full(context, row + i * t_.n, p, quality);
                    }
                }
            }
        if (blocks > 0)
            for (uint32_t ch = 0; ch < c; ch++) {
                SetLength(static_cast<uint32_t>(previous[ch]));
                Closing(context, overlap_.get() + ch * big, base);
            }
    } else {
        int32_t previous = -1;
        float* row0 = rows;
        float* row1 = rows + big;
        // The closing half-block: zero samples at the run's length.
        auto closing = [&]() { JointOpening(context, nullptr, nullptr, base, false); };
        for (uint32_t b = 0; b < blocks; b++) {
            FillRow(row0, input, 0, b, samples);
            FillRow(row1, input, 1, b, samples);
            // The channels are rotated together, so both must use one length; if either asks for
            // division, both are divided.
            const uint32_t k = std::max(ChooseDivision(row0), ChooseDivision(row1));
            float quality = static_cast<float>(base);
            for (uint32_t i = 0; i < k; i++) quality *= 1.0625f;
            context.OutNBits(k, 2);
            bool opening = false;
            if (static_cast<int32_t>(k) != previous) {
                // Must come before SetLength(k), as the closing uses the length still set from the
                // run that ends.
                if (b > 0) closing();
                opening = true;
                previous = static_cast<int32_t>(k);
            }
            SetLength(k);
            for (uint32_t i = 0; i < (1u << k); i++) {
                if (opening) {
                    JointOpening(context, row0 + i * t_.n, row1 + i * t_.n, quality, true);
                    opening = false;
                } else {
                    JointFull(context, row0 + i * t_.n, row1 + i * t_.n, quality);
                }
            }
        }
        if (blocks > 0) closing();
    }
    context.OutNBits(0, 1);
    const uint32_t total = static_cast<uint32_t>(count);
    if (arithmetic) {
        if (context.EncodeArithmeticCodeWords(stream_.get(), total) < total) return 1;
        return context.FinishArithmeticCode();
    }
    // The words are read by column across equal rows, so values from the same place in successive
    // rows lie together. With 3 rows of 1024, the first three words are stream_[0], stream_[1024]
    // and stream_[2048].
    const uint32_t rowLength = static_cast<uint32_t>(joint ? 2 * big : big);
    const uint32_t rowCount = total / rowLength;
    // The high bytes come first, then the low bytes, total of each. t runs on through both loops,
    // so each word keeps the same place in the two halves.
    uint8_t* high = bytes_.get();
    uint8_t* low = high + total;
    uint32_t t = 0;
    for (uint32_t column = 0; column < rowLength && rowCount; column++)
        for (uint32_t row = 0; row < rowCount; row++, t++)
            SplitWord(stream_[size_t{row} * rowLength + column], &high[t], &low[t]);
    // Fewer symbols coded than given counts as failure.
    if (context.EncodeSymbolBytes(bytes_.get(), 2 * total) < 2 * total) return 1;
    return context.Flushout();
}
