// Frame kernels. Each kernel reads the processor-type word when it is called;
// the SSE forms use 16-byte vectors with unaligned loads, so any view works.
#include "media/image/FrameKernels.h"

#include <cstdlib>
#include <cstring>

#include "base/AxoHeap.h"
#include "base/ZykLibrary.h"

#if defined(__SSE2__)
#include <emmintrin.h>
// Copies, averages, adds, subtracts, compares and smooths 24- and 32-bit images. Apart from
// smoothing, the kernels first check that sizes and depths fit and report a mismatch through the
// return value, then walk the images row by row, so strides may differ. Where the arithmetic is
// vectorised, sixteen-byte blocks come first and a plain loop finishes the row. Smoothing filters
// rows into three rotating buffers and combines those by column, which lets it work in place.
#define PEL_FRAME_SSE2 1
#endif

namespace {

using frame_kernels::Rounding;

bool Depth24or32(const UvoImageBuffer* i) {
    return i->bitsPerPixel == 24 || i->bitsPerPixel == 32;
}

bool SameSize(const UvoImageBuffer* a, const UvoImageBuffer* b) {
    return a->width == b->width && a->height == b->height;
}

uint32_t BytesPerPixel(const UvoImageBuffer* i) {
    return i->bitsPerPixel / 8;
}

bool HasSse() {
    return (zykGetEnabledProcessorType() & kZykProcessorSSE) != 0;
}

// The operands widen to int, so 255 + 255 keeps its carry until the shift. Floor(3, 4) is 3, while
// Ceil(3, 4) is 4.
inline uint8_t Floor(uint8_t a, uint8_t b) {
    return static_cast<uint8_t>((a + b) >> 1);
}
inline uint8_t Ceil(uint8_t a, uint8_t b) {
    return static_cast<uint8_t>((a + b + 1) >> 1);
}

// The row length must be a multiple of eight, because the streaming loop moves whole eight-byte
// words and would otherwise run past the end. uvoCopyImage tests this, and calls StoreFence after
// the last row.
void CopyRowNonTemporal(uint8_t* d, const uint8_t* s, uint32_t bytes) {
#if defined(__x86_64__) && defined(PEL_FRAME_SSE2)
    for (uint32_t i = 0; i < bytes; i += 8) {
        long long v;
        memcpy(&v, s + i, 8);
        _mm_stream_si64(reinterpret_cast<long long*>(d + i), v);
    }
#else
    memcpy(d, s, bytes);
#endif
}

void StoreFence() {
#if defined(PEL_FRAME_SSE2)
    _mm_sfence();
#endif
}

bool HasSse2() {
    return (zykGetEnabledProcessorType() & kZykProcessorSSE2) != 0;
}

// Copies at least this large go past the cache (non-temporal stores): far
// larger than any last-level cache, where keeping them would only evict.
constexpr uint64_t kNonTemporalBytes = uint64_t{256} << 20;

// Floor averages, sums or differences of `bytes` bytes, sixteen at a time
// with SSE2; the bytes done.
enum class ByteOp { kAverage, kAdd, kSubtract };
// Sums and differences wrap modulo 256. The result is a multiple of sixteen, or 0 without SSE2,
// and the caller must finish the row from there. Both inputs are loaded before each store, so d
// may be the same row as p or q.
template <ByteOp kOp>
uint32_t BytesVector([[maybe_unused]] uint8_t* d, [[maybe_unused]] const uint8_t* p,
                     [[maybe_unused]] const uint8_t* q, [[maybe_unused]] uint32_t bytes) {
    uint32_t i = 0;
#if defined(PEL_FRAME_SSE2)
    const __m128i one = _mm_set1_epi8(1);
    for (; i + 16 <= bytes; i += 16) {
        const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + i));
        __m128i r;
        // For 3 and 4 the rounded-up average is 4 and the low bits differ, so 1 comes off and 3
        // remains. For 3 and 5 the low bits agree and 4 stands.
        if (kOp == ByteOp::kAverage)
            // The rounded-up average less the lost low bit.
            r = _mm_sub_epi8(_mm_avg_epu8(u, v), _mm_and_si128(_mm_xor_si128(u, v), one));
        else if (kOp == ByteOp::kAdd)
            r = _mm_add_epi8(u, v);
        else
            r = _mm_sub_epi8(u, v);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), r);
    }
#endif
    return i;
}

