// The lossy frames of the OZA image encoder: macroblock neighbourhoods, the
// forward transforms, quantisation with per-macroblock scale exponents, the
// single rate-control pass and the frame syntax the decoder reads.
#include <cmath>
#include <cstring>
#include <new>

#include "base/AxoHeap.h"
#include "media/coder/HuffmanTree.h"
#include "media/coder/OZAVEEncodeContext.h"
#include "media/image/CosineTransforms.h"
#include "media/image/FloatKernels.h"
#include "media/image/OZAVEEncoder.h"
#include "media/image/OZAVELossless.h"
#include "media/image/OZAVELossy.h"
#include "media/image/OZAVELossyEncoding.h"

namespace oza_lossy_encode {

// Turns a quality weight into an integer step, the rounded inverse held to 1..256, so that step
// minus one fits a byte. A weight of 0.1 gives 10; tiny, zero and negative weights give 256.
uint32_t StepOf(double q) {
    if (q <= 0.0001) return 256;
    const double s = std::nearbyint(1.0 / q);
    return s < 1 ? 1 : s > 256 ? 256 : static_cast<uint32_t>(s);
}

void BuildQuantizer(const OZAVEEncodeParameters& p, double f, bool lapped, float reciprocal[128],
                    uint8_t bytes[128]) {
    // Natural position -> zig-zag index.
    uint8_t index[64];
    // Both output tables are kept in zig-zag order, because QuantizeMacroblock reorders its
    // coefficients the same way before multiplying.
    for (uint32_t i = 0; i < 64; i++) index[oza_lossy::kZigZag[i]] = static_cast<uint8_t>(i);
    const double quality[2][3] = {
        {p.lumaLow * f, p.lumaMiddle * f, p.lumaHigh * f},
        {p.chromaLow * f, p.chromaMiddle * f, p.chromaHigh * f},
    };
    for (uint32_t cls = 0; cls < 2; cls++) {
        const double a = quality[cls][0], b = quality[cls][1], c = quality[cls][2];
        for (uint32_t r = 0; r < 8; r++)
            for (uint32_t k = 0; k < 8; k++) {
                const uint32_t d = r + k;
                double w = 1;
                if (d) {
                    const double rd = double(r) / d, kd = double(k) / d;
                    // The weight is 1 on the two axes and falls to 0.5 on the diagonal, so
                    // diagonal frequencies get coarser steps. For r = 3, k = 1 it is 0.5625 +
                    // 0.0625 = 0.625.
                    w = rd * rd + kd * kd;
                }
                // Up to d = 6 the quality runs from a to b along a 0.7 power curve. Above that it
                // is a straight line that reaches c at d = 8 and runs past it: with b = 0.2 and c
                // = 0.05, d = 14 gives -0.0625 before weighting, which StepOf turns into 256.
                const double q = d <= 6 ? (a + (b - a) * std::pow(d / 6.0, 0.7)) * w
                                        : (b + d * 0.125 * (c - b)) * w;
                uint32_t step = StepOf(q);
                if (lapped && (r & 1)) {
                    // Odd vertical frequencies carry the lapped stage's gain.
                    const float rec = 1.0f / static_cast<float>(step);
                    // The gain is applied to the inverse of the already rounded step, then rounded
                    // again. A step of 14 becomes 10 in an even column (14 / 1.4) and 8 in an odd
                    // one (14 / 1.75).
                    step = StepOf(static_cast<double>(rec * ((k & 1) ? 1.75f : 1.4f)));
                }
                const uint32_t at = cls * 64 + index[r * 8 + k];
                // The reciprocal comes from the final integer step, not from q, so the encoder
                // divides by exactly the step that the byte below describes.
                reciprocal[at] = 1.0f / static_cast<float>(step);
                bytes[at] = static_cast<uint8_t>(step - 1);
            }
    }
}

void PadBlock(uint8_t* planes, uint32_t planeCount, uint32_t columns, uint32_t rows) {
    // Without a first valid column and row there is nothing to repeat, and the subtractions below
    // would wrap around.
    if (!columns || !rows) return;
    for (uint32_t c = 0; c < planeCount; c++) {
        uint8_t* p = planes + 64 * c;
        // Columns are extended before rows, so the copied last row is already complete and the
        // lower right corner takes the last valid sample.
        for (uint32_t y = 0; y < rows; y++)
            for (uint32_t x = columns; x < 8; x++) p[y * 8 + x] = p[y * 8 + columns - 1];
        for (uint32_t y = rows; y < 8; y++) memcpy(p + y * 8, p + (rows - 1) * 8, 8);
    }
}

// Gives each absent block of the 3x3 neighbourhood the flat mean of a present one, channel by
// channel. `present` is not updated, so a filled block never becomes the source of another.
void FillEmptyBlocks(float (*blocks)[9][64], const bool present[9], uint32_t channels) {
    for (uint32_t k = 0; k < 9; k++) {
        if (present[k]) continue;
        const uint32_t i = k / 3, j = k % 3;
        // Candidates in order of preference: the middle of the block's own row, the middle of its
        // column, the ends of both, then the centre. For k = 2 in the top row of macroblocks,
        // block 1 is absent, so block 5 is used.
        const uint32_t order[7] = {3 * i + 1, 3 + j, 3 * i, j, 3 * i + 2, 6 + j, 4};
        int32_t from = -1;
        for (uint32_t o : order)
            if (present[o]) {
                from = static_cast<int32_t>(o);
                break;
            }
        // Only corners can be left here. In the lapped grid's last macroblock of a 16x16 picture
        // block 0 alone is present, and it fills blocks 4, 5, 7 and 8.
        if (from < 0) {
            if (present[0] != present[8])
                from = present[0] ? 0 : 8;
            else if (present[2] != present[6])
                from = present[2] ? 2 : 6;
        }
        // With no source at all the block keeps the zeros FetchMacroblock gave it, as happens in
        // the extra lapped column when the width is 1 to 8 samples past a multiple of 16.
        if (from < 0) continue;
        for (uint32_t c = 0; c < channels; c++) {
            float sum = 0;
            for (float v : blocks[c][from]) sum += v;
            const float mean = sum / 64;
            for (float& v : blocks[c][k]) v = mean;
        }
    }
}

// Converts in place: b receives the luma and g and r the two colour differences. The luma weights
// add up to 1 and those of each difference to 0, so a grey of value v becomes (v, 0, 0).
void ConvertRGBToYUV(float* b, float* g, float* r, size_t count) {
    for (size_t n = 0; n < count; n++) {
        // All three inputs are read before any output is written, since the outputs overwrite
        // them.
        const double B = b[n], G = g[n], R = r[n];
        b[n] = static_cast<float>(0.125 * B + (7.0 / 12) * G + (7.0 / 24) * R);
        g[n] = static_cast<float>(0.5 * B - (1.0 / 3) * G - (1.0 / 6) * R);
        r[n] = static_cast<float>(-(1.0 / 12) * B - (7.0 / 18) * G + (17.0 / 36) * R);
    }
}

// Transforms the rows into a scratch array, then the columns from there back into the block. The
// block can be overwritten column by column because nothing reads it after the first pass.
void ForwardDCT8x8(float block[64]) {
    float x[8], w[8], rows[64];
    for (uint32_t r = 0; r < 8; r++) {
        memcpy(x, block + 8 * r, sizeof x);
        FastDCT(rows + 8 * r, 1, x, w, 3);
    }
    for (uint32_t c = 0; c < 8; c++) {
        for (uint32_t k = 0; k < 8; k++) x[k] = rows[8 * k + c];
        FastDCT(block + c, 8, x, w, 3);
    }
}

namespace {

// Each pair is the sine and cosine of one angle (the squares add up to 1), so the rotations keep
// the energy of the two values they mix.
const float kRotations[3][2] = {
    {0.73451f, 0.678598f},
    {0.887443f, 0.460917f},
    {0.970269f, 0.24203f},
};

// The butterfly with the carry and the rotations of one line; `at(i)`
// addresses element i of the line in the block and in the carry.
template <class F, class G>
void LapLine(F at, G carry) {
    // Mixes the sum of each pair with the difference the previous block left in the carry. With a
    // = 10, b = 6 and an old difference of 2, the outputs are (2 + 16) / 2 = 9 and (16 - 2) / 2 =
    // 7, and the carry takes 4. The old difference must be read before it is replaced.
    for (uint32_t m = 0; m < 4; m++) {
        const float a = at(2 * m), b = at(2 * m + 1);
        const float s = a + b, d = a - b, p = carry(2 * m + 1);
        carry(2 * m) = s;
        carry(2 * m + 1) = d;
        at(2 * m) = (p + s) / 2;
        at(2 * m + 1) = (s - p) / 2;
    }
}

template <class F>
void RotateLine(F at) {
    // The pairs are (1,3), (3,5) and (5,7), so each rotation works on a value the one before has
    // changed. Reordering them changes the result.
    for (uint32_t k = 0; k < 3; k++) {
        const uint32_t j = 2 * k + 1;
        const float t0 = kRotations[k][0], t1 = kRotations[k][1];
        const float u = at(j), v = at(j + 2);
        at(j) = u * t1 - v * t0;
        at(j + 2) = u * t0 + v * t1;
    }
}

}  // namespace

// Runs the DCT, then laps against the block to the left through rowCarry and the block above
// through columnCarry. Blocks must therefore arrive left to right and top to bottom, with zeroed
// carries at the picture's edges. The column carry holds values that have been through the row
// stage, so rows must come first.
void ForwardLappedTransform8x8(float block[64], float rowCarry[64], float columnCarry[64]) {
    ForwardDCT8x8(block);
    for (uint32_t r = 0; r < 8; r++) {
        LapLine([&](uint32_t i) -> float& { return block[8 * r + i]; },
                [&](uint32_t i) -> float& { return rowCarry[8 * r + i]; });
        RotateLine([&](uint32_t i) -> float& { return block[8 * r + i]; });
    }
    for (uint32_t c = 0; c < 8; c++)
        LapLine([&](uint32_t i) -> float& { return block[8 * i + c]; },
                [&](uint32_t i) -> float& { return columnCarry[8 * i + c]; });
    for (uint32_t c = 0; c < 8; c++)
        RotateLine([&](uint32_t i) -> float& { return block[8 * i + c]; });
}

// The factor for scale exponent s: two steps of s double the divisor and an odd s adds a factor of
// 1.5. The divisors for s = 0 to 4 are 1, 1.5, 2, 3 and 4; s = -3 divides by 0.375, which
// enlarges.
float ScaleOf(int32_t s) {
    const float power = std::ldexp(1.0f, s >> 1);
    return 1.0f / (power * ((s & 1) ? 1.5f : 1.0f));
}

// Raises the exponent until the largest magnitude m suits a signed byte. From s = 0, m = 300
// halves to 75 with s = 4; as that is below 96, one step is given back, and s = 3 yields 300 / 3 =
// 100. An m of 500 stops at 125 and keeps s = 4.
int32_t FitRange(float m, int32_t s) {
    if (m > 192) {
        do {
            m /= 2;
            s += 2;
        } while (m > 128);
        if (m < 96) s -= 1;
    } else if (m > 128) {
        s += 1;
    }
    return s;
}

}  // namespace oza_lossy_encode

