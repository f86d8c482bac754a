/*
 * Turns rectangles, ellipses, lines and polygons into one clipped horizontal span per row and
 * paints those spans solid, blended or through tone tables. Each uvoShape call starts with
 * BeginShape, which stores the colour and empties the span list, then records rows and ends with
 * EndShape, which picks a span kernel and installs FillShape and FrameShape in the context's ops.
 * Pixels change only when one of those ops is called afterwards. Spans, faded colour and tone
 * tables live in the context, so a new shape replaces the previous one. A shape with no visible
 * row leaves ops that draw nothing.
 */
#include "graphics/UvoShapes.h"

#include <immintrin.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "base/ZykLibrary.h"

namespace uvos {

// The plain loop whose result the vector versions must match; a count of zero or less stores
// nothing.
void SolidSpan32(uint32_t* pixels, uint32_t color, int32_t count) {
    for (int32_t i = 0; i < count; i++) pixels[i] = color;
}

namespace {

// Spans this short are stored word by word.
constexpr int32_t kShortSpan = 8;

// An unaligned store of the first eight words, aligned 32-byte stores up to
// the last boundary and an unaligned store of the last eight words: the
// overlaps store the same words again, so the bytes are those of the plain
// loop. A 32-byte store across a cache line costs two; the aligned body never
// crosses one, wherever the row starts.
__attribute__((target("avx2"))) void SolidSpan32Avx2(uint32_t* pixels, uint32_t color,
                                                     int32_t count) {
    // Below eight pixels the two unaligned stores would reach outside the span. An address off a
    // 4-byte boundary would put the aligned stores out of step with the pixels, so the overlaps
    // would no longer store equal words.
    if (count < kShortSpan || (reinterpret_cast<uintptr_t>(pixels) & 3)) {
        for (int32_t i = 0; i < count; i++) pixels[i] = color;
        return;
    }
    const __m256i v = _mm256_set1_epi32(static_cast<int32_t>(color));
    uint32_t* const end = pixels + count;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pixels), v);
    // This is the first 32-byte boundary strictly after the start, at most eight pixels on, so the
    // store above covers the gap. A start 4 bytes past a boundary gives p seven pixels in; a start
    // on a boundary gives eight.
    uint32_t* p = reinterpret_cast<uint32_t*>((reinterpret_cast<uintptr_t>(pixels) + 32) & ~uintptr_t{31});
    for (; end - p >= 32; p += 32) {
        __m256i* q = reinterpret_cast<__m256i*>(p);
        _mm256_store_si256(q, v);
        _mm256_store_si256(q + 1, v);
        _mm256_store_si256(q + 2, v);
        _mm256_store_si256(q + 3, v);
    }
    for (; end - p >= 8; p += 8) _mm256_store_si256(reinterpret_cast<__m256i*>(p), v);
    // The last store is counted back from the end and overlaps words already written. The minimum
    // count of eight keeps end - 8 inside the span, and nothing is left when p has reached the
    // end.
    if (p < end) _mm256_storeu_si256(reinterpret_cast<__m256i*>(end - 8), v);
}

}  // namespace

// The same words in 16-byte stores once the address allows (32-byte ones
// with AVX2).
void SolidSpan32Simd(uint32_t* pixels, uint32_t color, int32_t count) {
    // The AVX2 routine handles the whole span, including short and unaligned ones, so nothing
    // remains for the code below.
    if (uvoGetSimdLevel() >= kUvoSimdAvx2) return SolidSpan32Avx2(pixels, color, count);
    int32_t i = 0;
    while (i < count && (reinterpret_cast<uintptr_t>(pixels + i) & 15)) pixels[i++] = color;
    const __m128i v = _mm_set1_epi32(static_cast<int32_t>(color));
    for (; i + 16 <= count; i += 16) {
        __m128i* p = reinterpret_cast<__m128i*>(pixels + i);
        _mm_store_si128(p, v);
        _mm_store_si128(p + 1, v);
        _mm_store_si128(p + 2, v);
        _mm_store_si128(p + 3, v);
    }
    for (; i + 4 <= count; i += 4) _mm_store_si128(reinterpret_cast<__m128i*>(pixels + i), v);
    for (; i < count; i++) pixels[i] = color;
}

