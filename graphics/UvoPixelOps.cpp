// Tone application, the over of one pixel, doubling and halving, and alpha
// packing and splitting.
#include "graphics/UvoPixelOps.h"

#include "graphics/UvoPixelAccess.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "base/ZykLibrary.h"
#include "graphics/kernels/DrawKernels.h"

namespace {

using namespace uvop;

// This test picks between formulas with different results, not only between speeds: it selects
// averaging over pixel copies in the resizers and the packed premultiply over the exact one. The
// instructions themselves are gated separately by uvoGetSimdLevel.
inline bool SseVariant() {
    return (zykGetEnabledProcessorType() & kZykProcessorSSE) != 0;
}
// These are the depths of whole bytes, so bpp / 8 in the resizers is exact and a pixel can be
// moved with a byte copy.
inline bool Supported(uint32_t bpp) {
    return bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
}

// Colour bytes round(c * m * 257 / 65536), alpha kept.
inline uint32_t PremultiplyExact(uint32_t p, uint32_t m) {
    uint32_t out = p & 0xFF000000u;
    // A multiplier of 255 keeps the byte, because c * 65535 / 65536 rounds back to c. The largest
    // product, 255 * 255 * 257, still fits 32 bits.
    for (int k = 0; k < 3; k++) out |= RoundShift(((p >> (8 * k)) & 0xFF) * m * 257, 16) << (8 * k);
    return out;
}
// The packed form: (c * (m + 1)) >> 8.
inline uint32_t PremultiplyPacked(uint32_t p, uint32_t m) {
    uint32_t out = p & 0xFF000000u;
    // Adding one to m makes 255 an exact identity, and 0 still gives 0. The result is cut, not
    // rounded: 10 at alpha 200 gives 2010 >> 8 = 7, where PremultiplyExact gives 8.
    for (int k = 0; k < 3; k++) out |= ((((p >> (8 * k)) & 0xFF) * (m + 1)) >> 8) << (8 * k);
    return out;
}

// In-place premultiply of a row by its own alpha, packed form, with SSE2 and
// non-temporal stores where the row is 16-byte aligned.
void PremultiplyRowPacked(uint32_t* row, int32_t n) {
    for (int32_t x = 0; x < n; x++) row[x] = PremultiplyPacked(row[x], row[x] >> 24);
}
// Gives the same bytes as PremultiplyRowPacked, so the choice between the two affects speed only.
__attribute__((target("sse2"))) void PremultiplyRowPackedSimd(uint32_t* row, int32_t n) {
    int32_t x = 0;
    // The aligned load and the streaming store below need a 16-byte boundary. A row that is not
    // even 4-byte aligned never reaches one and is finished entirely by this loop.
    while (x < n && (reinterpret_cast<uintptr_t>(row + x) & 15)) {
        row[x] = PremultiplyPacked(row[x], row[x] >> 24);
        x++;
    }
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set_epi16(0, 1, 1, 1, 0, 1, 1, 1);
    // The set call names the highest lane first, so the 256 lands in lanes 3 and 7, where
    // unpacking puts the two alpha bytes.
    const __m128i keepAlpha = _mm_set_epi16(256, 0, 0, 0, 256, 0, 0, 0);
    for (; x + 4 <= n; x += 4) {
        const __m128i p = _mm_load_si128(reinterpret_cast<const __m128i*>(row + x));
        __m128i lo = _mm_unpacklo_epi8(p, zero), hi = _mm_unpackhi_epi8(p, zero);
        // Multipliers: (alpha + 1) for the colour lanes, 256 for the alpha lane.
        __m128i al = _mm_shufflelo_epi16(_mm_shufflehi_epi16(lo, 0xFF), 0xFF);
        __m128i ah = _mm_shufflelo_epi16(_mm_shufflehi_epi16(hi, 0xFF), 0xFF);
        // The comparison with zero is all ones in the colour lanes and clears the alpha lane,
        // which then receives 256. Since alpha * 256 >> 8 is alpha, that byte passes through
        // unchanged.
        al = _mm_or_si128(_mm_and_si128(_mm_add_epi16(al, one), _mm_cmpeq_epi16(keepAlpha, zero)),
                          keepAlpha);
        ah = _mm_or_si128(_mm_and_si128(_mm_add_epi16(ah, one), _mm_cmpeq_epi16(keepAlpha, zero)),
                          keepAlpha);
        // The largest product is 255 * 256 = 65280, which fits an unsigned 16-bit lane, so the low
        // half of the multiplication is enough. The shift has to be the logical one, as the top
        // bit may be set.
        lo = _mm_srli_epi16(_mm_mullo_epi16(lo, al), 8);
        hi = _mm_srli_epi16(_mm_mullo_epi16(hi, ah), 8);
        _mm_stream_si128(reinterpret_cast<__m128i*>(row + x), _mm_packus_epi16(lo, hi));
    }
    for (; x < n; x++) row[x] = PremultiplyPacked(row[x], row[x] >> 24);
    // Streaming stores are weakly ordered; the fence puts them ahead of whatever this thread
    // stores afterwards.
    _mm_sfence();
}

}  // namespace