namespace {

using namespace oza_lossy_encode;
using oza_lossless::NewArray;

// Carry blocks per macroblock column: four channels with two block positions each is the largest
// case.
constexpr uint32_t kCarrySlots = 8;

uint64_t Magnitude(int32_t v) {
    // Widening before the negation keeps the most negative 32-bit value from overflowing.
    return v < 0 ? -static_cast<int64_t>(v) : v;
}

// Sets the image information's transformation back when a coding returns.
struct TransformationKeeper {
    OZAImageInfo& info;
    uint32_t saved;
    ~TransformationKeeper() { info.transformation = saved; }
};

}  // namespace

// Checks the format and allocates the buffers for the picture. Returns 0 on success and 1 for
// unsupported input or a failed allocation.
uint32_t OZAVEEncoder::InitializeLossy(const OZAImageInfo& info) {
    if (info.architecture != kOZAGammaCode) return 1;
    channels_ = oza_lossless::ChannelsOf(info.format, info.bitsPerPixel);
    // One-channel and 16-bit pictures have no output stage in the decoder.
    if (channels_ < 3 || (info.bitsPerPixel != 24 && info.bitsPerPixel != 32)) return 1;
    if (info.blockingDegree != 3) return 1;
    const bool full = info.sampling == oza_lossy::kSampling444;
    if (!full && info.sampling != oza_lossy::kSampling411) return 1;
    const uint64_t width = info.width, height = Magnitude(info.height);
    if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) return 1;
    // Full sampling has four blocks per channel. Otherwise there are four luma blocks, one for
    // each colour difference and, with a fourth channel, four more.
    blocksPerMacroblock_ = full ? 4 * channels_ : (channels_ == 3 ? 6 : 10);
    blockSize_ = 8;
    degree_ = 3;
    blockArea_ = 64;

    // One spare column and row are always allowed for, so the buffers fit either coding mode. A
    // width of 100 gives 7 + 1 = 8.
    const uint64_t across = (width + 15) / 16 + 1, down = (height + 15) / 16 + 1;
    const uint64_t capacity = across * down;
    const uint64_t values = capacity * blocksPerMacroblock_ * 64;
    // Symbol counts are later computed in 32 bits, so larger grids are refused.
    if (values > 0xFFFFFFFFu) return 1;
    gridCapacity_ = static_cast<uint32_t>(capacity);
    store_ = NewArray<float>(values);
    symbols_ = NewArray<int8_t>(values);
    scales_ = NewArray<int8_t>(2 * capacity);
    columnCarry_ = NewArray<float>(across * kCarrySlots * 64);
    motionTypes_ = NewArray<int8_t>(capacity);
    motionVectors_ = NewArray<int8_t>(4 * capacity);
    void* p = axoHeapAllocate(0, sizeof(HuffmanTree), 0);
    if (p) opTree_ = new (p) HuffmanTree;
    if (!store_ || !symbols_ || !scales_ || !columnCarry_ || !motionTypes_ || !motionVectors_ ||
        !opTree_) {
        Delete();
        return 1;
    }
    motionCount_ = 0;
    // The grid is computed from info_, which must hold the picture's size by now.
    SetCodingMode(info.transformation);
    ready_ = true;
    return 0;
}