namespace {

// The colour must already be faded, as it is added without scaling; share is what remains of the
// destination, out of 256. With share 128, a destination byte of 200 and a colour byte of 64 give
// 100 + 64 = 164. Mode 0 keeps the destination alpha, mode 1 scales it like a colour byte, and the
// rest compose it.
inline uint32_t BlendPixel(uint32_t d, uint32_t color, uint32_t share, int32_t alphaMode) {
    uint32_t out = 0;
    for (int k = 0; k < 3; k++) {
        const uint32_t v = (((d >> (8 * k)) & 0xFF) * share >> 8) + ((color >> (8 * k)) & 0xFF);
        out |= (v > 255 ? 255 : v) << (8 * k);
    }
    const uint32_t a = d >> 24;
    switch (alphaMode) {
        case 0:
            out |= a << 24;
            break;
        case 1:
            out |= ((a * share) >> 8) << 24;
            break;
        default:
            // Scaling the complement can only raise alpha: an opaque pixel stays at 255, where
            // mode 1 with share 128 would lower it to 127.
            out |= (255 - (((255 - a) * share) >> 8)) << 24;
            break;
    }
    return out;
}

}  // namespace

void BlendSpan32(uint32_t* pixels, uint32_t color, int32_t alphaMode, int32_t count) {
    // Share runs from 1 for an alpha of 255 to 256 for an alpha of 0, where the destination is
    // kept whole and the colour is still added.
    const uint32_t share = 256 - (color >> 24);
    for (int32_t i = 0; i < count; i++) pixels[i] = BlendPixel(pixels[i], color, share, alphaMode);
}

// Four pixels at a time: each byte times its share (256 for a kept alpha
// byte) in 16-bit lanes, the alpha byte inverted around it when it composes,
// then the faded colour added with saturation.
namespace {

// Processes full groups of eight and returns how many pixels are done; the caller must finish the
// rest. The mode has to be 0, 1 or 2, because only 2 inverts alpha here while BlendPixel composes
// for every value but 0 and 1.
__attribute__((target("avx2"))) int32_t BlendSpan32Avx2(uint32_t* pixels, uint32_t color,
                                                        int32_t alphaMode, int32_t count) {
    const uint32_t share = 256 - (color >> 24);
    const int16_t sh = static_cast<int16_t>(share),
                  ash = static_cast<int16_t>(alphaMode == 0 ? 256 : share);
    const __m256i mul =
        _mm256_setr_epi16(sh, sh, sh, ash, sh, sh, sh, ash, sh, sh, sh, ash, sh, sh, sh, ash);
    // Flipping the alpha byte's bits turns a into 255 - a. Flipping before and after the
    // multiplication therefore gives the same value as the composing case of BlendPixel, and a
    // zero mask leaves the other modes alone.
    const __m256i flip = _mm256_set1_epi32(alphaMode == 2 ? static_cast<int32_t>(0xFF000000u) : 0);
    // The colour's alpha byte is cleared because it has already acted through share; adding it
    // would change the finished destination alpha.
    const __m256i add = _mm256_set1_epi32(static_cast<int32_t>(color & 0x00FFFFFF));
    const __m256i zero = _mm256_setzero_si256();
    int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        __m256i d = _mm256_xor_si256(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + i)), flip);
        // The product is at most 255 * 256 = 65280 and fits an unsigned 16-bit lane. Unpacking and
        // packing both work within 128-bit halves, so the pixels return to their original order.
        __m256i lo = _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(d, zero), mul), 8);
        __m256i hi = _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(d, zero), mul), 8);
        d = _mm256_xor_si256(_mm256_packus_epi16(lo, hi), flip);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pixels + i), _mm256_adds_epu8(d, add));
    }
    return i;
}

}  // namespace

