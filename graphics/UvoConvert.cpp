// Conversion between pixel formats and colour models.
#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "graphics/UvoPixelAccess.h"
#include "graphics/UvoPixelOps.h"
#include "graphics/kernels/DrawKernels.h"

namespace {

using namespace uvop;

inline int32_t Clamp255(int32_t v) {
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

inline bool Deep(uint32_t bpp) {
    return bpp == 24 || bpp == 32;
}

// Widens each five-bit component to eight by repeating its top bits below, so the full range is
// reached: 31 becomes 255 and 16 becomes 132. Bit 15 of the pixel is ignored and the result is
// opaque.
inline uint32_t Expand555(uint32_t v) {
    uint32_t out = 0xFF000000u;
    for (int k = 0; k < 3; k++) {
        const uint32_t c = (v >> (5 * k)) & 31;
        out |= ((c << 3) | (c >> 2)) << (8 * k);
    }
    return out;
}
// Keeps the top five bits of each component, without rounding. A value from Expand555 comes back
// unchanged in its 15 colour bits; bit 15 is 0.
inline uint32_t Pack555(uint32_t v) {
    return ((v >> 19) & 31) << 10 | ((v >> 11) & 31) << 5 | ((v >> 3) & 31);
}

// Grey of B, G, R with the weights 1, 3, 2 over 6.
inline uint32_t GreyExact(uint32_t v) {
    const uint32_t b = v & 0xFF, g = (v >> 8) & 0xFF, r = (v >> 16) & 0xFF;
    // 10922 / 65536 stands for one sixth and 32768 rounds to nearest. White gives 1530 * 10922 +
    // 32768 = 16743428, which shifts down to 255, so no clamp is needed.
    return ((b + 2 * r + 3 * g) * 10922 + 32768) >> 16;
}
// The same weights with a coarser sixth, 43 / 256, and no rounding. That factor is slightly too
// large: white gives 65790 >> 8 = 256, hence the clamp.
inline uint32_t GreyQuick(uint32_t v) {
    const uint32_t b = v & 0xFF, g = (v >> 8) & 0xFF, r = (v >> 16) & 0xFF;
    const uint32_t grey = ((b + 2 * r + 3 * g) * 43) >> 8;
    return grey > 255 ? 255 : grey;
}

// Whole rows of 8-, 16- and 24-bit pixels into 32-bit words, portable and
// with SSE2/SSSE3: the same words.
void Rows8To32(uint32_t* out, const uint8_t* in, const uint32_t* table, int32_t n) {
    // The table needs all 256 entries, since any byte may come as an index.
    for (int32_t x = 0; x < n; x++) out[x] = table[in[x]];
}
void Rows16To32(uint32_t* out, const uint8_t* in, int32_t n) {
    for (int32_t x = 0; x < n; x++) out[x] = Expand555(in[2 * x] | in[2 * x + 1] << 8);
}
void Rows24To32(uint32_t* out, const uint8_t* in, int32_t n) {
    for (int32_t x = 0; x < n; x++) out[x] = Load24(in + 3 * x) | 0xFF000000u;
}

__attribute__((target("sse2"))) void Rows16To32Simd(uint32_t* out, const uint8_t* in, int32_t n) {
    int32_t x = 0;
    const __m128i five = _mm_set1_epi32(31);
    const __m128i alpha = _mm_set1_epi32(static_cast<int32_t>(0xFF000000u));
    const __m128i zero = _mm_setzero_si128();
    for (; x + 8 <= n; x += 8) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * x));
        // Interleaving with zero widens the eight 16-bit pixels to 32 bits, the low four first and
        // then the high four.
        for (int half = 0; half < 2; half++) {
            const __m128i v = half ? _mm_unpackhi_epi16(w, zero) : _mm_unpacklo_epi16(w, zero);
            const __m128i b = _mm_and_si128(v, five);
            const __m128i g = _mm_and_si128(_mm_srli_epi32(v, 5), five);
            const __m128i r = _mm_and_si128(_mm_srli_epi32(v, 10), five);
            const __m128i b8 = _mm_or_si128(_mm_slli_epi32(b, 3), _mm_srli_epi32(b, 2));
            const __m128i g8 = _mm_or_si128(_mm_slli_epi32(g, 3), _mm_srli_epi32(g, 2));
            const __m128i r8 = _mm_or_si128(_mm_slli_epi32(r, 3), _mm_srli_epi32(r, 2));
            const __m128i p = _mm_or_si128(_mm_or_si128(b8, _mm_slli_epi32(g8, 8)),
                                           _mm_or_si128(_mm_slli_epi32(r8, 16), alpha));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + 4 * half), p);
        }
    }
    // The portable form finishes the last zero to seven pixels, or the whole row when it is
    // shorter than eight.
    Rows16To32(out + x, in + 2 * x, n - x);
}