void OZAVEEncoder::SetCodingMode(uint32_t transformation) {
    info_.transformation = transformation;
    mode_ = transformation;
    pictureAcross_ = static_cast<uint32_t>((uint64_t{info_.width} + 15) / 16);
    pictureDown_ = static_cast<uint32_t>((Magnitude(info_.height) + 15) / 16);
    // A lapped block's differences come out only with the block after it, so the grid needs one
    // more column and row to flush the last ones.
    const uint32_t extra = transformation == kOZALossyLappedCoding ? 1 : 0;
    macroAcross_ = pictureAcross_ + extra;
    macroDown_ = pictureDown_ + extra;
}

// Loads the 24x24 samples starting 8 left of and 8 above the macroblock as nine blocks. Blocks 4,
// 5, 7 and 8 are the macroblock itself.
void OZAVEEncoder::FetchMacroblock(const UvoImageBuffer& view, FetchFunction fetch, uint32_t x,
                                   uint32_t y, bool signedSamples) {
    const int64_t width = info_.width, height = static_cast<int64_t>(Magnitude(info_.height));
    const uint32_t bpp = view.bitsPerPixel / 8;
    uint8_t planes[4 * 64];
    for (uint32_t k = 0; k < 9; k++) {
        const uint32_t i = k / 3, j = k % 3;
        // Samples from the block's left edge to the picture's right edge. For width 20 and x = 1
        // this is 12, 4 and -4: a full block, one padded from 4 columns, and an absent one.
        const int64_t columns = width - 16 * int64_t{x} - 8 * int64_t{j} + 8;
        const int64_t rows = height - 16 * int64_t{y} - 8 * int64_t{i} + 8;
        present_[k] = !(x == 0 && j == 0) && !(y == 0 && i == 0) && columns > 0 && rows > 0;
        if (!present_[k]) {
            // Clears what the previous macroblock left here.
            for (uint32_t c = 0; c < channels_; c++) memset(neighbourhood_[c][k], 0, 64 * 4);
            continue;
        }
        const uint32_t cw = columns < 8 ? static_cast<uint32_t>(columns) : 8;
        const uint32_t ch = rows < 8 ? static_cast<uint32_t>(rows) : 8;
        const int64_t px = 16 * int64_t{x} + 8 * int64_t{j} - 8;
        const int64_t py = 16 * int64_t{y} + 8 * int64_t{i} - 8;
        memset(planes, 0, sizeof planes);
        fetch(planes, 8, view.Row(static_cast<int32_t>(py)) + px * bpp, view.stride, cw, ch);
        PadBlock(planes, channels_, cw, ch);
        for (uint32_t c = 0; c < channels_; c++) {
            // Difference frames hold signed samples, so the same bytes must be widened with their
            // sign.
            if (signedSamples)
                SignedBytesToFloat(neighbourhood_[c][k], reinterpret_cast<int8_t*>(planes + 64 * c),
                                   64);
            else
                UnsignedBytesToFloat(neighbourhood_[c][k], planes + 64 * c, 64);
        }
    }
    if (mode_ == kOZALossyLappedCoding) FillEmptyBlocks(neighbourhood_, present_, channels_);
    for (uint32_t k = 0; k < 9; k++)
        ConvertRGBToYUV(neighbourhood_[0][k], neighbourhood_[1][k], neighbourhood_[2][k], 64);
}