void BlendSpan32Simd(uint32_t* pixels, uint32_t color, int32_t alphaMode, int32_t count) {
    if (uvoGetSimdLevel() >= kUvoSimdAvx2) {
        // At most seven pixels are left after this; the 16-byte loop can take four of them and the
        // scalar loop the others, all with the same arithmetic.
        const int32_t done = BlendSpan32Avx2(pixels, color, alphaMode, count);
        pixels += done;
        count -= done;
    }
    const uint32_t share = 256 - (color >> 24);
    const int16_t alphaShare = static_cast<int16_t>(alphaMode == 0 ? 256 : share);
    const __m128i mul =
        _mm_set_epi16(alphaShare, static_cast<int16_t>(share), static_cast<int16_t>(share),
                      static_cast<int16_t>(share), alphaShare, static_cast<int16_t>(share),
                      static_cast<int16_t>(share), static_cast<int16_t>(share));
    const __m128i flip = _mm_set1_epi32(alphaMode == 2 ? static_cast<int32_t>(0xFF000000u) : 0);
    const __m128i add = _mm_set1_epi32(static_cast<int32_t>(color & 0x00FFFFFF));
    const __m128i zero = _mm_setzero_si128();
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        __m128i d =
            _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + i)), flip);
        __m128i lo = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), mul), 8);
        __m128i hi = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(d, zero), mul), 8);
        d = _mm_xor_si128(_mm_packus_epi16(lo, hi), flip);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + i), _mm_adds_epu8(d, add));
    }
    for (; i < count; i++) pixels[i] = BlendPixel(pixels[i], color, share, alphaMode);
}

}  // namespace uvos

namespace {

using namespace uvos;

bool HasAlpha(const UvoImageBuffer* image) {
    return (image->format & kUvoFormatAlpha) != 0;
}

// The row offset is widened before multiplying, so it does not overflow 32 bits on a large image.
// The row number is not checked; the clipped spans are what bounds it.
uint8_t* DestinationRow(UvoDrawContext* c, int32_t y) {
    return c->destination->pixels + static_cast<ptrdiff_t>(y) * c->destination->stride;
}

// Span kernels; left..right inclusive.

bool Solid32(UvoDrawContext* c, uint8_t* row, int32_t l, int32_t r) {
    // An empty span, with r below l, stores nothing and still returns true. A false return from a
    // kernel makes FillShape and FrameShape stop at that row.
    if (r >= l) SolidSpan32(reinterpret_cast<uint32_t*>(row) + l, c->shapeColor, r - l + 1);
    return true;
}
// Skips the level test that SolidSpan32Simd makes for each span, so it may be selected only where
// AVX2 is available, as EndShape does.
bool Solid32Avx2(UvoDrawContext* c, uint8_t* row, int32_t l, int32_t r) {
    if (r >= l) SolidSpan32Avx2(reinterpret_cast<uint32_t*>(row) + l, c->shapeColor, r - l + 1);
    return true;
}
bool Solid32Simd(UvoDrawContext* c, uint8_t* row, int32_t l, int32_t r) {
    if (r >= l) SolidSpan32Simd(reinterpret_cast<uint32_t*>(row) + l, c->shapeColor, r - l + 1);
    return true;
}
bool Solid24(UvoDrawContext* c, uint8_t* row, int32_t l, int32_t r) {
    for (int32_t x = l; x <= r; x++) {
        row[3 * x] = static_cast<uint8_t>(c->shapeColor);
        row[3 * x + 1] = static_cast<uint8_t>(c->shapeColor >> 8);
        row[3 * x + 2] = static_cast<uint8_t>(c->shapeColor >> 16);
    }
    return true;
}
bool Solid16(UvoDrawContext* c, uint8_t* row, int32_t l, int32_t r) {
    for (int32_t x = l; x <= r; x++) {
        // The low 16 bits go out unconverted, low byte first, so the colour has to be given in the
        // destination's own 16-bit layout.
        row[2 * x] = static_cast<uint8_t>(c->shapeColor);
        row[2 * x + 1] = static_cast<uint8_t>(c->shapeColor >> 8);
    }
    return true;
}
bool Solid8(UvoDrawContext* c, uint8_t* row, int32_t l, int32_t r) {
    if (r >= l)
        memset(row + l, static_cast<uint8_t>(c->shapeColor), static_cast<size_t>(r - l + 1));
    return true;
}
// Bit 0 of the colour into every covered bit, the first pixel in the top bit.
bool Solid1(UvoDrawContext* c, uint8_t* row, int32_t l, int32_t r) {
    const bool set = c->shapeColor & 1;
    for (int32_t x = l; x <= r;) {
        const int32_t byte = x >> 3;
        const int32_t end = r < byte * 8 + 7 ? r : byte * 8 + 7;
        // The left term removes the pixels before x and the right term those after end. A span
        // from 3 to 12 writes mask 0x1F in byte 0 and 0xF8 in byte 1, so the neighbouring bits
        // survive.
        const uint8_t mask = static_cast<uint8_t>((0xFF >> (x & 7)) & (0xFF << (7 - (end & 7))));
        row[byte] = static_cast<uint8_t>(set ? row[byte] | mask : row[byte] & ~mask);
        x = end + 1;
    }
    return true;
}
// Stands in for combinations that cannot be painted; its false return ends the drawing at the
// first row with no pixel changed.
bool Refuse(UvoDrawContext*, uint8_t*, int32_t, int32_t) {
    return false;
}

// Takes the faded colour that EndShape put in state.parameter, not shapeColor, which keeps the
// unfaded one.
bool Blend32(UvoDrawContext* c, uint8_t* row, int32_t l, int32_t r) {
    if (r >= l)
        BlendSpan32(reinterpret_cast<uint32_t*>(row) + l, c->state.parameter, c->shapeAlphaMode,
                    r - l + 1);
    return true;
}
bool Blend32Simd(UvoDrawContext* c, uint8_t* row, int32_t l, int32_t r) {
    if (r >= l)
        BlendSpan32Simd(reinterpret_cast<uint32_t*>(row) + l, c->state.parameter, c->shapeAlphaMode,
                        r - l + 1);
    return true;
}
bool Blend24(UvoDrawContext* c, uint8_t* row, int32_t l, int32_t r) {
    const uint8_t* t = c->state.tone1;
    const uint32_t color = c->state.parameter;
    for (int32_t x = l; x <= r; x++)
        for (int k = 0; k < 3; k++) {
            // EndShape fills tone1 with i * share >> 8, so this equals the colour part of
            // BlendPixel with the multiplication looked up.
            const uint32_t v = t[row[3 * x + k]] + ((color >> (8 * k)) & 0xFF);
            row[3 * x + k] = static_cast<uint8_t>(v > 255 ? 255 : v);
        }
    return true;
}
bool Tone(UvoDrawContext* c, uint8_t* row, int32_t l, int32_t r) {
    const uint32_t bytes = c->destination->bitsPerPixel / 8;
    // The tables follow the byte order of the pixel. Only three bytes are mapped, so the fourth
    // byte of a 32-bit pixel stays as it was.
    const uint8_t* tables[3] = {c->state.tone1, c->state.tone2, c->state.toneOp};
    for (int32_t x = l; x <= r; x++) {
        uint8_t* p = row + static_cast<ptrdiff_t>(x) * bytes;
        for (int k = 0; k < 3; k++) p[k] = tables[k][p[k]];
    }
    return true;
}

}  // namespace