// The pairs of rows of two images, in each image's own order.
template <class F>
void ForRows(const UvoImageBuffer* a, const UvoImageBuffer* b, F f) {
    // Only the height of a bounds the loop, so callers must have compared the sizes first.
    for (int32_t y = 0; y < a->height; y++) f(a->Row(y), b->Row(y));
}

}  // namespace

extern "C" {

// Returns 1 with nothing written when a pointer is null, the sizes differ or a depth is neither 24
// nor 32. The two depths need not be equal.
int32_t uvoCopyImage(UvoImageBuffer* destination, const UvoImageBuffer* source) {
    if (!destination || !source || !SameSize(destination, source) || !Depth24or32(destination) ||
        !Depth24or32(source))
        return 1;
    const uint32_t w = static_cast<uint32_t>(destination->width);
    const uint32_t dp = BytesPerPixel(destination), sp = BytesPerPixel(source);
    if (!source->pixels) {
        for (int32_t y = 0; y < destination->height; y++) memset(destination->Row(y), 0, w * sp);
        return 0;
    }
    if (dp == sp) {
        const uint32_t bytes = w * dp;
        // The product is formed in 64 bits because a large image can pass 2^32 bytes. At 32 bits
        // per pixel, 8192 x 8192 gives 32768 * 8192 = 268435456 bytes, which just reaches the
        // threshold.
        const uint64_t total = uint64_t{bytes} * static_cast<uint32_t>(destination->height);
        if (HasSse() && bytes % 8 == 0 && total >= kNonTemporalBytes) {
            ForRows(destination, source,
                    [&](uint8_t* d, const uint8_t* s) { CopyRowNonTemporal(d, s, bytes); });
            // Streamed stores are weakly ordered, so the fence has to come before the caller is
            // told that the copy is done.
            StoreFence();
        } else {
            // The rows may overlap when both buffers describe the same memory, which memmove
            // permits and memcpy does not.
            ForRows(destination, source,
                    [&](uint8_t* d, const uint8_t* s) { memmove(d, s, bytes); });
        }
        return 0;
    }
    // The depths differ here, so only three bytes per pixel are copied. The fourth byte of a
    // 32-bit destination keeps its old value.
    ForRows(destination, source, [&](uint8_t* d, const uint8_t* s) {
        for (uint32_t x = 0; x < w; x++, d += dp, s += sp) {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
        }
    });
    return 0;
}

// Each averaged byte is rounded down on all routes, so the choice of route does not change the
// colours. The fourth byte is averaged when all three images have 32 bits; with mixed depths a
// 32-bit destination keeps its own.
int32_t uvoAverageImages(UvoImageBuffer* destination, const UvoImageBuffer* a,
                         const UvoImageBuffer* b) {
    if (!destination || !a || !b || !SameSize(destination, a) || !SameSize(destination, b) ||
        !Depth24or32(destination) || !Depth24or32(a) || !Depth24or32(b))
        return 1;
    const uint32_t w = static_cast<uint32_t>(destination->width);
    const bool vector = HasSse2();
    if (destination->bitsPerPixel == 24 && a->bitsPerPixel == 24 && b->bitsPerPixel == 24 &&
        vector) {
        // Every byte is a colour byte.
        for (int32_t y = 0; y < destination->height; y++) {
            uint8_t* d = destination->Row(y);
            const uint8_t* p = a->Row(y);
            const uint8_t* q = b->Row(y);
            for (uint32_t i = BytesVector<ByteOp::kAverage>(d, p, q, 3 * w); i < 3 * w; i++)
                d[i] = Floor(p[i], q[i]);
        }
        return 0;
    }
    if (destination->bitsPerPixel == 32 && a->bitsPerPixel == 32 && b->bitsPerPixel == 32) {
        // Four bytes a step: the floor average without carries between bytes.
        for (int32_t y = 0; y < destination->height; y++) {
            uint8_t* d = destination->Row(y);
            const uint8_t* p = a->Row(y);
            const uint8_t* q = b->Row(y);
            // The vector part stops on a multiple of sixteen bytes, so dividing by four gives
            // whole pixels. A row of 6 pixels has 24 bytes: 16 are done there, and pixels 4 and 5
            // are left for the loop.
            const uint32_t done = vector ? BytesVector<ByteOp::kAverage>(d, p, q, 4 * w) / 4 : 0;
            for (uint32_t x = done; x < w; x++) {
                uint32_t u, v;
                memcpy(&u, p + 4 * x, 4);
                memcpy(&v, q + 4 * x, 4);
                // Shared bits count fully and differing bits by half. The mask clears the top bit
                // of each byte, where the shift brought in the low bit of the byte above. For
                // bytes 3 and 4 this is 0 + (7 >> 1) = 3.
                const uint32_t r = (u & v) + (((u ^ v) >> 1) & 0x7F7F7F7Fu);
                memcpy(d + 4 * x, &r, 4);
            }
        }
        return 0;
    }
    // Mixed depths arrive here, and so do three 24-bit images when the SSE2 flag is off. Each
    // image advances by its own pixel size.
    const uint32_t dp = BytesPerPixel(destination), ap = BytesPerPixel(a), bp = BytesPerPixel(b);
    for (int32_t y = 0; y < destination->height; y++) {
        uint8_t* d = destination->Row(y);
        const uint8_t* p = a->Row(y);
        const uint8_t* q = b->Row(y);
        for (uint32_t x = 0; x < w; x++, d += dp, p += ap, q += bp)
            for (int c = 0; c < 3; c++) d[c] = Floor(p[c], q[c]);
    }
    return 0;
}

}  // extern "C"