void OZAVEEncoder::ArrangeAndTransform(uint32_t x) {
    const bool lapped = mode_ == kOZALossyLappedCoding;
    const bool full = info_.sampling == oza_lossy::kSampling444;
    // Lapped coding takes the four blocks shifted 8 samples left and up, plain coding the
    // macroblock's own four.
    static const uint32_t kPlain[4] = {4, 5, 7, 8}, kLapped[4] = {0, 1, 3, 4};
    const uint32_t* quad = lapped ? kLapped : kPlain;
    auto four = [&](uint32_t channel, uint32_t first) {
        for (uint32_t q = 0; q < 4; q++)
            memcpy(blocks_[first + q], neighbourhood_[channel][quad[q]], 64 * 4);
    };
    if (full) {
        for (uint32_t c = 0; c < channels_; c++) four(c, 4 * c);
    } else {
        four(0, 0);
        // Colour differences at half resolution, from the macroblock itself.
        for (uint32_t c = 1; c <= 2; c++) {
            float* out = blocks_[3 + c];
            for (uint32_t r = 0; r < 8; r++)
                for (uint32_t k = 0; k < 8; k++) {
                    float sum = 0;
                    for (uint32_t dy = 0; dy < 2; dy++)
                        for (uint32_t dx = 0; dx < 2; dx++) {
                            const uint32_t row = 2 * r + dy, column = 2 * k + dx;
                            // Picks among blocks 4, 5, 7 and 8 in both modes, so the shift above
                            // does not apply here. Row 11, column 4 lies in block 7 at row 3,
                            // column 4.
                            const uint32_t block = 3 * (1 + row / 8) + 1 + column / 8;
                            sum += neighbourhood_[c][block][(row % 8) * 8 + column % 8];
                        }
                    out[r * 8 + k] = 0.25f * sum;
                }
        }
        if (channels_ == 4) four(3, 6);
    }
    const uint32_t nb = blocksPerMacroblock_;
    for (uint32_t b = 0; b < nb; b++) {
        if (!lapped) {
            ForwardDCT8x8(blocks_[b]);
            continue;
        }
        // Carry slots as the decoder's lapped stage takes them.
        const oza_lossy::BlockPlace place = oza_lossy::PlaceOfBlock(b, full);
        const uint32_t channel = place.channel, r = place.row, c = place.column;
        const bool chroma = channel == 1 || channel == 2;
        // Full sampling gives each channel two slots. With reduced colour, luma has 0 and 1, the
        // differences 2 and 3, and the fourth channel 4 and 5.
        uint32_t slot = 2 * channel;
        if (!full && channel == 2) slot = 3;
        if (!full && channel == 3) slot = 4;
        // Blocks side by side share a row slot and blocks above each other a column slot, which is
        // how a carry passes from one block to the next, also across macroblocks.
        const uint32_t rowSlot = chroma && !full ? slot : slot + r;
        const uint32_t columnSlot = chroma && !full ? slot : slot + c;
        ForwardLappedTransform8x8(
            blocks_[b], rowCarry_[rowSlot],
            columnCarry_ + (static_cast<size_t>(x) * kCarrySlots + columnSlot) * 64);
    }
    ScaleFloats(&blocks_[0][0], 0.25f, size_t{nb} * 64);
}