// Eight indices per step looked up in the table by a gather.
__attribute__((target("avx2"))) void Rows8To32Avx2(uint32_t* out, const uint8_t* in,
                                                   const uint32_t* table, int32_t n) {
    int32_t x = 0;
    for (; x + 8 <= n; x += 8) {
        // Loads exactly eight index bytes, so the row is not read past its end.
        const __m256i index =
            _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + x)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x),
                            _mm256_i32gather_epi32(reinterpret_cast<const int*>(table), index, 4));
    }
    Rows8To32(out + x, in + x, table, n - x);
}

// Sixteen pixels (48 bytes) per step; the last step reads only whole pixels.
__attribute__((target("ssse3"))) void Rows24To32Simd(uint32_t* out, const uint8_t* in, int32_t n) {
    int32_t x = 0;
    // Spreads four 3-byte pixels over four words; -1 yields a zero byte, which the alpha mask then
    // fills.
    const __m128i shuffle = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i alpha = _mm_set1_epi32(static_cast<int32_t>(0xFF000000u));
    for (; x + 16 <= n; x += 16) {
        const uint8_t* p = in + 3 * x;
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
        // Each of the four registers must start at a pixel boundary, at bytes 0, 12, 24 and 36 of
        // the 48. The middle two straddle the loaded blocks and are joined from two of them.
        const __m128i q0 = a;
        const __m128i q1 = _mm_alignr_epi8(b, a, 12);
        const __m128i q2 = _mm_alignr_epi8(c, b, 8);
        const __m128i q3 = _mm_srli_si128(c, 4);
        __m128i* o = reinterpret_cast<__m128i*>(out + x);
        _mm_storeu_si128(o, _mm_or_si128(_mm_shuffle_epi8(q0, shuffle), alpha));
        _mm_storeu_si128(o + 1, _mm_or_si128(_mm_shuffle_epi8(q1, shuffle), alpha));
        _mm_storeu_si128(o + 2, _mm_or_si128(_mm_shuffle_epi8(q2, shuffle), alpha));
        _mm_storeu_si128(o + 3, _mm_or_si128(_mm_shuffle_epi8(q3, shuffle), alpha));
    }
    Rows24To32(out + x, in + 3 * x, n - x);
}

}  // namespace