namespace {

int32_t DrawsNothing(UvoDrawContext*) {
    return 0;
}

// INT32_MIN in first marks an empty list; last and the row entries are then left over from an
// earlier shape and must not be read.
bool HasRows(const UvoDrawContext* c) {
    return c->spans && c->spans->first != INT32_MIN;
}

// Compares kernel addresses, so a further solid 32-bit kernel has to be added here before its full
// rows can be merged.
bool IsSolid32(const UvoDrawContext* c) {
    return c->spanKernel == Solid32 || c->spanKernel == Solid32Avx2 || c->spanKernel == Solid32Simd;
}

// Of a solid 32-bit fill, the rows from y on that are whole rows of a
// destination whose rows follow each other without padding: those are one
// span.
int32_t WholeRowsFrom(const UvoDrawContext* c, int32_t y) {
    const UvoImageBuffer* d = c->destination;
    const UvoSpanRows* s = c->spans;
    // Padding between rows would be painted over by a merged span, so the stride must equal the
    // pixel bytes exactly. The kernel must also be a solid one, which can run past a row's end
    // without needing to know the row.
    if (!IsSolid32(c) || d->stride != 4 * d->width) return 0;
    int32_t k = y;
    while (k <= s->last && s->rows[k - s->first].leftX == 0 && s->rows[k - s->first].rightX == d->width - 1) k++;
    return k - y;
}

int32_t FillShape(UvoDrawContext* c) {
    if (!HasRows(c) || !c->destination) return 0;
    const UvoSpanRows* s = c->spans;
    for (int32_t y = s->first; y <= s->last; y++) {
        const int32_t whole = WholeRowsFrom(c, y);
        if (whole > 1) {
            // The right end counts on through the following rows: three full rows of 100 pixels
            // become one span from 0 to 299. The loop's own increment supplies the last step,
            // hence whole - 1 below.
            c->spanKernel(c, DestinationRow(c, y), 0, whole * c->destination->width - 1);
            y += whole - 1;
            continue;
        }
        const UvoSpanRow& r = s->rows[y - s->first];
        if (!c->spanKernel(c, DestinationRow(c, y), r.leftX, r.rightX)) break;
    }
    uvok::EndStreaming();
    return 0;
}

// The outline: the first row whole; on each later row the part from its own
// end toward the previous row's end (without the previous row's pixel) on
// both sides, one span where the parts meet; the last row whole, widened by
// those parts.
int32_t FrameShape(UvoDrawContext* c) {
    if (!HasRows(c) || !c->destination) return 0;
    const UvoSpanRows* s = c->spans;
    auto run = [c](int32_t y, int32_t l, int32_t r) {
        return c->spanKernel(c, DestinationRow(c, y), l, r);
    };
    // A shape of a single row is complete after this span, since the loop below starts at the
    // second row.
    const UvoSpanRow* first = &s->rows[0];
    if (!run(s->first, first->leftX, first->rightX)) {
        uvok::EndStreaming();
        return 0;
    }
    for (int32_t y = s->first + 1; y <= s->last; y++) {
        const UvoSpanRow& p = s->rows[y - 1 - s->first];
        const UvoSpanRow& r = s->rows[y - s->first];
        // The left part bridges the step from the previous row. If the left end moves from 10 to
        // 7, columns 7 to 9 are painted; if it moves to 13, columns 11 to 13; if it stays, only
        // column 10. The right side mirrors this.
        const int32_t l0 = std::min(r.leftX, p.leftX + 1), l1 = std::max(r.leftX, p.leftX - 1);
        const int32_t r0 = std::min(r.rightX, p.rightX + 1), r1 = std::max(r.rightX, p.rightX - 1);
        bool ok;
        if (y == s->last) {
            ok = run(y, std::min(l0, r.leftX), std::max(r1, r.rightX));
        } else if (l1 + 1 >= r0) {
            // When the two parts touch or overlap they are painted as one span, because a blending
            // or tone kernel would otherwise change the shared pixels twice.
            ok = run(y, std::min(l0, r0), std::max(l1, r1));
        } else {
            ok = run(y, l0, l1) && run(y, r0, r1);
        }
        if (!ok) break;
    }
    uvok::EndStreaming();
    return 0;
}

// Stores what every shape operation stores and forgets the previous shape.
void BeginShape(UvoDrawContext* c, uint32_t color, int32_t transparency, uint32_t flags) {
    // The unfaded colour is only a starting value here; EndShape replaces it when the shape
    // blends.
    c->state.parameter = color;
    c->shapeColor = color;
    c->shapeTransparency = transparency;
    c->shapeFlags = flags;
    // Set before any check in the callers, so that each early return leaves a shape that draws
    // nothing instead of the previous one.
    c->ops.FillShape = DrawsNothing;
    c->ops.FrameShape = DrawsNothing;
    if (c->spans) c->spans->first = INT32_MIN;
}

// Rows must arrive in ascending order without gaps: entries are found by y - first, and a skipped
// row would be drawn with old ends. This is why the callers may skip rows only before the first
// visible one and must stop after the last.
void AddRow(UvoDrawContext* c, int32_t y, int32_t left, int32_t right) {
    UvoSpanRows* s = c->spans;
    if (s->first == INT32_MIN) s->first = y;
    s->last = y;
    UvoSpanRow& r = s->rows[y - s->first];
    r.leftX = left;
    r.leftFraction = 0;
    r.rightX = right;
    r.rightFraction = 0;
}

// Chooses the span kernel of the stored colour, transparency and flags for
// the destination, and makes FillShape and FrameShape draw.
int32_t EndShape(UvoDrawContext* c) {
    if (!HasRows(c) || !c->destination) return 0;
    const UvoImageBuffer* d = c->destination;
    const uint32_t bpp = d->bitsPerPixel;
    uint32_t flags = c->shapeFlags;
    // Depths that cannot blend fall through to the tone fill if that flag is set, and to the solid
    // fill otherwise. Only the local copy changes; shapeFlags keeps the request.
    if ((flags & kUvoFillBlend) && bpp != 24 && bpp != 32) flags &= ~kUvoFillBlend;
    const uint32_t word = zykGetEnabledProcessorType();
    const bool simd = uvoGetSimdLevel() >= kUvoSimdSse2;
    const uint32_t color = c->shapeColor;
    if (flags & (kUvoFillBlend | kUvoFillTone)) c->toneKey = 0;  // the tables become the shape's
    if (flags & kUvoFillBlend) {
        int32_t t = c->shapeTransparency;
        // Transparency is limited to 0..256 and turned round, so 0 gives the full factor 256 and
        // 256 gives a colour of zero that leaves the destination unchanged.
        const uint32_t f = static_cast<uint32_t>(256 - (t < 0 ? 0 : (t > 256 ? 256 : t)));
        uint32_t faded = 0;
        // Alpha fades together with the colour bytes. For 0xFF804020 at transparency 128 the
        // result is 0x7F402010, and the share kept of the destination is 256 - 127 = 129.
        for (int k = 0; k < 4; k++) faded |= ((((color >> (8 * k)) & 0xFF) * f) >> 8) << (8 * k);
        c->state.parameter = faded;
        const uint32_t share = 256 - (faded >> 24);
        // Share does not exceed 256, so each entry fits a byte. Blend24 reads this table; the
        // 32-bit kernels compute the same products themselves.
        for (uint32_t i = 0; i < 256; i++)
            c->state.tone1[i] = static_cast<uint8_t>((i * share) >> 8);
        if (bpp == 32) {
            // The packed variants scale the alpha byte of a destination
            // without alpha like a colour byte; the plain one keeps it.
            c->shapeAlphaMode = HasAlpha(d)                                      ? 2
                                : (word & (kZykProcessorMMX | kZykProcessorSSE)) ? 1
                                                                                 : 0;
            c->spanKernel = simd ? Blend32Simd : Blend32;
        } else {
            c->spanKernel = Blend24;
        }
    } else if (flags & kUvoFillTone) {
        uint8_t* tables[3] = {c->state.tone1, c->state.tone2, c->state.toneOp};
        for (int k = 0; k < 3; k++) {
            const int32_t b = static_cast<int32_t>((color >> (8 * k)) & 0xFF);
            // Adding the top bit stretches 0..255 to 0..256: 127 stays, 128 becomes 129 and 255
            // becomes 256.
            uvoMakeToneTable(tables[k], b + (b >> 7), 1);
        }
        // Other depths get Refuse, so a tone fill on them draws nothing instead of falling back to
        // a solid colour.
        c->spanKernel = bpp == 24 || bpp == 32 ? Tone : Refuse;
    } else {
        switch (bpp) {
            case 32:
                c->spanKernel = !simd                               ? Solid32
                                : uvoGetSimdLevel() >= kUvoSimdAvx2 ? Solid32Avx2
                                                                    : Solid32Simd;
                break;
            case 24:
                c->spanKernel = Solid24;
                break;
            case 16:
                c->spanKernel = Solid16;
                break;
            case 8:
                c->spanKernel = Solid8;
                break;
            case 1:
                c->spanKernel = Solid1;
                break;
            default:
                c->spanKernel = Refuse;
                break;  // 4 bits per pixel are not filled
        }
    }
    // The drawing ops are installed last, once kernel, colour and tables agree with each other.
    c->ops.FillShape = FillShape;
    c->ops.FrameShape = FrameShape;
    return 0;
}

int32_t RoundToInt(double v) {
    const int64_t r = RoundDoubleToInt64(v);
    // Values outside the 32-bit range stick to its ends instead of wrapping to the opposite sign.
    return r < INT32_MIN ? INT32_MIN : (r > INT32_MAX ? INT32_MAX : static_cast<int32_t>(r));
}

}  // namespace