void OZAVEEncoder::QuantizeMacroblock(uint32_t index, uint32_t frameFlags,
                                      uint32_t macroblockFlags) {
    const uint32_t nb = blocksPerMacroblock_;
    const bool full = info_.sampling == oza_lossy::kSampling444;
    const bool intraOfDifference = (macroblockFlags & kDifferenceFrame) != 0;
    // The stored coefficients are only read, so rate control can run this method again with
    // another quantiser.
    const float* stored = store_ + static_cast<size_t>(index) * nb * 64;
    float z[16][64];
    int32_t q[16], kept[16];
    uint32_t classOf[16];
    int32_t adjust[2] = {0, 0};
    for (uint32_t b = 0; b < nb; b++) {
        for (uint32_t i = 0; i < 64; i++) z[b][i] = stored[b * 64 + oza_lossy::kZigZag[i]];
        // A fourth channel falls into class 0 and shares luma's steps, thresholds and scale.
        const uint32_t cls = full ? (b >= 4 && b < 12 ? 1 : 0) : (b == 4 || b == 5 ? 1 : 0);
        classOf[b] = cls;
        q[b] = cls ? parameters_.chromaThreshold : parameters_.lumaThreshold;
        kept[b] = cls ? parameters_.chromaKept : parameters_.lumaKept;
        const float* v = z[b];
        // Measures of activity: D is the first coefficient, A the mean of the next two, lo the
        // mean of the 27 lower frequencies and hi that of the 36 higher ones.
        const float D = std::fabs(v[0]);
        const float A = (std::fabs(v[1]) + std::fabs(v[2])) / 2;
        float lo = 0, hi = 0;
        for (uint32_t i = 1; i <= 27; i++) lo += std::fabs(v[i]);
        for (uint32_t i = 28; i < 64; i++) hi += std::fabs(v[i]);
        lo /= 27;
        hi /= 36;
        if (4 * hi > lo || 64 * lo > D) {
            if (lo < 2 * hi) {
                if (!intraOfDifference) {
                    // Detail that is strong beside D is kept better, through a lower threshold,
                    // more kept coefficients and a finer scale. With D = 100, A = 12, lo = 10 and
                    // hi = 8 this test fails (100 is over both 80 and 96), but the milder one
                    // below passes since 100 < 160.
                    if (D < 8 * lo || (D <= 8 * A && A < 3 * lo)) {
                        q[b] /= 2;
                        kept[b] = 64;
                        adjust[cls] -= 2;
                    } else if (D < 16 * lo || (D <= 16 * A && A < 3 * lo)) {
                        if (q[b] > 0) q[b] -= 1;
                        kept[b] = (kept[b] + 64) / 2;
                        adjust[cls] -= 1;
                    }
                } else if (D < 3 * lo) {
                    q[b] /= 2;
                    kept[b] = (kept[b] + 64) / 2;
                }
            }
        } else if (mode_ == kOZALossyTransformCoding && q[b] > 0) {
            q[b] -= 1;
        }
    }
    int32_t s[2];
    // The votes of a class's blocks add up, the first is ignored and the result stops at -4. Four
    // blocks voting -1 give -3, a single one gives 0.
    for (uint32_t c = 0; c < 2; c++)
        s[c] = adjust[c] >= 0 ? 0 : (adjust[c] + 1 > -4 ? adjust[c] + 1 : -4);
    // In a difference frame, macroblocks whose own difference flag is cleared start from a fixed
    // fine scale instead of the votes.
    if ((frameFlags & kDifferenceFrame) && !intraOfDifference) s[0] = s[1] = -3;
    float g[2];
    for (uint32_t c = 0; c < 2; c++) {
        const float scale = ScaleOf(s[c]);
        float m = 0;
        for (uint32_t b = 0; b < nb; b++) {
            if (classOf[b] != c) continue;
            for (uint32_t i = 0; i < 64; i++) {
                // A trial quantisation finds the class's largest value, from which FitRange
                // settles the exponent stored for the frame.
                const float v = std::fabs(z[b][i] * reciprocal_[64 * c + i] * scale);
                if (v > m) m = v;
            }
        }
        s[c] = FitRange(m, s[c]);
        g[c] = ScaleOf(s[c]);
        scales_[2 * index + c] = static_cast<int8_t>(s[c]);
    }
    int8_t bytes[16][64];
    for (uint32_t b = 0; b < nb; b++) {
        const uint32_t c = classOf[b];
        float* v = z[b];
        MultiplyFloats(v, reciprocal_ + 64 * c, 64);
        ScaleFloats(v, g[c], 64);
        FloatToSignedBytes(bytes[b], v, 64);
        if (q[b] != 0) {
            // The threshold covers indices 3 to 7 and rises slowly. With q = 2 it goes from 1.2 to
            // 1.3, so a value of 1.1 at index 3 becomes 0. It is compared with the unrounded
            // value.
            float t = 0.6f * static_cast<float>(q[b]);
            const float e = 0.8f * static_cast<float>(q[b]) / 64;
            if (intraOfDifference) {
                for (uint32_t i = 0; i < 3; i++)
                    if (std::fabs(v[i]) < 0.7f) {
                        bytes[b][i] = 0;
                        break;
                    }
                t += 0.6f;
            }
            for (uint32_t i = 3; i < 8; i++) {
                if (std::fabs(v[i]) < t) bytes[b][i] = 0;
                t += e;
            }
        }
        // Coefficients from this zig-zag index on are dropped; 64 keeps the whole block and 0
        // clears it.
        const int32_t from = kept[b] < 0 ? 0 : kept[b] > 64 ? 64 : kept[b];
        for (int32_t i = from; i < 64; i++) bytes[b][i] = 0;
    }
    if (mode_ == kOZALossyTransformCoding) {
        // The first coefficients as differences within a channel.
        auto code = [&](uint32_t from) {
            // Each block is taken against the channel's first, not its neighbour, and wraps modulo
            // 256. With -100 first, 100 is stored as -56, and adding -100 modulo 256 restores it.
            // This must follow the thresholds, which work on real values.
            for (uint32_t b = from + 1; b < from + 4; b++)
                bytes[b][0] = static_cast<int8_t>(static_cast<uint8_t>(bytes[b][0]) -
                                                  static_cast<uint8_t>(bytes[from][0]));
        };
        code(0);
        if (full) {
            code(4);
            code(8);
            if (channels_ == 4) code(12);
        } else if (channels_ == 4) {
            code(6);
        }
    }
    int8_t* out = symbols_ + static_cast<size_t>(index) * nb * 64;
    // Groups the same coefficient of all blocks together, so the zeros of the high frequencies
    // form long runs. With 6 blocks, coefficient 2 of block 3 goes to position 15.
    for (uint32_t i = 0; i < 64; i++)
        for (uint32_t b = 0; b < nb; b++) out[i * nb + b] = bytes[b][i];
}