extern "C" {

int32_t uvoMakeToneTable2(uint8_t* table, int32_t level, int32_t mode) {
    return uvoMakeToneTable(table, level, mode);
}

int32_t uvoApplyToneTables(UvoImageBuffer* d, const UvoImageBuffer* s, const uint8_t* blue,
                           const uint8_t* green, const uint8_t* red, const uint8_t* alpha) {
    if (!d || !s || d->width != s->width || d->height != s->height) return 1;
    const uint32_t bpp = s->bitsPerPixel;
    if (bpp != 8 && bpp != 24 && bpp != 32) return 1;
    // The destination is written in the source's layout, so it must have
    // the source's depth: a shallower one would be overrun.
    if (d->bitsPerPixel != bpp) return 1;
    // The order is that of the bytes in a pixel. An 8-bit image uses the blue table alone, and a
    // 24-bit one leaves the alpha table unread.
    const uint8_t* tables[4] = {blue, green, red, alpha};
    const int32_t bytes = static_cast<int32_t>(bpp / 8);
    // Only the tables that the depth uses must be present, so alpha may be null for 24 bits, and
    // green and red as well for 8.
    for (int k = 0; k < bytes; k++)
        if (!tables[k]) return 1;
    for (int32_t y = 0; y < s->height; y++) {
        const uint8_t* in = Row(s, y);
        uint8_t* out = Row(d, y);
        // Each byte is read before the same position is written, so the destination may be the
        // source itself.
        for (int32_t x = 0; x < s->width; x++)
            for (int k = 0; k < bytes; k++) out[bytes * x + k] = tables[k][in[bytes * x + k]];
    }
    return 0;
}

int32_t uvoApplyToneLevels(UvoImageBuffer* d, const UvoImageBuffer* s, int32_t blue, int32_t green,
                           int32_t red, int32_t alpha) {
    if (!s) return 1;
    uint8_t tables[4][256];
    const int32_t levels[4] = {blue, green, red, alpha};
    const int32_t bytes = static_cast<int32_t>(s->bitsPerPixel / 8);
    // Tables past the source's byte count stay unfilled, which is harmless because
    // uvoApplyToneTables reads only as many as the pixel has bytes. It also does the remaining
    // checks, including a null destination and a 16-bit source.
    for (int k = 0; k < 4 && k < bytes; k++) uvoMakeToneTable(tables[k], levels[k], 0);
    return uvoApplyToneTables(d, s, tables[0], tables[1], tables[2], tables[3]);
}

uint32_t uvoBlendPixelOver(uint32_t d, uint32_t s) {
    const uint32_t a = 255 - (s >> 24);
    uint32_t out = 0;
    for (int k = 0; k < 3; k++) {
        // The source colour is added unscaled because it is already multiplied by its alpha. The
        // clamp stops a byte too large for its alpha from carrying into the next channel.
        const uint32_t v = ((s >> (8 * k)) & 0xFF) + RoundShift(((d >> (8 * k)) & 0xFF) * a, 8);
        out |= (v > 255 ? 255 : v) << (8 * k);
    }
    // Alpha is composed through its complement, so an opaque destination stays at 255. With both
    // alphas at 128, 127 * 127 shifted by 8 is 63, and the result is 192.
    return out | (255 - RoundShift((255 - (d >> 24)) * a, 8)) << 24;
}

int32_t uvoEnlargeImage2x(UvoImageBuffer* d, const UvoImageBuffer* s) {
    if (!d || !s) return 3;
    const int32_t w = s->width, h = s->height, dw = d->width, dh = d->height;
    if ((dw != 2 * w && dw != 2 * w - 1) || (dh != 2 * h && dh != 2 * h - 1) ||
        d->bitsPerPixel != s->bitsPerPixel)
        return 3;
    const uint32_t bpp = s->bitsPerPixel;
    if (!Supported(bpp)) return 1;
    const int32_t bytes = static_cast<int32_t>(bpp / 8);
    const bool interpolate = bpp == 32 && SseVariant();
    // Each byte is averaged separately with halves rounded up, so 10 and 13 give 12, and no carry
    // crosses into a neighbouring channel.
    auto average = [](uint32_t a, uint32_t b) {
        uint32_t out = 0;
        for (int k = 0; k < 4; k++)
            out |= ((((a >> (8 * k)) & 0xFF) + ((b >> (8 * k)) & 0xFF) + 1) >> 1) << (8 * k);
        return out;
    };
    for (int32_t y = 0; y < h; y++) {
        const uint8_t* in = Row(s, y);
        uint8_t* out = Row(d, 2 * y);
        int32_t x = 0;
        if (interpolate) {
            // Blocks of four source pixels, each with its right neighbour.
            for (; x + 4 < w; x += 4)
                for (int32_t i = x; i < x + 4; i++) {
                    // The strict bound x + 4 < w guarantees the right neighbour of the block's
                    // last pixel. With w = 8 only pixels 0 to 3 are interpolated; pixels 4 to 7
                    // fall to the copying loop below.
                    const uint32_t p = Load32(in + 4 * i);
                    Store32(out + 8 * i, p);
                    Store32(out + 8 * i + 4, average(p, Load32(in + 4 * i + 4)));
                }
        }
        for (; x < w; x++) {
            memcpy(out + 2 * x * bytes, in + x * bytes, static_cast<size_t>(bytes));
            // With a destination of 2w - 1 the last source pixel has room for one copy only.
            if (2 * x + 1 < dw)
                memcpy(out + (2 * x + 1) * bytes, in + x * bytes, static_cast<size_t>(bytes));
        }
    }
    const size_t rowBytes = static_cast<size_t>(dw) * static_cast<size_t>(bytes);
    // The odd rows are made from finished even rows of the destination, so this pass has to follow
    // the first one completely.
    for (int32_t y = 1; y < dh; y += 2) {
        const uint8_t* above = Row(d, y - 1);
        uint8_t* out = Row(d, y);
        if (y + 1 < dh && interpolate) {
            const uint8_t* below = Row(d, y + 1);
            int32_t x = 0;
            for (; x + 8 <= dw; x += 8)
                for (int32_t i = x; i < x + 8; i++)
                    Store32(out + 4 * i, average(Load32(above + 4 * i), Load32(below + 4 * i)));
            // Only full groups of eight pixels are averaged vertically; the remaining dw % 8
            // repeat the row above. An odd row with nothing below it is a plain copy.
            memcpy(out + 4 * x, above + 4 * x, 4 * static_cast<size_t>(dw - x));
        } else {
            memcpy(out, above, rowBytes);
        }
    }
    return 0;
}

int32_t uvoReduceImageHalf(UvoImageBuffer* d, const UvoImageBuffer* s) {
    if (!d || !s) return 3;
    const int32_t dw = d->width, dh = d->height;
    // An odd last column or row of the source is dropped: a width of 5 needs a destination of 2,
    // and source column 4 is not read.
    if (dw != s->width >> 1 || dh != s->height >> 1 || d->bitsPerPixel != s->bitsPerPixel) return 3;
    const uint32_t bpp = s->bitsPerPixel;
    if (!Supported(bpp)) return 1;
    const int32_t bytes = static_cast<int32_t>(bpp / 8);
    // What a source of format 0x2005 holds is not known here, so it is
    // never averaged.
    const bool average = bpp == 32 && SseVariant() && s->format != 0x2005;
    for (int32_t y = 0; y < dh; y++) {
        const uint8_t* top = Row(s, 2 * y);
        const uint8_t* bottom = Row(s, 2 * y + 1);
        uint8_t* out = Row(d, y);
        for (int32_t x = 0; x < dw; x++) {
            if (average) {
                // All four source pixels are loaded before the store. As writing also stays at or
                // behind the reading position, a destination laid over the source's first pixels
                // with the same stride works.
                const uint32_t a = Load32(top + 8 * x), b = Load32(top + 8 * x + 4);
                const uint32_t c = Load32(bottom + 8 * x), e = Load32(bottom + 8 * x + 4);
                uint32_t v = 0;
                for (int k = 0; k < 4; k++) {
                    const uint32_t sum = ((a >> (8 * k)) & 0xFF) + ((b >> (8 * k)) & 0xFF) +
                                         ((c >> (8 * k)) & 0xFF) + ((e >> (8 * k)) & 0xFF);
                    // The average is cut, so 1, 1, 1 and 0 give 0.
                    v |= (sum >> 2) << (8 * k);
                }
                Store32(out + 4 * x, v);
            } else {
                // Without averaging the upper left pixel of each 2 x 2 block is taken. At x = 0
                // and y = 0 an in-place reduction copies a pixel onto itself, which memmove
                // permits.
                memmove(out + x * bytes, top + 2 * x * bytes, static_cast<size_t>(bytes));
            }
        }
    }
    return 0;
}

int32_t uvoPackAlphaChannel(UvoImageBuffer* d, const UvoImageBuffer* color,
                            const UvoImageBuffer* alpha, uint32_t flags, int32_t offset,
                            int32_t scale) {
    if (!d) return 1;
    const bool packed = SseVariant();
    if (!color || !alpha) {
        if (d->bitsPerPixel != 32 || d->format != kUvoFormatRGBA) return 1;
        const bool simd = packed && uvoGetSimdLevel() >= kUvoSimdSse2;
        for (int32_t y = 0; y < d->height; y++) {
            uint32_t* row = reinterpret_cast<uint32_t*>(Row(d, y));
            if (!packed) {
                for (int32_t x = 0; x < d->width; x++)
                    row[x] = PremultiplyExact(row[x], row[x] >> 24);
            } else {
                (simd ? PremultiplyRowPackedSimd : PremultiplyRowPacked)(row, d->width);
            }
        }
        return 0;
    }
    if (d->bitsPerPixel != 32 || alpha->bitsPerPixel != 8 ||
        (color->bitsPerPixel != 24 && color->bitsPerPixel != 32))
        return 1;
    // Destination pixels beyond the common size keep their old contents, although the format word
    // changes for the whole image.
    const int32_t w = std::min({d->width, color->width, alpha->width});
    const int32_t h = std::min({d->height, color->height, alpha->height});
    d->format = kUvoFormatRGBA;
    // The neutral values make the general formula below return the mask unchanged: mv * 16 >> 4 is
    // mv, and the rounding bit is 0.
    if (!(flags & kUvoPackOffset)) offset = 0;
    if (!(flags & kUvoPackScale)) scale = 16;
    const bool deep = color->bitsPerPixel == 32;
    for (int32_t y = 0; y < h; y++) {
        const uint8_t* in = Row(color, y);
        const uint8_t* m = Row(alpha, y);
        uint8_t* out = Row(d, y);
        for (int32_t x = 0; x < w; x++) {
            const uint32_t c =
                deep ? Load32(in + 4 * x) : (in[3 * x] | in[3 * x + 1] << 8 | in[3 * x + 2] << 16);
            const uint32_t mv = m[x];
            uint32_t v;
            // A colour image with alpha, or either adjustment flag, takes this path, which scales
            // the colour by the mask whether or not kUvoPackPremultiply is set.
            if (HasAlpha(color) || (flags & (kUvoPackOffset | kUvoPackScale))) {
                const int64_t product = int64_t{mv} * scale;
                // The scale counts sixteenths, and bit 3 of the product rounds the quotient: a
                // mask of 101 at scale 8 gives 808, so 50 + 1 = 51. The offset is added after
                // scaling, and the 64-bit sum is clamped to 0..255 next.
                const int64_t av = (product >> 4) + ((product >> 3) & 1) + offset;
                const uint32_t a = static_cast<uint32_t>(av < 0 ? 0 : (av > 255 ? 255 : av));
                if (a == 0) {
                    v = 0;
                } else if (a == 255) {
                    v = deep && HasAlpha(color) ? c : c | 0xFF000000u;
                } else {
                    v = 0;
                    for (int k = 0; k < 3; k++)
                        v |= RoundShift(((c >> (8 * k)) & 0xFF) * a, 8) << (8 * k);
                    const uint32_t ca = deep ? c >> 24 : 255;
                    // A colour image's own alpha is multiplied by the mask, so 128 under 128
                    // becomes 64; without one the mask value is the alpha.
                    v |= (HasAlpha(color) ? RoundShift(ca * a * 257, 16) : a) << 24;
                }
            } else if (flags & kUvoPackPremultiply) {
                if (mv == 0) {
                    v = 0;
                } else if (mv == 255) {
                    v = c | 0xFF000000u;
                } else {
                    const uint32_t p = (c & 0x00FFFFFF) | mv << 24;
                    // The packed form is used only for 32-bit colour, so a 24-bit image gets the
                    // exact rounding on every processor.
                    v = packed && deep ? PremultiplyPacked(p, mv) : PremultiplyExact(p, mv);
                }
            } else {
                // With no flag and no alpha in the colour image, the colour bytes are stored as
                // they are, not multiplied.
                v = (c & 0x00FFFFFF) | mv << 24;
            }
            Store32(out + 4 * x, v);
        }
    }
    return 0;
}

int32_t uvoSplitAlphaChannel(UvoImageBuffer* color, UvoImageBuffer* alpha, const UvoImageBuffer* s,
                             uint32_t flags) {
    if (!s || s->bitsPerPixel != 32) return 1;
    if (alpha &&
        (alpha->bitsPerPixel != 8 || alpha->width != s->width || alpha->height != s->height))
        return 1;
    if (color && ((color->bitsPerPixel != 24 && color->bitsPerPixel != 32) ||
                  color->width != s->width || color->height != s->height))
        return 1;
    for (int32_t y = 0; y < s->height; y++) {
        const uint8_t* in = Row(s, y);
        uint8_t* a = alpha ? Row(alpha, y) : nullptr;
        uint8_t* c = color ? Row(color, y) : nullptr;
        for (int32_t x = 0; x < s->width; x++) {
            const uint32_t p = Load32(in + 4 * x);
            const uint32_t pa = p >> 24;
            // The pixel is already held in p, so writing the alpha or colour row over the source
            // row does not disturb this step.
            if (a) a[x] = static_cast<uint8_t>(pa);
            if (!c) continue;
            uint32_t bgr = p & 0x00FFFFFF;
            // Alpha 0 would divide by zero and 255 needs no change, so both keep their colour
            // bytes.
            if ((flags & kUvoSplitPremultiplied) && pa > 0 && pa < 255) {
                // The reciprocal replaces a division per channel: with alpha 128, k is 131072, and
                // a byte of 64 becomes 64 * k >> 16 = 128.
                const uint32_t k = (1u << 24) / pa;
                bgr = 0;
                for (int i = 0; i < 3; i++) {
                    // A byte equal to its alpha comes out at about 256 and is clamped to 255. The
                    // product can pass 32 bits, hence the 64-bit type.
                    const uint64_t v = (uint64_t{(p >> (8 * i)) & 0xFF} * k) >> 16;
                    bgr |= static_cast<uint32_t>(v > 255 ? 255 : v) << (8 * i);
                }
            }
            if (color->bitsPerPixel == 32) {
                // The top byte of a 32-bit colour destination is kept, so splitting an image into
                // itself leaves its alpha in place.
                Store32(c + 4 * x, (Load32(c + 4 * x) & 0xFF000000u) | bgr);
            } else {
                c[3 * x] = static_cast<uint8_t>(bgr);
                c[3 * x + 1] = static_cast<uint8_t>(bgr >> 8);
                c[3 * x + 2] = static_cast<uint8_t>(bgr >> 16);
            }
        }
    }
    return 0;
}

}  // extern "C"