int32_t uvoShapeFillRectangle(UvoDrawContext* c, const UvoRect* rect, uint32_t color,
                              int32_t transparency, uint32_t fillFlags) {
    BeginShape(c, color, transparency, fillFlags);
    if (!rect || !c->spans) return 0;
    // Both corners belong to the rectangle and may come in either order, so x0 = x1 is one column.
    // The sums are 64-bit because a coordinate near the 32-bit limit plus the origin could
    // overflow.
    int64_t x0 = int64_t{rect->x0} + c->origin.x, x1 = int64_t{rect->x1} + c->origin.x;
    int64_t y0 = int64_t{rect->y0} + c->origin.y, y1 = int64_t{rect->y1} + c->origin.y;
    if (x0 > x1) std::swap(x0, x1);
    if (y0 > y1) std::swap(y0, y1);
    x0 = std::max<int64_t>(x0, c->clip.x0);
    y0 = std::max<int64_t>(y0, c->clip.y0);
    x1 = std::min<int64_t>(x1, c->clip.x1);
    y1 = std::min<int64_t>(y1, c->clip.y1);
    if (x0 > x1 || y0 > y1) return 0;
    // After clipping the values fit 32 bits again, and the number of rows cannot exceed the height
    // of the clip.
    for (int64_t y = y0; y <= y1; y++)
        AddRow(c, static_cast<int32_t>(y), static_cast<int32_t>(x0), static_cast<int32_t>(x1));
    return EndShape(c);
}