namespace {

// The null tests must come first because the other terms dereference both pointers. Checking the
// depth of d is enough, as s has the same depth by then.
bool SameShape(const UvoImageBuffer* d, const UvoImageBuffer* s) {
    return d && s && SameSize(d, s) && d->bitsPerPixel == s->bitsPerPixel && Depth24or32(d);
}

// Bytes wrap instead of saturating, so adding a source after subtracting it restores the
// destination exactly: 10 - 20 is stored as 246, and 246 + 20 = 266 wraps back to 10. At 32 bits
// the fourth byte takes part as well.
template <bool kAdd>
int32_t Combine(UvoImageBuffer* destination, const UvoImageBuffer* source) {
    if (!SameShape(destination, source)) return 1;
    const uint32_t bytes = static_cast<uint32_t>(destination->width) * BytesPerPixel(destination);
    const bool vector = HasSse2();
    ForRows(destination, source, [&](uint8_t* d, const uint8_t* s) {
        uint32_t i = 0;
        // The spaced angle brackets enclose a single template argument, the choice of operation;
        // they are not comparisons.
        if (vector) i = BytesVector < kAdd ? ByteOp::kAdd : ByteOp::kSubtract > (d, d, s, bytes);
        for (; i < bytes; i++) d[i] = static_cast<uint8_t>(kAdd ? d[i] + s[i] : d[i] - s[i]);
    });
    return 0;
}

}  // namespace

extern "C" {

int32_t uvoSubtractImage(UvoImageBuffer* destination, const UvoImageBuffer* source) {
    return Combine<false>(destination, source);
}

int32_t uvoAddImage(UvoImageBuffer* destination, const UvoImageBuffer* source) {
    return Combine<true>(destination, source);
}

// Replaces a with half of a - b and returns the largest jump, within one channel, between the
// differences of consecutive pixels. A jump is at most 510, from -255 to 255, so the 512 returned
// for mismatched images cannot be mistaken for a measurement.
int32_t uvoMakeHalfDifferenceImage(UvoImageBuffer* a, const UvoImageBuffer* b) {
    if (!SameShape(a, b)) return 512;
    const uint32_t bpp = BytesPerPixel(a);
    // The fourth byte is halved along with the others, but it counts towards the result only if a
    // carries the alpha flag.
    const uint32_t measured = bpp == 4 && (a->format & kUvoFormatAlpha) ? 4 : 3;
    const uint32_t w = static_cast<uint32_t>(a->width);
    // These start at zero and are not reset between rows. The first pixel is therefore measured
    // against 0, and the first pixel of a later row against the last one of the row before.
    int32_t previous[4] = {0, 0, 0, 0};
    int32_t step = 0;
    ForRows(a, b, [&](uint8_t* p, const uint8_t* q) {
        for (uint32_t x = 0; x < w; x++, p += bpp, q += bpp) {
            for (uint32_t c = 0; c < bpp; c++) {
                const int32_t d = p[c] - q[c];
                // The division truncates toward zero and the cast keeps the low eight bits: 10 -
                // 15 = -5 halves to -2 and is stored as 254. The full difference, not the half, is
                // remembered for the next pixel.
                p[c] = static_cast<uint8_t>(d / 2);
                if (c < measured) {
                    const int32_t change = std::abs(d - previous[c]);
                    if (change > step) step = change;
                }
                previous[c] = d;
            }
        }
    });
    return step;
}

}  // extern "C"