uint32_t OZAVEEncoder::EncodeLossy(const UvoImageBuffer& view, OZAVEEncodeContext& context,
                                   uint32_t flags) {
    TransformationKeeper keeper{info_, info_.transformation};
    // Difference frames use plain transform coding even when the picture is set to lapped. The
    // keeper puts info_.transformation back on every return.
    SetCodingMode((flags & kDifferenceFrame) ? kOZALossyTransformCoding : info_.transformation);
    FetchFunction fetch = GetLossyFetchFunction(view.format, view.bitsPerPixel, flags);
    if (!fetch || !view.pixels || view.width < 0 || view.height < 0 ||
        static_cast<uint64_t>(view.width) < info_.width ||
        static_cast<uint64_t>(view.height) < Magnitude(info_.height) ||
        oza_lossless::ChannelsOf(view.format, view.bitsPerPixel) < channels_ ||
        (view.bitsPerPixel != 24 && view.bitsPerPixel != 32))
        return 1;

    BuildQuantizer(parameters_, 1.0, mode_ == kOZALossyLappedCoding, reciprocal_, quantBytes_);
    const uint32_t nb = blocksPerMacroblock_;
    const bool signedSamples = (flags & kDifferenceFrame) != 0;
    // Motion types are consulted only when there is one for each macroblock of the grid.
    const bool motion = motionCount_ != 0 && mode_ == kOZALossyTransformCoding &&
                        static_cast<uint32_t>(motionCount_) == macroAcross_ * macroDown_;
    auto macroblockFlags = [&](uint32_t index) {
        return motion && motionTypes_[index] == 0 ? flags & ~kDifferenceFrame : flags;
    };
    memset(columnCarry_, 0, size_t{macroAcross_} * kCarrySlots * 64 * sizeof(float));
    for (uint32_t y = 0; y < macroDown_; y++) {
        // A row's last carry must not lap into the left edge of the next row.
        memset(rowCarry_, 0, sizeof rowCarry_);
        for (uint32_t x = 0; x < macroAcross_; x++) {
            const uint32_t index = y * macroAcross_ + x;
            FetchMacroblock(view, fetch, x, y, signedSamples);
            ArrangeAndTransform(x);
            memcpy(store_ + static_cast<size_t>(index) * nb * 64, blocks_, size_t{nb} * 64 * 4);
            QuantizeMacroblock(index, flags, macroblockFlags(index));
            // A nonzero result stops the frame and is passed on to the caller.
            if (const uint32_t r = OnEncodedBlock(y, x)) return r;
        }
    }

    // Rate control: one requantisation towards the size limits.
    const uint32_t macroblocks = macroAcross_ * macroDown_;
    const uint32_t smallest = parameters_.smallestSize, largest = parameters_.largestSize;
    // Size limits that are equal or reversed switch rate control off.
    if (smallest < largest) {
        const uint32_t estimate =
            OZAVEEncodeContext::EstimateGammaCodeBits(symbols_, macroblocks * nb * 64) / 8;
        double f = 0;
        // An estimate of 0 bytes gives no ratio to scale by.
        if (estimate != 0 && smallest > estimate) {
            f = std::pow(double(smallest) / estimate, 0.85);
            if (f >= 32) f = 32;
        } else if (estimate != 0 && largest < estimate) {
            // The factor scales the qualities, so below 1 it makes steps coarser. A limit of 10000
            // against an estimate of 20000 gives about 0.57, and steps grow by about 1.74. The new
            // size is not estimated again, so the limits are aimed at, not guaranteed.
            f = std::pow(double(largest) / estimate, 0.8);
            if (f <= 0.125) f = 0.125;
        }
        if (f != 0) {
            BuildQuantizer(parameters_, f, mode_ == kOZALossyLappedCoding, reciprocal_,
                           quantBytes_);
            // Symbols and scales must be redone for the whole frame, because only one set of step
            // bytes is written.
            for (uint32_t index = 0; index < macroblocks; index++)
                QuantizeMacroblock(index, flags, macroblockFlags(index));
        }
    }
    return WriteLossyFrame(context);
}