int32_t uvoShapeFillEllipse(UvoDrawContext* c, const UvoPoint* centre, const UvoPoint* radii,
                            uint32_t color, int32_t transparency, uint32_t fillFlags) {
    BeginShape(c, color, transparency, fillFlags);
    // A vertical radius of zero is turned away because the ratio below divides by it; a horizontal
    // radius of zero is allowed and gives a column one pixel wide.
    if (!centre || !radii || !c->spans || radii->y == 0) return 0;
    const int64_t cx = int64_t{centre->x} + c->origin.x, cy = int64_t{centre->y} + c->origin.y;
    const double ry = std::fabs(static_cast<double>(radii->y));
    const double ratio = std::fabs(static_cast<double>(radii->x) / radii->y);
    const int64_t top = std::max<int64_t>(cy - static_cast<int64_t>(ry), c->clip.y0);
    const int64_t bottom = std::min<int64_t>(cy + static_cast<int64_t>(ry), c->clip.y1);
    for (int64_t y = top; y <= bottom; y++) {
        double dy = static_cast<double>(y - cy);
        // Each row is measured half a pixel nearer the centre, so the outermost rows keep some
        // width. With both radii 10, the top row uses 9.5 and sqrt(9.75) rounds to 3, giving seven
        // pixels; the centre row has 21.
        dy = dy < 0 ? dy + 0.5 : (dy > 0 ? dy - 0.5 : 0);
        const double q = ry * ry - dy * dy;
        const int64_t half = RoundDoubleToInt64(std::sqrt(q > 0 ? q : 0) * ratio);
        const int64_t l = std::max<int64_t>(cx - half, c->clip.x0),
                      r = std::min<int64_t>(cx + half, c->clip.x1);
        if (l > r) {
            // The visible rows of an ellipse are consecutive, so the first empty one after them
            // ends the shape. Empty rows before them are only skipped, which keeps the span list
            // free of gaps.
            if (HasRows(c)) break;
            continue;
        }
        AddRow(c, static_cast<int32_t>(y), static_cast<int32_t>(l), static_cast<int32_t>(r));
    }
    return EndShape(c);
}

