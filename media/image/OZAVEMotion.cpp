// The motion analysis of difference frames: every 16x16 macroblock is
// predicted from one or two references moved by a vector in half pixels, or
// coded without prediction, and the frame becomes the halved residual.
#include <cstring>

#include "media/image/FrameKernels.h"
#include "media/image/OZAVEEncoder.h"

namespace {

// Limits on the summed squared error over three channels, not a mean. For a full block of 768
// samples 0x180000 is 2048 per sample and 0xC0000 is 1024. They are not scaled down for the
// smaller blocks at the right and bottom edges.
constexpr int32_t kUsableError = 0x180000;
constexpr int32_t kAlwaysUsableError = 0xC0000;
// The search steps by 2 from -17, so it tries the odd offsets -17, -15 .. 17 on each axis. The
// zero vector is not among them and is measured separately.
constexpr int32_t kSearchReach = 17;

// A view of w x h pixels of `image` from (x, y).
UvoImageBuffer View(const UvoImageBuffer& image, int32_t x, int32_t y, int32_t w, int32_t h) {
    // The view shares the pixels and stride of `image` and owns nothing, so writing through it
    // changes the picture itself. The caller keeps the rectangle inside the image.
    UvoImageBuffer v = image;
    v.pixels = image.Row(y) + static_cast<ptrdiff_t>(x) * (image.bitsPerPixel / 8);
    v.width = w;
    v.height = h;
    v.imageSize = v.stride * h;
    return v;
}

// Sum of squared deviations from each channel's own mean, not divided by the count, so it compares
// directly with MeanRemovedSquareError. A fourth channel is ignored. The view must hold at least
// one pixel, since the count is a divisor.
int32_t BlockVariance(const UvoImageBuffer& v) {
    const uint32_t bpp = v.bitsPerPixel / 8;
    const int32_t count = v.width * v.height;
    int32_t result = 0;
    for (uint32_t c = 0; c < 3; c++) {
        int32_t sum = 0;
        for (int32_t y = 0; y < v.height; y++)
            for (int32_t x = 0; x < v.width; x++) sum += v.Row(y)[x * bpp + c];
        const int32_t mean = sum / count;
        for (int32_t y = 0; y < v.height; y++)
            for (int32_t x = 0; x < v.width; x++) {
                const int32_t d = v.Row(y)[x * bpp + c] - mean;
                result += d * d;
            }
    }
    return result;
}

// Squared error after taking out each channel's mean difference, so a plain brightness shift costs
// nothing: if `a` is `b` plus 10 throughout, md is 10 and the result 0. The size comes from `a`;
// `b` must cover it.
int32_t MeanRemovedSquareError(const UvoImageBuffer& a, const UvoImageBuffer& b) {
    const uint32_t ap = a.bitsPerPixel / 8, bp = b.bitsPerPixel / 8;
    const int32_t count = a.width * a.height;
    int32_t result = 0;
    for (uint32_t c = 0; c < 3; c++) {
        int32_t sum = 0;
        for (int32_t y = 0; y < a.height; y++)
            for (int32_t x = 0; x < a.width; x++)
                sum += a.Row(y)[x * ap + c] - b.Row(y)[x * bp + c];
        const int32_t md = sum / count;
        for (int32_t y = 0; y < a.height; y++)
            for (int32_t x = 0; x < a.width; x++) {
                const int32_t d = a.Row(y)[x * ap + c] - b.Row(y)[x * bp + c] - md;
                result += d * d;
            }
    }
    return result;
}

// Brings an unpredicted block to the halved scale of the residuals: 255 becomes 127. All bytes of
// a pixel are halved, a fourth channel included.
void HalveBlock(UvoImageBuffer& v) {
    const uint32_t bpp = v.bitsPerPixel / 8;
    for (int32_t y = 0; y < v.height; y++) {
        uint8_t* row = v.Row(y);
        for (uint32_t i = 0; i < static_cast<uint32_t>(v.width) * bpp; i++) row[i] >>= 1;
    }
}

inline int8_t Clamp127(int32_t v) {
    return static_cast<int8_t>(v < -127 ? -127 : v > 127 ? 127 : v);
}

}  // namespace