extern "C" {

// Replaces B, G, R in place by Y, Cb, Cr and leaves a fourth byte alone. The luma weights add up
// to 256, so white keeps 255; each set of chroma weights adds up to 0, so every grey gets 128 from
// the offset 32768.
int32_t uvoRGBToYCbCrPixel(uint8_t* p) {
    const int32_t b = p[0], g = p[1], r = p[2];
    p[0] = static_cast<uint8_t>(Clamp255((32 * b + 149 * g + 75 * r) >> 8));
    p[1] = static_cast<uint8_t>(Clamp255((128 * b - 85 * g - 43 * r + 32768) >> 8));
    p[2] = static_cast<uint8_t>(Clamp255((121 * r - 100 * g - 21 * b + 32768) >> 8));
    return 0;
}

// The way back, in place: red adds 1.5 times (cr - 128), green subtracts 0.75 times that
// difference and 0.375 times (cb - 128), blue adds 1.75 times (cb - 128). Adding the last bit
// shifted out rounds to nearest: cr = 129 gives u = 3, and 1 + 1 raises red by 2. Chroma of 128
// leaves all three at y.
int32_t uvoYCbCrToRGBPixel(uint8_t* p) {
    const int32_t y = p[0], cb = p[1], cr = p[2];
    const int32_t u = 3 * cr - 384, w = 3 * cb - 384, e = 7 * (cb - 128);
    const int32_t r = y + (u >> 1) + (u & 1);
    const int32_t g = y - (u >> 2) - ((u >> 1) & 1) - (w >> 3) - ((w >> 2) & 1);
    const int32_t b = y + (e >> 2) + ((e >> 1) & 1);
    p[0] = static_cast<uint8_t>(Clamp255(b));
    p[1] = static_cast<uint8_t>(Clamp255(g));
    p[2] = static_cast<uint8_t>(Clamp255(r));
    return 0;
}

// Replaces B, G, R in place by lightness, saturation and hue. The colour is first stretched to
// middle lightness and full saturation, so that the hue can be read from its components. B, G, R =
// 128, 128, 255 gives s = 48896, d = -63, lightness 192 and saturation 253; the stretching turns
// the colour into 0, 0, 255, whose hue is 0.
int32_t uvoRGBToHLSPixel(uint8_t* p) {
    int32_t c[3] = {p[0], p[1], p[2]};  // B, G, R
    const int32_t mx = std::max({c[0], c[1], c[2]}), mn = std::min({c[0], c[1], c[2]});
    const int32_t s = 127 * mn + 128 * mx;
    int32_t l, sat;
    // The two halves of the lightness range have their own formulas. The tests for l, d and mn ==
    // mx keep greys at saturation 0 and avoid a division by zero at black and white.
    if (s > 32640) {
        const int32_t d = (s - 65025) * 128 / 32385;
        l = 255 + d;
        sat = d == 0 || mn == mx ? 0 : ((128 * mn - 127 * l) * 256) / (128 * d);
    } else {
        l = RoundShift(257 * s, 16);
        sat = l == 0 || mn == mx ? 0 : ((l - mn) * 256 + mn - l) / l;
    }
    sat = Clamp255(sat);
    int32_t h = 0;
    // Black and white have no hue: stretching them to full lightness would
    // divide by zero, so they keep hue 0.
    if (l != 0 && l != 255) {
        // Dark colours are scaled away from 0 and light ones away from 255, with k as an 8-bit
        // fixed-point factor that brings the lightness to about 128.
        if (l <= 128) {
            const int32_t k = (32768 + l / 2) / l;
            for (int32_t& v : c) v = Clamp255((v * k) >> 8);
        } else {
            const int32_t k = (32768 + (255 - l) / 2) / (255 - l);
            for (int32_t& v : c) v = Clamp255((((v - 255) * k) >> 8) + 255);
        }
        if (sat != 0) {
            // Spreads the components around 128 by about 255 / sat. Saturation 0 has nothing to
            // spread and would divide by zero.
            const int32_t k = (65280 + sat / 2) / sat;
            for (int32_t& v : c) {
                const int32_t x = (v - 128) * k;
                v = Clamp255((x >> 8) + 128 + ((x >> 7) & 1));
            }
        }
        int32_t base, pp, qq;
        // The largest component picks the base on a circle of 256 steps, red winning ties, then
        // green. The larger of the other two moves the hue by up to a sixth of the circle, 43
        // steps, towards its own side.
        if (c[2] >= c[1] && c[2] >= c[0]) {
            base = 0, pp = c[1], qq = c[0];
        } else if (c[1] >= c[0]) {
            base = 85, pp = c[0], qq = c[2];
        } else {
            base = 171, pp = c[2], qq = c[1];
        }
        h = pp < qq ? base - RoundShift(qq * 43, 8) : base + RoundShift(pp * 43, 8);
    }
    p[0] = static_cast<uint8_t>(l);
    p[1] = static_cast<uint8_t>(sat);
    // The cast wraps negative hues, which occur for reds leaning to blue: -20 is stored as 236.
    p[2] = static_cast<uint8_t>(h);
    return 0;
}

int32_t uvoHLSToRGBPixel(uint8_t* p) {
    // Read before the loop, which overwrites the same bytes.
    const int32_t l = p[0], sat = p[1], h = p[2];
    static const int32_t kCentre[3] = {170, 85, 0};  // B, G, R
    for (int k = 0; k < 3; k++) {
        int32_t dist = h - kCentre[k];
        if (dist < 0) dist = -dist;
        // Takes the shorter way round the hue circle.
        if (dist > 128) dist = 256 - dist;
        // A component is full up to 42 steps from its centre and falls to nothing at 86.
        // Saturation then scales it around 128, and lightness pulls it towards 0 or 255. Lightness
        // 128, saturation 255 and hue 0 give B, G, R = 0, 5, 254, so a round trip is close but not
        // exact.
        const int32_t w = Clamp255(((86 - dist) * 1518) >> 8) - 128;
        const int32_t v = ((w * sat) >> 8) + 128;
        const int32_t out = l <= 128 ? (v * l) >> 7 : (((v - 255) * (255 - l)) >> 7) + 255;
        p[k] = static_cast<uint8_t>(Clamp255(out));
    }
    return 0;
}

// Converts a whole image into another of the same size. The first matching case below does all the
// work and returns, so their order matters: later cases rely on earlier ones having taken their
// formats. Returns 0 when done and 1 for missing images or pixels, different sizes, a missing
// palette where one is needed, or a pair of colour models without a conversion.
int32_t uvoConvertImageFormat(UvoImageBuffer* d, const UvoImageBuffer* s, uint32_t) {
    if (!d || !s || !d->pixels || !s->pixels) return 1;
    if (d->width != s->width || d->height != s->height) return 1;
    const int32_t w = s->width, h = s->height;
    const uint32_t sb = s->bitsPerPixel, db = d->bitsPerPixel;
    const uint32_t sm = Model(s), dm = Model(d);

    if (dm == kUvoFormatGrey && db == 8 && sm == kUvoFormatRGB && Deep(sb)) {
        for (int32_t y = 0; y < h; y++) {
            const uint8_t* in = Row(s, y);
            uint8_t* out = Row(d, y);
            for (int32_t x = 0; x < w; x++)
                out[x] = static_cast<uint8_t>(
                    GreyExact(sb == 32 ? Load32(in + 4 * x) : Load24(in + 3 * x)));
        }
        return 0;
    }

    const bool grey = sm == kUvoFormatGrey || dm == kUvoFormatGrey;
    auto colourModel = [](uint32_t m) { return m == kUvoFormatYCbCr || m == kUvoFormatHLS; };
    if (!grey && Deep(sb) && Deep(db) && (colourModel(sm) || colourModel(dm))) {
        int32_t (*convert)(uint8_t*);
        if (sm == kUvoFormatRGB && dm == kUvoFormatYCbCr) {
            convert = uvoRGBToYCbCrPixel;
        } else if (sm == kUvoFormatRGB && dm == kUvoFormatHLS) {
            convert = uvoRGBToHLSPixel;
        } else if (dm == kUvoFormatRGB && sm == kUvoFormatYCbCr) {
            convert = uvoYCbCrToRGBPixel;
        } else if (dm == kUvoFormatRGB && sm == kUvoFormatHLS) {
            convert = uvoHLSToRGBPixel;
        } else {
            // One side has to be RGB: YCbCr to HLS is refused, and so is YCbCr to YCbCr.
            return 1;
        }
        for (int32_t y = 0; y < h; y++) {
            const uint8_t* in = Row(s, y);
            uint8_t* out = Row(d, y);
            for (int32_t x = 0; x < w; x++) {
                // The pixel converters change only the first three bytes, so a 32-bit source keeps
                // its alpha and a 24-bit one becomes opaque.
                uint32_t v = sb == 32 ? Load32(in + 4 * x) : Load24(in + 3 * x) | 0xFF000000u;
                uint8_t bytes[4];
                memcpy(bytes, &v, 4);
                convert(bytes);
                memcpy(&v, bytes, 4);
                if (db == 32) {
                    Store32(out + 4 * x, v);
                } else {
                    Store24(out + 3 * x, v);
                }
            }
        }
        return 0;
    }

    const bool simd2 = uvoGetSimdLevel() >= kUvoSimdSse2;
    const bool simd3 = uvoGetSimdLevel() >= kUvoSimdSsse3;
    const bool avx2 = uvoGetSimdLevel() >= kUvoSimdAvx2;
    if (sb == 8 && Deep(db)) {
        if (!s->palette) return 1;
        // An index at or beyond the palette's count reads as 0: views over
        // outside memory may come with short palettes.
        uint32_t table[256];
        // The key colour can only be expressed as transparency, so it counts just for a 32-bit
        // destination with alpha.
        const bool key = HasKey(s) && db == 32 && HasAlpha(d);
        for (uint32_t i = 0; i < 256; i++) {
            const uint32_t e = i < s->paletteCount ? s->palette[i] : 0;
            table[i] = i < s->paletteCount ? (db == 32 && HasAlpha(d) ? e | 0xFF000000u : e) : 0;
        }
        // Set after the table is filled, since the palette's own entry would otherwise replace it.
        if (key) table[s->keyColor & 0xFF] = 0;
        for (int32_t y = 0; y < h; y++) {
            const uint8_t* in = Row(s, y);
            uint8_t* out = Row(d, y);
            if (db == 32) {
                (avx2 ? Rows8To32Avx2 : Rows8To32)(reinterpret_cast<uint32_t*>(out), in, table, w);
            } else {
                for (int32_t x = 0; x < w; x++) Store24(out + 3 * x, table[in[x]]);
            }
        }
        return 0;
    }

    if (sb == 16 && Deep(db)) {
        for (int32_t y = 0; y < h; y++) {
            const uint8_t* in = Row(s, y);
            uint8_t* out = Row(d, y);
            if (db == 32) {
                (simd2 ? Rows16To32Simd : Rows16To32)(reinterpret_cast<uint32_t*>(out), in, w);
            } else {
                for (int32_t x = 0; x < w; x++)
                    Store24(out + 3 * x, Expand555(in[2 * x] | in[2 * x + 1] << 8));
            }
        }
        return 0;
    }

    if (db == 16 && Deep(sb)) {
        // The sequence restarts with each call, so the same image converts to the same pixels
        // every time.
        uint32_t x9 = 0x87654321u;
        for (int32_t y = 0; y < h; y++) {
            const uint8_t* in = Row(s, y);
            uint8_t* out = Row(d, y);
            for (int32_t x = 0; x < w; x++) {
                const uint32_t v = sb == 32 ? Load32(in + 4 * x) : Load24(in + 3 * x);
                uint32_t packed = 0;
                for (int k = 0; k < 3; k++) {
                    const uint32_t c = (v >> (8 * k)) & 0xFF;
                    uint32_t c5 = c >> 3;
                    // Advances once per component, blue first, so changing the order of these
                    // loops changes the dither pattern.
                    x9 = x9 * 9 + 0x843AB539u;
                    // Rounds up with a chance of the three dropped bits over eight. For c = 100,
                    // c5 is 12 and the rest 4, so the limit is half the 32-bit range and about
                    // every second pixel gets 13, averaging 12.5.
                    if (x9 < (c & 7) << 29) c5++;
                    // 255 may round up to 32, which would spill into the next component's bits.
                    if (c5 > 31) c5 = 31;
                    packed |= c5 << (5 * k);
                }
                out[2 * x] = static_cast<uint8_t>(packed);
                out[2 * x + 1] = static_cast<uint8_t>(packed >> 8);
            }
        }
        return 0;
    }

    if (Deep(sb) && Deep(db)) {
        // Sources without alpha of their own become opaque; this matters for 32 to 32 bits, as the
        // 24-bit routines set alpha themselves.
        const uint32_t force = sb == 24 || !HasAlpha(s) ? 0xFF000000u : 0;
        for (int32_t y = 0; y < h; y++) {
            const uint8_t* in = Row(s, y);
            uint8_t* out = Row(d, y);
            if (sb == 24 && db == 32) {
                (simd3 ? Rows24To32Simd : Rows24To32)(reinterpret_cast<uint32_t*>(out), in, w);
            } else if (db == 32) {
                for (int32_t x = 0; x < w; x++) Store32(out + 4 * x, Load32(in + 4 * x) | force);
            } else if (sb == 32) {
                for (int32_t x = 0; x < w; x++) Store24(out + 3 * x, Load32(in + 4 * x));
            } else if (in != out) {
                // Rows may overlap, and a row converted onto itself is skipped.
                memmove(out, in, 3 * static_cast<size_t>(w));
            }
        }
        return 0;
    }

    if (sb == 1 || sb == 4) {
        if (!s->palette) return 1;
        const bool key = HasKey(s);
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++) {
                uint32_t v = uvoGetPixel(s, x, y);
                if (key && v == (s->keyColor & 0xFF)) {
                    v = 0;
                } else if (db >= 24) {
                    // Only deep destinations get the palette's colour; for smaller ones v stays
                    // the index. An index beyond the palette reads as 0.
                    v = v < s->paletteCount ? s->palette[v] | (HasAlpha(d) ? 0xFF000000u : 0) : 0;
                }
                uvoSetPixel(d, x, y, v);
            }
        return 0;
    }

    // Everything else pixel by pixel.
    const bool indexed = s->palette && sb <= 8;
    // A palette with at least one entry is required, so the search below finds an index.
    const bool matching = (d->format & kUvoFormatPalette) && d->palette && d->paletteCount > 0;
    uint32_t x5 = 0;
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) {
            uint32_t v = uvoGetPixel(s, x, y);
            if (HasKey(s) && sb <= 8 && v == (s->keyColor & 0xFF)) {
                // The key becomes black here and still passes through the grey, palette or 16-bit
                // step below.
                v = 0;
            } else if (indexed) {
                v = v < s->paletteCount ? s->palette[v] | 0xFF000000u : 0;
            } else if (sb == 16) {
                // x1R5G5B5 pixels are read as their colour.
                v = Expand555(v);
            } else if (!HasAlpha(s)) {
                v |= 0xFF000000u;
            }
            if (dm == kUvoFormatGrey) {
                v = GreyQuick(v);
            } else if (matching) {
                // Keeps the two nearest palette entries by squared distance, at most 3 * 255 * 255
                // = 195075. Equal distances keep the lower index in front.
                int64_t best = INT64_MAX, second = INT64_MAX;
                uint32_t bestIndex = 0, secondIndex = 0;
                for (uint32_t i = 0; i < d->paletteCount; i++) {
                    const uint32_t e = d->palette[i];
                    int64_t dist = 0;
                    for (int k = 0; k < 3; k++) {
                        const int64_t diff =
                            static_cast<int64_t>((v >> (8 * k)) & 0xFF) - ((e >> (8 * k)) & 0xFF);
                        dist += diff * diff;
                    }
                    if (dist < best) {
                        // The old best has to move to second place before it is overwritten.
                        second = best, secondIndex = bestIndex;
                        best = dist, bestIndex = i;
                    } else if (dist < second) {
                        second = dist, secondIndex = i;
                    }
                }
                // Dithers between the two nearest entries: the low 18 bits, 0 to 262143, are
                // compared with the best distance. An exact match has distance 0 and is always
                // kept; a distance near 65536 takes the second entry for about one pixel in four.
                // With a single palette entry there is no second to take.
                x5 = x5 * 5 + 0x351A29F3u;
                const bool useSecond =
                    second != INT64_MAX && static_cast<int64_t>(x5 & 0x3FFFF) < best;
                v = useSecond ? secondIndex : bestIndex;
            } else if (db == 16) {
                // A 16-bit destination gets its own layout of the colour.
                v = Pack555(v);
            }
            uvoSetPixel(d, x, y, v);
        }
    return 0;
}

}  // extern "C"