namespace {

// Separate pixel steps allow one image to have 24 bits and the other 32. Only the first three
// bytes of a pixel are counted, and the sum wraps at 2^32.
uint32_t SumAbsPlain(const UvoImageBuffer* a, const UvoImageBuffer* b) {
    const uint32_t ap = BytesPerPixel(a), bp = BytesPerPixel(b);
    const uint32_t w = static_cast<uint32_t>(a->width);
    uint32_t sum = 0;
    ForRows(a, b, [&](const uint8_t* p, const uint8_t* q) {
        for (uint32_t x = 0; x < w; x++, p += ap, q += bp)
            for (int c = 0; c < 3; c++) sum += static_cast<uint32_t>(std::abs(p[c] - q[c]));
    });
    return sum;
}

// Every byte of each row; at 32 bits the fourth byte only for alpha images.
uint32_t SumAbsWide(const UvoImageBuffer* a, const UvoImageBuffer* b) {
    const uint32_t bytes = static_cast<uint32_t>(a->width) * BytesPerPixel(a);
    const bool skipFourth = a->bitsPerPixel == 32 && !(a->format & kUvoFormatAlpha);
    uint64_t sum = 0;
#if defined(PEL_FRAME_SSE2)
    // Clearing the fourth byte in both operands makes its difference 0. The lanes are
    // little-endian, so that byte is the top one of each 32-bit lane.
    const __m128i keep = skipFourth ? _mm_set1_epi32(0x00FFFFFF) : _mm_set1_epi32(-1);
#endif
    ForRows(a, b, [&](const uint8_t* p, const uint8_t* q) {
        uint32_t i = 0;
#if defined(PEL_FRAME_SSE2)
        __m128i acc = _mm_setzero_si128();
        for (; i + 16 <= bytes; i += 16) {
            const __m128i u =
                _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), keep);
            const __m128i v =
                _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q + i)), keep);
            // Each half of the register yields the sum over its eight bytes in a 64-bit lane, so
            // the row total cannot overflow. The two lanes are added together after the loop.
            acc = _mm_add_epi64(acc, _mm_sad_epu8(u, v));
        }
        alignas(16) uint64_t lanes[2];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), acc);
        sum += lanes[0] + lanes[1];
#endif
        // The vector loop leaves i at a multiple of sixteen, so i % 4 still gives the position
        // within the pixel.
        for (; i < bytes; i++)
            if (!(skipFourth && i % 4 == 3)) sum += static_cast<uint32_t>(std::abs(p[i] - q[i]));
    });
    return static_cast<uint32_t>(sum);
}

}  // namespace

extern "C" {

// Unusable input returns 0x7FFFFFFF, which a search for the smallest sum would treat as a very
// poor match. The two helpers are not interchangeable for 32-bit images with alpha: SumAbsWide
// counts the fourth byte and SumAbsPlain does not.
uint32_t uvoSumAbsDifference(const UvoImageBuffer* a, const UvoImageBuffer* b) {
    if (!a || !b || !SameSize(a, b) || !Depth24or32(a) || !Depth24or32(b)) return 0x7FFFFFFF;
    const uint32_t bytes = static_cast<uint32_t>(a->width) * BytesPerPixel(a);
    if (HasSse() && a->bitsPerPixel == b->bitsPerPixel && bytes % 8 == 0) return SumAbsWide(a, b);
    return SumAbsPlain(a, b);
}

}  // extern "C"

// ---- smoothing ----