// Finds the vector in three steps: a coarse search by sum of absolute differences, a check of the
// winner against the zero vector, and a half-pixel step towards the best neighbour. The moved
// pixels go into `prediction`, whose buffer must hold 16x16 pixels; `vector` receives x, then y,
// in half pixels.
void OZAVEEncoder::SearchMotion(const UvoImageBuffer& current, uint32_t ux, uint32_t uy,
                                const UvoImageBuffer& reference, UvoImageBuffer& prediction,
                                int8_t vector[2]) {
    const int32_t x = static_cast<int32_t>(ux), y = static_cast<int32_t>(uy);
    const int32_t w = reference.width, h = reference.height;
    vector[0] = vector[1] = 0;
    prediction.width = current.width;
    prediction.height = current.height;
    if (current.width < 16 || current.height < 16) {
        // Macroblocks cut by an edge are not searched.
        const UvoImageBuffer at = View(reference, x, y, current.width, current.height);
        uvoCopyImage(&prediction, &at);
        return;
    }
    // Candidates must lie wholly within the reference, so the search needs no edge padding.
    auto inside = [&](int32_t dx, int32_t dy) {
        return x + dx >= 0 && y + dy >= 0 && x + dx + 16 <= w && y + dy + 16 <= h;
    };
    auto sad = [&](int32_t dx, int32_t dy) {
        const UvoImageBuffer at = View(reference, x + dx, y + dy, 16, 16);
        return uvoSumAbsDifference(&current, &at);
    };
    const UvoImageBuffer still = View(reference, x, y, 16, 16);
    const int32_t e0 = MeanRemovedSquareError(current, still);
    const uint32_t s0 = uvoSumAbsDifference(&current, &still);
    int32_t bx = 0, by = 0;
    uint32_t best = s0;
    for (int32_t dy = -kSearchReach; dy <= kSearchReach; dy += 2)
        for (int32_t dx = -kSearchReach; dx <= kSearchReach; dx += 2) {
            if (!inside(dx, dy)) continue;
            const uint32_t s = sad(dx, dy);
            // The strict comparison lets the zero vector win ties, and after it the candidate met
            // first.
            if (s < best) {
                best = s;
                bx = dx;
                by = dy;
            }
        }
    if (bx != 0 || by != 0) {
        const UvoImageBuffer at = View(reference, x + bx, y + by, 16, 16);
        // The lowest absolute difference can still fit worse once the mean is removed. Such a
        // winner is dropped, and `best` goes back to s0 because the neighbour threshold below is
        // taken from it.
        if (MeanRemovedSquareError(current, at) > e0) {
            bx = by = 0;
            best = s0;
        }
    }
    static const int8_t kNeighbours[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0},
                                             {1, 0},   {-1, 1}, {0, 1},  {1, 1}};
    int32_t nx = 0, ny = 0;
    // Stays false when no neighbour fits, as in a picture of exactly 16x16.
    bool found = false;
    uint32_t sn = 0;
    for (const auto& n : kNeighbours) {
        if (!inside(bx + n[0], by + n[1])) continue;
        const uint32_t s = sad(bx + n[0], by + n[1]);
        if (!found || s < sn) {
            found = true;
            sn = s;
            nx = n[0];
            ny = n[1];
        }
    }
    int32_t vx = 2 * bx, vy = 2 * by;
    // A neighbour within 5/4 of the best error pulls the vector half a pixel its way: with best
    // 1000, one of 1200 does and one of 1250 does not. The averaged position itself is not
    // measured. With best 0 the vector stays whole.
    if (found && sn < (5 * best) >> 2) {
        vx += nx;
        vy += ny;
    }
    vector[0] = Clamp127(vx);
    vector[1] = Clamp127(vy);

    // The prediction, averaging towards the half pixel.
    const int32_t sx = x + (vector[0] >> 1), sy = y + (vector[1] >> 1);
    // The shift rounds down, so a set low bit means halfway to the next pixel right or below. With
    // bx = 3 and nx = -1 the component is 5: source offset 2, averaged with offset 3. Both were
    // checked by `inside`, as the best position and its neighbour.
    const bool halfX = vector[0] & 1, halfY = vector[1] & 1;
    const UvoImageBuffer source = View(reference, sx, sy, 16, 16);
    if (!halfX && !halfY) {
        uvoCopyImage(&prediction, &source);
        return;
    }
    const UvoImageBuffer right = View(reference, sx + 1, sy, 16, 16);
    const UvoImageBuffer below = View(reference, sx, sy + 1, 16, 16);
    if (halfX && !halfY) {
        uvoAverageImages(&prediction, &source, &right);
    } else if (halfY && !halfX) {
        uvoAverageImages(&prediction, &source, &below);
    } else {
        const UvoImageBuffer corner = View(reference, sx + 1, sy + 1, 16, 16);
        // The fourth work picture is scratch for the lower pair, as the first three hold the
        // predictions AnalyzeMacroblock is comparing.
        UvoImageBuffer lower = *predictions_[3];
        uvoAverageImages(&prediction, &source, &right);
        uvoAverageImages(&lower, &below, &corner);
        uvoAverageImages(&prediction, &prediction, &lower);
    }
}