// Writes the header, the 128 step bytes, the scale pairs, any motion data and then the symbols. A
// failed or short write returns 1.
uint32_t OZAVEEncoder::WriteLossyFrame(OZAVEEncodeContext& context) {
    const bool motion = motionCount_ != 0;
    uint32_t byte1 = motion ? (motionReferences_ == 2 ? 0x03 : 0x01) : 0;
    if (parameters_.postFilter & 1)
        byte1 += 0x04;
    else if (parameters_.postFilter & 2)
        byte1 += 0x08;
    const uint32_t byte2 = mode_ == kOZALossyTransformCoding ? 1 : 0;
    if (context.OutNBits(0x28u << 24 | byte1 << 16 | byte2 << 8 | 8, 32) || context.OutNBits(0, 1))
        return 1;
    opTree_->Initialize();
    if (context.PrepareToEncodeHuffmanCode(0)) return 1;
    for (uint8_t b : quantBytes_)
        if (context.OutHuffmanCode(opTree_, b)) return 1;
    const uint32_t macroblocks = macroAcross_ * macroDown_;
    if (context.EncodeGammaCodeBytes(scales_, 2 * macroblocks) != 2 * macroblocks) return 1;
    if (motion) {
        const uint32_t m = static_cast<uint32_t>(motionCount_);
        // Cleared before the writes, so motion data serves one frame even if writing it fails.
        motionCount_ = 0;
        if (context.EncodeGammaCodeBytes(motionTypes_, m) != m ||
            context.EncodeGammaCodeBytes(motionVectors_, 4 * m) != 4 * m)
            return 1;
    }
    const uint32_t count = macroblocks * blocksPerMacroblock_ * 64;
    if (context.EncodeSymbolBytes(symbols_, count) != count) return 1;
    return context.Finish() ? 1 : 0;
}