namespace frame_kernels {

// Averages the left and right neighbours, then averages that with the pixel itself, rounding both
// times. Neighbours lie four bytes away, so channels do not mix. For 10, 11, 13 rounding up gives
// Ceil(11, 12) = 12 and rounding down gives Floor(11, 11) = 11. The end pixels are copied. The
// output must not overlap the row, because row[i - 4] has to be unfiltered when it is read.
void SmoothRowPortable(uint8_t* out, const uint8_t* row, uint32_t width, Rounding rounding) {
    const uint32_t bytes = 4 * width;
    if (width < 3) {
        memcpy(out, row, bytes);
        return;
    }
    memcpy(out, row, 4);
    memcpy(out + bytes - 4, row + bytes - 4, 4);
    if (rounding == Rounding::kUp) {
        for (uint32_t i = 4; i < bytes - 4; i++)
            out[i] = Ceil(row[i], Ceil(row[i - 4], row[i + 4]));
    } else {
        for (uint32_t i = 4; i < bytes - 4; i++)
            out[i] = Floor(row[i], Floor(row[i - 4], row[i + 4]));
    }
}

// Does the same across three rows. The inputs stay unchanged, which Smoother::Region needs because
// it uses mid again as the upper row of the next step.
void SmoothColumnPortable(uint8_t* out, const uint8_t* up, const uint8_t* mid, const uint8_t* down,
                          uint32_t bytes, Rounding rounding) {
    if (rounding == Rounding::kUp) {
        for (uint32_t i = 0; i < bytes; i++) out[i] = Ceil(mid[i], Ceil(up[i], down[i]));
    } else {
        for (uint32_t i = 0; i < bytes; i++) out[i] = Floor(mid[i], Floor(up[i], down[i]));
    }
}

#if defined(PEL_FRAME_SSE2)
namespace {

inline __m128i Load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The floor average is the rounded-up one less the lost low bit.
inline __m128i Average(__m128i a, __m128i b, Rounding r) {
    const __m128i up = _mm_avg_epu8(a, b);
    if (r == Rounding::kUp) return up;
    return _mm_sub_epi8(up, _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

}  // namespace
#endif

// Has to produce the same bytes as SmoothRowPortable for a given rounding. Without SSE2 it returns
// false and leaves out untouched, and Smoother::Row then runs the portable form.
bool SmoothRowVector(uint8_t* out, const uint8_t* row, uint32_t width, Rounding rounding) {
#if defined(PEL_FRAME_SSE2)
    const uint32_t bytes = 4 * width;
    if (width < 3) {
        memcpy(out, row, bytes);
        return true;
    }
    memcpy(out, row, 4);
    uint32_t i = 4;
    // The right-hand load covers bytes i + 4 to i + 19, hence the 20. The same bound keeps the
    // store clear of the last pixel. Six pixels are 24 bytes, so one step writes bytes 4 to 19 and
    // the last four are copied at the end.
    for (; i + 20 <= bytes; i += 16) {
        const __m128i side = Average(Load(row + i - 4), Load(row + i + 4), rounding);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         Average(Load(row + i), side, rounding));
    }
    for (; i < bytes - 4; i++)
        out[i] = rounding == Rounding::kUp ? Ceil(row[i], Ceil(row[i - 4], row[i + 4]))
                                           : Floor(row[i], Floor(row[i - 4], row[i + 4]));
    memcpy(out + bytes - 4, row + bytes - 4, 4);
    return true;
#else
    return false;
#endif
}

bool SmoothColumnVector(uint8_t* out, const uint8_t* up, const uint8_t* mid, const uint8_t* down,
                        uint32_t bytes, Rounding rounding) {
#if defined(PEL_FRAME_SSE2)
    uint32_t i = 0;
    for (; i + 16 <= bytes; i += 16) {
        const __m128i v =
            Average(Load(mid + i), Average(Load(up + i), Load(down + i), rounding), rounding);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
    }
    // The portable form finishes the remaining bytes with the same rounding; there may be none.
    SmoothColumnPortable(out + i, up + i, mid + i, down + i, bytes - i, rounding);
    return true;
#else
    return false;
#endif
}

}  // namespace frame_kernels

namespace {

using namespace frame_kernels;

// Holds the settings and buffers for one smoothing call. The rows are borrowed: the caller
// allocates and frees them, and each must hold four bytes per pixel of the widest region.
struct Smoother {
    Rounding rounding;
    bool vector;
    uint8_t* rows[3];

    void Row(uint8_t* out, const uint8_t* row, uint32_t width) const {
        if (!vector || !SmoothRowVector(out, row, width, rounding))
            SmoothRowPortable(out, row, width, rounding);
    }
    void Column(uint8_t* out, const uint8_t* up, const uint8_t* mid, const uint8_t* down,
                uint32_t bytes) const {
        if (!vector || !SmoothColumnVector(out, up, mid, down, bytes, rounding))
            SmoothColumnPortable(out, up, mid, down, bytes, rounding);
    }