// Returns the macroblock's type: 0 unpredicted, 1 from the first reference, 2 from the average of
// both, -1 from the second. `current` is overwritten with the result, so all errors are measured
// before `half` or HalveBlock runs. `step` is only ever raised, gathering the largest value over
// the frame.
uint32_t OZAVEEncoder::AnalyzeMacroblock(UvoImageBuffer& current, uint32_t x, uint32_t y,
                                         const UvoImageBuffer& first, const UvoImageBuffer* second,
                                         int32_t* step, int8_t vector[4]) {
    UvoImageBuffer p1 = *predictions_[0];
    SearchMotion(current, x, y, first, p1, vector);
    vector[2] = vector[3] = 0;
    const int32_t act = BlockVariance(current);
    const int32_t e1 = MeanRemovedSquareError(current, p1);
    const uint32_t s1 = uvoSumAbsDifference(&current, &p1);
    auto half = [&](const UvoImageBuffer& p) {
        const int32_t r = uvoMakeHalfDifferenceImage(&current, &p);
        if (r > *step) *step = r;
    };
    if (!second) {
        // An error of 1,000,000 is accepted only if the block's own variance is greater; one of
        // 700,000 is accepted whatever the variance.
        if (e1 <= kUsableError && (act > e1 || e1 <= kAlwaysUsableError)) {
            half(p1);
            return 1;
        }
        HalveBlock(current);
        return 0;
    }
    UvoImageBuffer p2 = *predictions_[1];
    SearchMotion(current, x, y, *second, p2, vector + 2);
    const uint32_t s2 = uvoSumAbsDifference(&current, &p2);
    UvoImageBuffer pa = *predictions_[2];
    pa.width = current.width;
    pa.height = current.height;
    uvoAverageImages(&pa, &p1, &p2);
    const int32_t ea = MeanRemovedSquareError(current, pa);
    const uint32_t sa = uvoSumAbsDifference(&current, &pa);
    // The average must be no worse than either prediction alone, and neither may have three times
    // the other's error: 100 and 250 pass, 100 and 300 do not. With two references no path returns
    // 0.
    if (ea <= kUsableError && (act > ea || ea <= kAlwaysUsableError) && sa <= s1 && sa <= s2 &&
        3 * s1 > s2 && 3 * s2 > s1) {
        half(pa);
        return 2;
    }
    if (s1 <= s2) {
        // The unused reference's vector is cleared, since both are stored and differenced.
        vector[2] = vector[3] = 0;
        half(p1);
        return 1;
    }
    vector[0] = vector[1] = 0;
    half(p2);
    return static_cast<uint32_t>(-1);
}