int32_t uvoShapeDrawLine(UvoDrawContext* c, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                         uint32_t color, int32_t transparency, uint32_t fillFlags) {
    BeginShape(c, color, transparency, fillFlags);
    if (!c->spans) return 0;
    double xt = static_cast<double>(x0) + c->origin.x, yt = static_cast<double>(y0) + c->origin.y;
    double xb = static_cast<double>(x1) + c->origin.x, yb = static_cast<double>(y1) + c->origin.y;
    // The walk below goes from top to bottom, as AddRow needs, so the ends are exchanged as pairs.
    if (yb < yt) {
        std::swap(xt, xb);
        std::swap(yt, yb);
    }
    if (yb < c->clip.y0 || yt > c->clip.y1) return 0;
    // Ends beyond the clip rows move onto them along the line.
    const double xt0 = xt, yt0 = yt, dx = xb - xt, dy = yb - yt;
    // A horizontal line outside the clip has already returned, so dy is not zero in either
    // division. From (0, -10) to (20, 10) with a clip starting at row 0, the upper end moves to x
    // = 10.
    if (yt < c->clip.y0) {
        xt = RoundToInt(xt0 + (c->clip.y0 - yt0) * dx / dy);
        yt = c->clip.y0;
    }
    if (yb > c->clip.y1) {
        // Uses the original start and not the moved one, so the rounding of the upper end does not
        // affect the lower.
        xb = RoundToInt(xt0 + (c->clip.y1 - yt0) * dx / dy);
        yb = c->clip.y1;
    }
    const int32_t top = static_cast<int32_t>(yt), n = static_cast<int32_t>(yb - yt) + 1;
    int32_t prev = static_cast<int32_t>(xt);
    for (int32_t k = 0; k < n; k++) {
        // The horizontal travel is shared equally among the n rows, and x is where row k ends.
        // From (0, 0) to (9, 2) the rows cover 0 to 3, 4 to 6 and 7 to 9.
        const int32_t x = RoundToInt(xt + (k + 1) * (xb - xt) / n);
        int32_t l, r;
        if (k == 0) {
            // Only the first row includes its starting pixel; later rows begin one past the
            // previous end, so columns are not repeated on a slanted line. A horizontal line is
            // complete in this one row.
            l = std::min(prev, x);
            r = std::max(prev, x);
        } else if (x < prev) {
            l = x, r = prev - 1;
        } else if (x > prev) {
            l = prev + 1, r = x;
        } else {
            l = r = x;
        }
        prev = x;
        l = std::max(l, c->clip.x0);
        r = std::min(r, c->clip.x1);
        if (l > r) {
            // The line moves in one horizontal direction only, so once it leaves the clip columns
            // it cannot return, and stopping here avoids a gap in the rows.
            if (HasRows(c)) break;
            continue;
        }
        AddRow(c, top + k, l, r);
    }
    return EndShape(c);
}