    // Filters a region of at least 2x2 pixels. Every source row is read into
    // a buffer before the destination row above it is written, so the source
    // may be the destination.
    void Region(uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride, uint32_t w,
                uint32_t h) const {
        const uint32_t bytes = 4 * w;
        uint8_t* up = rows[0];
        uint8_t* mid = rows[1];
        uint8_t* down = rows[2];
        // With h = 4, rows 0 and 1 are buffered first. Then row 2 is buffered before destination
        // row 1 is written, and row 3 before destination row 2.
        Row(up, src, w);
        Row(mid, src + srcStride, w);
        // The first and last rows lack a neighbour on one side, so they are filtered horizontally
        // only.
        memcpy(dst, up, bytes);
        for (uint32_t y = 1; y + 1 < h; y++) {
            Row(down, src + static_cast<ptrdiff_t>(y + 1) * srcStride, w);
            Column(dst + static_cast<ptrdiff_t>(y) * dstStride, up, mid, down, bytes);
            // Rotating the pointers saves copying rows; the oldest buffer is the next to be
            // overwritten.
            uint8_t* t = up;
            up = mid;
            mid = down;
            down = t;
        }
        // Here mid holds the last row. This is also true for h = 2, where the loop does not run
        // and mid is still row 1.
        memcpy(dst + static_cast<ptrdiff_t>(h - 1) * dstStride, mid, bytes);
    }
};

}  // namespace

extern "C" {

// Without a mask, smooths the source into the destination. With one, a 32-bit destination is
// smoothed in place wherever the mask byte is zero, and the source pixels are not read. Blocks are
// 16 by 16 pixels whatever blockSize says. Other depths, and images under two pixels in either
// direction, are copied from the source if there is one.
void uvoSmoothImageBlocks(UvoImageBuffer* destination, const UvoImageBuffer* source,
                          const uint8_t* mask, uint32_t blockSize) {
    (void)blockSize;
    if (!destination) return;
    if (destination->bitsPerPixel != 32 || destination->width < 2 || destination->height < 2) {
        if (source) uvoCopyImage(destination, source);
        return;
    }
    if (!source) source = destination;
    const uint32_t width = static_cast<uint32_t>(destination->width);
    const uint32_t height = static_cast<uint32_t>(destination->height);
    if (!mask && (source->bitsPerPixel != 32 || source->width < destination->width ||
                  source->height < destination->height || !source->pixels))
        return;

    const uint32_t type = zykGetEnabledProcessorType();
    Smoother s;
    const bool even = width % 2 == 0;
    // Rounding goes up only for an even width with the SSE flag, so the same image can smooth
    // slightly differently on another processor. The MMX flag alone selects the vector code but
    // keeps rounding down.
    s.rounding = even && (type & kZykProcessorSSE) ? Rounding::kUp : Rounding::kDown;
    s.vector = even && (type & (kZykProcessorSSE | kZykProcessorMMX));
    // Each buffer row is padded to a multiple of 16 bytes: a width of 5 needs 20 bytes and gets
    // 32. Sizing by the full width makes any masked region fit too.
    const uint32_t rowBytes = (4 * width + 15) & ~15u;
    uint8_t* block = static_cast<uint8_t*>(axoHeapAllocate(0, 3 * rowBytes, 0));
    // A failed allocation leaves the destination as it was.
    if (!block) return;
    for (int i = 0; i < 3; i++) s.rows[i] = block + i * rowBytes;

    if (!mask) {
        s.Region(destination->pixels, destination->stride, source->pixels, source->stride, width,
                 height);
    } else {
        // Both counts round up so that partial blocks at the right and bottom edges have a mask
        // byte. A width of 40 gives three blocks across.
        const uint32_t across = (width + 15) / 16, down = (height + 15) / 16;
        for (uint32_t by = 0; by < down; by++) {
            const uint32_t top = 16 * by;
            const uint32_t h = height - top < 16 ? height - top : 16;
            for (uint32_t bx = 0; bx < across;) {
                if (mask[by * across + bx]) {
                    bx++;
                    continue;
                }
                // Adjacent clear blocks merge into one region, so the filter runs across the
                // borders between them. Bands of sixteen rows stay separate, which leaves the
                // first and last row of each region filtered horizontally only.
                uint32_t end = bx;
                while (end < across && !mask[by * across + end]) end++;
                // The region is clipped at the right edge. With a width of 40 and mask bytes 1, 0,
                // 0, bx is 1 and end is 3, so left is 16 and w is the smaller of 32 and 24.
                const uint32_t left = 16 * bx;
                const uint32_t w = 16 * (end - bx) < width - left ? 16 * (end - bx) : width - left;
                // A region one pixel wide or one row high is left as it is.
                if (w >= 2 && h >= 2) {
                    uint8_t* at = destination->Row(static_cast<int32_t>(top)) + 4 * left;
                    s.Region(at, destination->stride, at, destination->stride, w, h);
                }
                bx = end;
            }
        }
    }
    axoHeapFree(0, block, 0);
}

}  // extern "C"