// Returns 0 on success, 1 on refused input or a failed allocation; in both failures the frame's
// pixels are still untouched. On success the frame holds the halved data and the member arrays the
// types and vectors.
uint32_t OZAVEEncoder::AnalyzeDifference(UvoImageBuffer& frame, const UvoImageBuffer& reference,
                                         int32_t* step, const UvoImageBuffer* second) {
    if (!ready_ || !motionTypes_ || !step || !frame.pixels || !reference.pixels) return 1;
    auto alike = [&](const UvoImageBuffer& r) {
        return r.pixels && r.width == frame.width && r.height == frame.height &&
               r.bitsPerPixel == frame.bitsPerPixel;
    };
    if (!alike(reference) || (second && !alike(*second))) return 1;
    if (frame.bitsPerPixel != 24 && frame.bitsPerPixel != 32) return 1;
    if (frame.width < 0 || static_cast<uint32_t>(frame.width) != info_.width ||
        (frame.height != info_.height && frame.height != -info_.height) || frame.height <= 0)
        return 1;
    // Work pictures of the frames' depth.
    for (UvoImageBuffer*& p : predictions_) {
        // Work pictures are kept between calls and remade when depth or format changes. The slot
        // is cleared after deletion so that a failed creation leaves null there.
        if (p && (p->bitsPerPixel != frame.bitsPerPixel || p->format != frame.format)) {
            uvoDeleteImage(p);
            p = nullptr;
        }
        if (!p) p = uvoCreateImageBuffer(frame.format, 16, 16, frame.bitsPerPixel, 0);
        if (!p) return 1;
    }

    motionReferences_ = second ? 2 : 1;
    *step = 0;
    intraCount_ = 0;
    UvoImageBuffer cur = frame, ref = reference, ref2 = second ? *second : UvoImageBuffer{};
    // All pictures are turned together, so that one (x, y) means the same place in each.
    if (info_.height < 0) {
        uvoReverseImageRows(&cur);
        uvoReverseImageRows(&ref);
        if (second) uvoReverseImageRows(&ref2);
    }
    // Rounded up to take in partial macroblocks: width 100 gives 7, the last 4 pixels wide.
    const uint32_t across = (static_cast<uint32_t>(cur.width) + 15) / 16;
    const uint32_t down = (static_cast<uint32_t>(cur.height) + 15) / 16;
    for (uint32_t row = 0; row < down; row++)
        for (uint32_t column = 0; column < across; column++) {
            const int32_t x = static_cast<int32_t>(16 * column), y = static_cast<int32_t>(16 * row);
            const int32_t w = cur.width - x < 16 ? cur.width - x : 16;
            const int32_t h = cur.height - y < 16 ? cur.height - y : 16;
            UvoImageBuffer block = View(cur, x, y, w, h);
            const size_t i = static_cast<size_t>(row) * across + column;
            const uint32_t type =
                AnalyzeMacroblock(block, 16 * column, 16 * row, ref, second ? &ref2 : nullptr, step,
                                  motionVectors_ + 4 * i);
            motionTypes_[i] = static_cast<int8_t>(type);
            if (type == 0) intraCount_++;
        }
    // Vectors as differences: from the left neighbour, then from above.
    auto vector = [&](uint32_t r, uint32_t c) {
        return motionVectors_ + 4 * (size_t{r} * across + c);
    };
    // Right to left, so the left neighbour is still an undifferenced vector: 4, 6, 9 becomes 4, 2,
    // 3.
    for (uint32_t r = 0; r < down; r++)
        for (uint32_t c = across; c-- > 1;)
            for (int k = 0; k < 4; k++)
                vector(r, c)[k] = static_cast<int8_t>(vector(r, c)[k] - vector(r, c - 1)[k]);
    // Bottom to top for the same reason, on the values already differenced across. A result beyond
    // a signed byte wraps, 140 to -116, and byte-wide addition undoes it.
    for (uint32_t r = down; r-- > 1;)
        for (uint32_t c = 0; c < across; c++)
            for (int k = 0; k < 4; k++)
                vector(r, c)[k] = static_cast<int8_t>(vector(r, c)[k] - vector(r - 1, c)[k]);
    motionCount_ = static_cast<int32_t>(across * down);
    // With no block predicted `half` never ran and the step would be 0, the same as for a perfect
    // prediction; the largest value tells them apart.
    if (intraCount_ == motionCount_) *step = 0x7FFFFFFF;
    return 0;
}