int32_t uvoShapeFillPolygon(UvoDrawContext* c, const UvoPoint* points, int32_t count,
                            uint32_t color, int32_t transparency, uint32_t fillFlags) {
    BeginShape(c, color, transparency, fillFlags);
    if (count <= 0 || !points || !c->spans) return 0;
    // Holds two floats for each point and lives only for the scan conversion; it is released
    // before the result is tested, so both outcomes free it.
    float* block = static_cast<float*>(axoHeapAllocate(c->heap, 8 * static_cast<size_t>(count), 0));
    if (!block) return 0;
    for (int32_t i = 0; i < count; i++) {
        // The origin is added in 64-bit integers before the conversion. A float holds whole
        // numbers exactly only up to 2^24, so larger coordinates may be rounded.
        block[2 * i] = static_cast<float>(int64_t{points[i].x} + c->origin.x);
        block[2 * i + 1] = static_cast<float>(int64_t{points[i].y} + c->origin.y);
    }
    UvoSpanRows* rows = e3dScanConvertPolygon(c->spans, &c->clip, count, block, nullptr, nullptr);
    axoHeapFree(c->heap, block, 0);
    if (!rows) {
        // Marks the list empty whatever the conversion left in it, so that HasRows is false and
        // the shape draws nothing.
        c->spans->first = INT32_MIN;
        return 0;
    }
    for (int32_t y = rows->first; y <= rows->last; y++) {
        UvoSpanRow& r = rows->rows[y - rows->first];
        // A fraction of 32768 or more moves the end one pixel to the right, so 10 with fraction
        // 40000 becomes 11. Ends outside the clip are pulled to its edge columns, and the
        // fractions are then cleared as AddRow does for the other shapes.
        r.leftX = std::clamp(r.leftX + (r.leftFraction >= 32768 ? 1 : 0), c->clip.x0, c->clip.x1);
        r.rightX =
            std::clamp(r.rightX + (r.rightFraction >= 32768 ? 1 : 0), c->clip.x0, c->clip.x1);
        r.leftFraction = r.rightFraction = 0;
    }
    return EndShape(c);
}
