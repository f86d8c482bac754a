// Portable forms of the draw kernels. Pixels are 32-bit words with blue in
// the lowest byte and alpha in the highest.
#include <cstring>

#include "graphics/kernels/DrawKernels.h"

namespace uvok {

namespace {

// Scalar integer loops that turn source rows into destination rows, one pixel at a time. Fetch and
// Walk kernels fill the line buffer, source operations rewrite it, and combines merge it into
// 32-bit, 24-bit or 8-bit rows, some of them testing and updating a depth row. The small inline
// helpers carry the rounding rules, so changing one changes the output bytes of each kernel built
// on it. The tables, palette, key and transparency in the state must be set before a kernel that
// reads them runs. Walks also write their position back to the state, so calls for one span must
// run in order.
inline uint32_t Sat(uint32_t x) { return x > 255 ? 255 : x; }
inline uint32_t Byte(uint32_t p, int k) { return (p >> (8 * k)) & 0xFF; }
// Goes through memcpy because a row pointer need not be 4-byte aligned. On a little-endian machine
// the first byte lands in the low byte, matching the order Load24 builds by hand.
inline uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
inline void Store32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }
// Touches exactly three bytes, so the last pixel of a row is not read past its end. The top byte
// comes back 0 and callers OR in the alpha.
inline uint32_t Load24(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16; }
inline void Store24(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
}
inline int32_t Clamp(int32_t v, int32_t hi) { return v < 0 ? 0 : (v > hi ? hi : v); }

// Every byte through a 256-entry table.
inline uint32_t MapBytes(uint32_t p, const uint8_t* t) {
    // Alpha goes through the same table as the colours, which keeps a premultiplied pixel
    // consistent when it is faded. The cast on the last term is needed because a table value of
    // 128 or more shifted by 24 would not fit a signed int.
    return t[p & 0xFF] | t[(p >> 8) & 0xFF] << 8 | t[(p >> 16) & 0xFF] << 16 |
           static_cast<uint32_t>(t[p >> 24]) << 24;
}

// Over: colour bytes sat(s + ((d * k) >> 8)), alpha 255 - (((255 - dA) * k) >> 8)
// with k = 256 - sA. Covers the skip (s = 0), the store (sA = 255) and the
// light (sA = 0) cases by itself.
inline uint32_t OverPixel(uint32_t d, uint32_t s) {
    // k runs from 1 to 256. At 1 every destination share is 0, since 255 >> 8 is 0; at 256 the
    // destination is kept exactly. Example: destination colour 200 and alpha 0 under source colour
    // 100 and alpha 128 give k = 128, colour 100 + 100 = 200 and alpha 255 - 127 = 128.
    const uint32_t k = 256 - (s >> 24);
    uint32_t r = 0;
    // The saturation matters for pixels whose colour exceeds their alpha, such as light with alpha
    // 0: the sum can then pass 255 and would carry into the next channel.
    for (int c = 0; c < 3; c++) r |= Sat(Byte(s, c) + ((Byte(d, c) * k) >> 8)) << (8 * c);
    return r | (255 - (((255 - (d >> 24)) * k) >> 8)) << 24;
}

// Over into 24 bits: the colour bytes only.
inline void OverPixel24(uint8_t* d, uint32_t s) {
    const uint32_t k = 256 - (s >> 24);
    for (int c = 0; c < 3; c++) d[c] = static_cast<uint8_t>(Sat(Byte(s, c) + ((d[c] * k) >> 8)));
}

// The bounds test comes before the palette read, so a short palette is not overrun. Indices inside
// it always come out opaque, whatever the palette's top byte holds.
inline uint32_t Entry(const UvoKernelState* st, uint32_t index) {
    // An index beyond the palette draws as 0.
    return index < st->paletteCount ? st->palette[index] | 0xFF000000u : 0;
}

// Steps a 16.16 position through the source, picks the nearest lower column and row, and lets read
// decode the pixel. Positions outside the source repeat the edge. Example: u = 0x18000 with dudx =
// 0x8000 visits columns 1, 2, 2, 3, and with maxX = 2 the last becomes 2.
template <class Read>
void Walk(UvoKernelState* st, uint32_t* line, int32_t n, Read read) {
    // Stepping in unsigned arithmetic makes wraparound well defined; signed overflow would not be.
    uint32_t u = static_cast<uint32_t>(st->u), v = static_cast<uint32_t>(st->v);
    for (int32_t i = 0; i < n; i++) {
        // The cast back to signed must precede the shift: a position of -0.5 then gives column -1,
        // which clamps to 0. Shifted as unsigned it would become 65535 and clamp to the far edge.
        const int32_t x = Clamp(static_cast<int32_t>(u) >> 16, st->maxX);
        const int32_t y = Clamp(static_cast<int32_t>(v) >> 16, st->maxY);
        line[i] = read(st->rows[y], x);
        u += static_cast<uint32_t>(st->dudx);
        v += static_cast<uint32_t>(st->dvdx);
    }
    // Saved so that the next call carries on at the following pixel; a span may therefore be
    // fetched in pieces.
    st->u = static_cast<int32_t>(u);
    st->v = static_cast<int32_t>(v);
}

// The key is tested before the palette, so a keyed index gives 0 even when it has a palette entry.
// Over32 and Fade32 leave the destination alone for 0, while Copy32 stores it.
inline uint32_t Pixel8(const UvoKernelState* st, uint32_t index) {
    return st->hasKey && index == st->keyIndex ? 0 : Entry(st, index);
}
// Reads three 5-bit fields with blue lowest and ignores bit 15. For example 0x7FFF and 0xFFFF both
// give 0xFFFFFFFF.
inline uint32_t Pixel16(uint32_t v) {
    return kExpand5[v & 31] | kExpand5[(v >> 5) & 31] << 8 | kExpand5[(v >> 10) & 31] << 16 |
           0xFF000000u;
}

// Fading after an operation: every byte through T1 when t > 0.
inline void Fade(UvoKernelState* st, uint32_t* line, int32_t n) {
    // Leaving here means toneOp is not read, so it only has to be filled for draws that fade.
    if (st->transparency <= 0) return;
    for (int32_t i = 0; i < n; i++) line[i] = MapBytes(line[i], st->toneOp);
}

inline bool DepthPasses(uint32_t z, uint32_t entry) { return z <= entry; }
// Differs from the unsigned test when exactly one of the values has its top bit set: z =
// 0x80000000 against an entry of 1 fails unsigned but passes signed.
inline bool DepthPassesSigned(uint32_t z, uint32_t entry) {
    return static_cast<int32_t>(z) <= static_cast<int32_t>(entry);
}

// Tests, fades through tone1, then blends over. Equal depths pass. Unlike in Operate32, depth must
// not be null, and tone1 is read even for a draw without fading, so it must then hold the
// identity.
template <bool kSigned>
void Depth32(UvoKernelState* st, uint8_t* d, uint32_t* depth, const uint32_t* line, int32_t n) {
    const uint32_t z = st->depthValue;
    for (int32_t i = 0; i < n; i++) {
        if (kSigned ? !DepthPassesSigned(z, depth[i]) : !DepthPasses(z, depth[i])) continue;
        const uint32_t s = MapBytes(line[i], st->tone1);
        Store32(d + 4 * i, OverPixel(Load32(d + 4 * i), s));
        // Only pixels still opaque after fading claim the depth; translucent ones leave the old
        // entry for later draws to test against. With t = 1, tone1 turns 255 into (255 * 255) >> 8
        // = 254, so even the slightest fading stops depth writes.
        if ((s >> 24) == 255) depth[i] = z;
    }
}

// A combine operation per pixel: op(d, s) gives the new pixel; with a depth
// image pixels failing the test are skipped and, when kWrite, passing ones
// take z.
template <bool kWrite, class Op>
void Operate32(UvoKernelState* st, uint8_t* d, uint32_t* depth, const uint32_t* line, int32_t n,
               Op op) {
    const uint32_t z = st->depthValue;
    for (int32_t i = 0; i < n; i++) {
        if (depth && !DepthPasses(z, depth[i])) continue;
        Store32(d + 4 * i, op(Load32(d + 4 * i), line[i]));
        // Here the entry is taken whatever the alpha of the pixel, in contrast to Depth32.
        if (kWrite && depth) depth[i] = z;
    }
}

// Applies op to the three colours and keeps the destination's alpha. op must return at most 255,
// or its result spills into the next channel; the same holds for PerByte.
template <class Op>
uint32_t PerColor(uint32_t d, uint32_t s, Op op) {
    uint32_t r = d & 0xFF000000u;
    for (int c = 0; c < 3; c++) r |= op(Byte(d, c), Byte(s, c)) << (8 * c);
    return r;
}
// Like PerColor, but alpha is run through op as well.
template <class Op>
uint32_t PerByte(uint32_t d, uint32_t s, Op op) {
    uint32_t r = 0;
    for (int c = 0; c < 4; c++) r |= op(Byte(d, c), Byte(s, c)) << (8 * c);
    return r;
}

// The 8-bit counterpart of Operate32: the destination has one byte per pixel and the source value
// is the lowest byte of the line pixel, the other three being ignored. The depth row still has one
// 32-bit entry per pixel.
template <bool kWrite, class Op>
void Operate8(UvoKernelState* st, uint8_t* d, uint32_t* depth, const uint32_t* line, int32_t n,
              Op op) {
    const uint32_t z = st->depthValue;
    for (int32_t i = 0; i < n; i++) {
        if (depth && !DepthPasses(z, depth[i])) continue;
        d[i] = static_cast<uint8_t>(op(d[i], line[i] & 0xFF));
        if (kWrite && depth) depth[i] = z;
    }
}

inline uint32_t AddOp(uint32_t d, uint32_t s) { return Sat(d + s); }
inline uint32_t SubOp(uint32_t d, uint32_t s) { return d > s ? d - s : 0; }
// The + 1 makes a source of 255 leave d unchanged, while 0 gives 0. With d = 200 and s = 127 the
// result is (128 * 200) >> 8 = 100.
inline uint32_t MulOp(uint32_t d, uint32_t s) { return ((s + 1) * d) >> 8; }
// kDodge holds a gain with 6 fraction bits. s = 0 gives 16384 / 255 = 64, which is a gain of 1; s
// = 127 gives 128, which doubles d; at s = 255 any d above 0 saturates and d = 0 stays 0.
inline uint32_t DodgeOp(uint32_t d, uint32_t s) { return Sat((d * kDodge[s]) >> 6); }
inline uint32_t MaxOp(uint32_t d, uint32_t s) { return d > s ? d : s; }
inline uint32_t MinOp(uint32_t d, uint32_t s) { return d < s ? d : s; }

}  // namespace

// A const at namespace scope is local to its file by default; the extern declaration in the header
// is what makes this table, and kDodge below, visible to other files.
const uint8_t kExpand5[32] = {0,   8,   16,  24,  32,  41,  49,  57,  65,  74,  82,
                              90,  98,  106, 115, 123, 131, 139, 148, 156, 164, 172,
                              180, 189, 197, 205, 213, 222, 230, 238, 246, 255};

namespace {
struct DodgeTable {
    uint16_t v[256];
    constexpr DodgeTable() : v() {
        // Stops before 255, where the divisor would be 0. The largest quotient, 16384 at s = 254,
        // is reused for 255 and fits 16 bits.
        for (int s = 0; s < 255; s++) v[s] = static_cast<uint16_t>(16384 / (255 - s));
        v[255] = 16384;
    }
};
constexpr DodgeTable kDodgeTable;
}  // namespace
// The macros spell out all 256 elements because an array cannot be initialised from another array.
// The values are compile-time constants, so other static initialisers can use the table at once.
const uint16_t kDodge[256] = {
#define D(s) kDodgeTable.v[s]
#define D8(s) D(s), D(s + 1), D(s + 2), D(s + 3), D(s + 4), D(s + 5), D(s + 6), D(s + 7)
#define D64(s) D8(s), D8(s + 8), D8(s + 16), D8(s + 24), D8(s + 32), D8(s + 40), D8(s + 48), D8(s + 56)
    D64(0), D64(64), D64(128), D64(192)
#undef D64
#undef D8
#undef D
};

// Fetches.

void Fetch8Palette(UvoKernelState* st, uint32_t* line, const uint8_t* s, int32_t n) {
    for (int32_t i = 0; i < n; i++) line[i] = Pixel8(st, s[i]);
}
// The table entry is the finished pixel. Neither key nor palette size is checked here, so both
// must already be reflected in the table.
void Fetch8Table(UvoKernelState* st, uint32_t* line, const uint8_t* s, int32_t n) {
    for (int32_t i = 0; i < n; i++) line[i] = st->table[s[i]];
}
void Fetch16(UvoKernelState*, uint32_t* line, const uint8_t* s, int32_t n) {
    for (int32_t i = 0; i < n; i++) line[i] = Pixel16(s[2 * i] | s[2 * i + 1] << 8);
}
void Fetch24(UvoKernelState*, uint32_t* line, const uint8_t* s, int32_t n) {
    for (int32_t i = 0; i < n; i++) line[i] = Load24(s + 3 * i) | 0xFF000000u;
}
// A force of 0 passes the source alpha through; 0xFF000000 makes each pixel opaque.
void Fetch32(UvoKernelState* st, uint32_t* line, const uint8_t* s, int32_t n) {
    const uint32_t force = st->alphaForce;
    for (int32_t i = 0; i < n; i++) line[i] = Load32(s + 4 * i) | force;
}

void Walk8Palette(UvoKernelState* st, uint32_t* line, const uint8_t*, int32_t n) {
    Walk(st, line, n, [st](const uint8_t* row, int32_t x) { return Pixel8(st, row[x]); });
}
void Walk8Table(UvoKernelState* st, uint32_t* line, const uint8_t*, int32_t n) {
    Walk(st, line, n, [st](const uint8_t* row, int32_t x) { return st->table[row[x]]; });
}
void Walk16(UvoKernelState* st, uint32_t* line, const uint8_t*, int32_t n) {
    Walk(st, line, n, [](const uint8_t* row, int32_t x) {
        return Pixel16(row[2 * x] | row[2 * x + 1] << 8);
    });
}
void Walk24(UvoKernelState* st, uint32_t* line, const uint8_t*, int32_t n) {
    Walk(st, line, n,
         [](const uint8_t* row, int32_t x) { return Load24(row + 3 * x) | 0xFF000000u; });
}
void Walk32(UvoKernelState* st, uint32_t* line, const uint8_t*, int32_t n) {
    const uint32_t force = st->alphaForce;
    Walk(st, line, n,
         [force](const uint8_t* row, int32_t x) { return Load32(row + 4 * x) | force; });
}

// Blends the four pixels around the position, first along both rows, then between them. A position
// with no fraction returns the source pixel itself. The position is stepped and saved as in Walk.
void Walk32Bilinear(UvoKernelState* st, uint32_t* line, const uint8_t*, int32_t n) {
    uint32_t u = static_cast<uint32_t>(st->u), v = static_cast<uint32_t>(st->v);
    for (int32_t i = 0; i < n; i++) {
        const int32_t xs = static_cast<int32_t>(u) >> 16, ys = static_cast<int32_t>(v) >> 16;
        // Each neighbour is clamped on its own, so beyond an edge both become the edge pixel and
        // the blend returns it unchanged. At u = -0.5, xs is -1 and both columns are 0.
        const int32_t x0 = Clamp(xs, st->maxX), x1 = Clamp(xs + 1, st->maxX);
        const uint8_t* r0 = st->rows[Clamp(ys, st->maxY)];
        const uint8_t* r1 = st->rows[Clamp(ys + 1, st->maxY)];
        // Fractions are cut to 15 bits to match the shifts by 15 below. Halfway, 0x8000 becomes
        // 16384, so 10 and 20 give 10 + 5 = 15.
        const int32_t fu = (u & 0xFFFF) >> 1, fv = (v & 0xFFFF) >> 1;
        const uint32_t p00 = Load32(r0 + 4 * x0), p10 = Load32(r0 + 4 * x1);
        const uint32_t p01 = Load32(r1 + 4 * x0), p11 = Load32(r1 + 4 * x1);
        uint32_t r = 0;
        for (int c = 0; c < 4; c++) {
            const int32_t a = static_cast<int32_t>(Byte(p00, c)), b = static_cast<int32_t>(Byte(p10, c));
            const int32_t e = static_cast<int32_t>(Byte(p01, c)), f = static_cast<int32_t>(Byte(p11, c));
            // Arithmetic shifts truncate toward minus infinity.
            const int32_t top = a + (((b - a) * fu) >> 15);
            const int32_t bottom = e + (((f - e) * fu) >> 15);
            r |= static_cast<uint32_t>(top + (((bottom - top) * fv) >> 15)) << (8 * c);
        }
        line[i] = r | st->alphaForce;
        u += static_cast<uint32_t>(st->dudx);
        v += static_cast<uint32_t>(st->dvdx);
    }
    st->u = static_cast<int32_t>(u);
    st->v = static_cast<int32_t>(v);
}

// Source operations.

void AddColorPlain(UvoKernelState* st, uint32_t* line, int32_t n) {
    const uint32_t p = st->parameter;
    for (int32_t i = 0; i < n; i++) {
        const uint32_t s = line[i], a = s >> 24;
        if (a == 0) continue;
        uint32_t r = s & 0xFF000000u;
        for (int c = 0; c < 3; c++) {
            const uint32_t add = a == 255 ? Byte(p, c) : (Byte(p, c) * (a + 1)) >> 8;
            r |= Sat(Byte(s, c) + add) << (8 * c);
        }
        line[i] = r;
    }
    Fade(st, line, n);
}

// Puts the + 1 on the colour rather than on the alpha. This agrees with AddColorPlain at alpha 0
// and 255 but can differ between: alpha 200 and colour 10 give 2200 >> 8 = 8 here and 2010 >> 8 =
// 7 there.
void AddColorMmx(UvoKernelState* st, uint32_t* line, int32_t n) {
    const uint32_t p = st->parameter;
    for (int32_t i = 0; i < n; i++) {
        const uint32_t s = line[i], a = s >> 24;
        uint32_t r = s & 0xFF000000u;
        for (int c = 0; c < 3; c++) r |= Sat(Byte(s, c) + ((a * (Byte(p, c) + 1)) >> 8)) << (8 * c);
        line[i] = r;
    }
    Fade(st, line, n);
}

// Multiplies all four bytes, so the parameter's alpha scales the pixel's alpha; 255 in a channel
// leaves it unchanged. A byte of 200 with factor 127 gives (201 * 127) >> 8 = 99.
void MultiplyColorPlain(UvoKernelState* st, uint32_t* line, int32_t n) {
    const uint32_t p = st->parameter;
    for (int32_t i = 0; i < n; i++)
        line[i] = PerByte(line[i], p, [](uint32_t c, uint32_t k) { return ((c + 1) * k) >> 8; });
    Fade(st, line, n);
}

void MultiplyColorMmx(UvoKernelState* st, uint32_t* line, int32_t n) {
    // The transparency is folded into the factor.
    const uint32_t p = st->parameter;
    // Needs a transparency from 0 to 256, as the subtraction is unsigned. At 64 keep is 192, a
    // factor of 255 becomes 191 + 1 = 192, and a byte of 200 ends as 150. No Fade follows, since
    // that would fade twice.
    const uint32_t keep = 256 - static_cast<uint32_t>(st->transparency);
    uint32_t k[4];
    for (int c = 0; c < 4; c++) k[c] = ((Byte(p, c) * keep) >> 8) + 1;
    for (int32_t i = 0; i < n; i++) {
        uint32_t r = 0;
        for (int c = 0; c < 4; c++) r |= ((Byte(line[i], c) * k[c]) >> 8) << (8 * c);
        line[i] = r;
    }
}

// Turns straight alpha into the premultiplied form the over combines expect, before any fading.
// The branches for 255 and 0 are shortcuts to what the formula gives, except that alpha 0 is
// stored as a whole 0. Colour 200 with alpha 127 becomes (200 * 128) >> 8 = 100.
void Premultiply(UvoKernelState* st, uint32_t* line, int32_t n) {
    for (int32_t i = 0; i < n; i++) {
        const uint32_t s = line[i], a = s >> 24;
        if (a == 255) continue;
        if (a == 0) {
            line[i] = 0;
            continue;
        }
        uint32_t r = s & 0xFF000000u;
        for (int c = 0; c < 3; c++) r |= ((Byte(s, c) * (a + 1)) >> 8) << (8 * c);
        line[i] = r;
    }
    Fade(st, line, n);
}

void ColorKey(UvoKernelState* st, uint32_t* line, int32_t n) {
    // Compares all 32 bits, so the parameter's top byte must equal the alpha the fetch produced.
    // The test has to precede Fade, which would change the bytes being compared.
    for (int32_t i = 0; i < n; i++)
        if (line[i] == st->parameter) line[i] = 0;
    Fade(st, line, n);
}

void FadeOnly(UvoKernelState* st, uint32_t* line, int32_t n) { Fade(st, line, n); }

// The same mapping as Fade but without its transparency test, so toneOp must be filled for each
// draw that uses this.
void ScaleBlack(UvoKernelState* st, uint32_t* line, int32_t n) {
    for (int32_t i = 0; i < n; i++) line[i] = MapBytes(line[i], st->toneOp);
}

// Inverting around the table scales the distance to 255, moving every byte, alpha included, toward
// white. With a table that halves, 55 becomes 200, then 100, then 155.
void ScaleWhite(UvoKernelState* st, uint32_t* line, int32_t n) {
    for (int32_t i = 0; i < n; i++) line[i] = ~MapBytes(~line[i], st->toneOp);
}

// Combines without an operation.

void Copy32(UvoKernelState*, uint8_t* d, uint32_t*, const uint32_t* line, int32_t n) {
    memcpy(d, line, 4 * static_cast<size_t>(n));
}
void Over32(UvoKernelState*, uint8_t* d, uint32_t*, const uint32_t* line, int32_t n) {
    for (int32_t i = 0; i < n; i++) {
        const uint32_t s = line[i];
        // The skip is a shortcut for whole zero pixels. One with alpha 0 and some colour still
        // goes through and adds light.
        if (s) Store32(d + 4 * i, OverPixel(Load32(d + 4 * i), s));
    }
}
void Fade32(UvoKernelState* st, uint8_t* d, uint32_t*, const uint32_t* line, int32_t n) {
    for (int32_t i = 0; i < n; i++) {
        // Tested after fading, so a pixel that fades to nothing also skips the store.
        const uint32_t s = MapBytes(line[i], st->tone1);
        if (s) Store32(d + 4 * i, OverPixel(Load32(d + 4 * i), s));
    }
}
void Depth32Unsigned(UvoKernelState* st, uint8_t* d, uint32_t* depth, const uint32_t* line,
                     int32_t n) {
    Depth32<false>(st, d, depth, line, n);
}
void Depth32Signed(UvoKernelState* st, uint8_t* d, uint32_t* depth, const uint32_t* line,
                   int32_t n) {
    Depth32<true>(st, d, depth, line, n);
}
void Copy24(UvoKernelState*, uint8_t* d, uint32_t*, const uint32_t* line, int32_t n) {
    for (int32_t i = 0; i < n; i++) Store24(d + 3 * i, line[i]);
}
void Over24(UvoKernelState*, uint8_t* d, uint32_t*, const uint32_t* line, int32_t n) {
    for (int32_t i = 0; i < n; i++)
        if (line[i]) OverPixel24(d + 3 * i, line[i]);
}
void Fade24(UvoKernelState* st, uint8_t* d, uint32_t*, const uint32_t* line, int32_t n) {
    // Needs no zero test: a source of 0 gives k = 256 in OverPixel24, which writes back the same
    // bytes.
    for (int32_t i = 0; i < n; i++) OverPixel24(d + 3 * i, MapBytes(line[i], st->tone1));
}
// The 24-bit form of Depth32 with the unsigned test; the same rules hold for tone1 and for which
// pixels claim the depth.
void Depth24(UvoKernelState* st, uint8_t* d, uint32_t* depth, const uint32_t* line, int32_t n) {
    const uint32_t z = st->depthValue;
    for (int32_t i = 0; i < n; i++) {
        if (!DepthPasses(z, depth[i])) continue;
        const uint32_t s = MapBytes(line[i], st->tone1);
        OverPixel24(d + 3 * i, s);
        if ((s >> 24) == 255) depth[i] = z;
    }
}
// Weights the colours 1:2:1, so white gives 1020 >> 2 = 255. The + 1 on the destination makes a
// source of 0 leave it unchanged: (255 * (d + 1)) >> 8 is d for each byte value.
void GreyOver8(UvoKernelState*, uint8_t* d, uint32_t*, const uint32_t* line, int32_t n) {
    for (int32_t i = 0; i < n; i++) {
        const uint32_t s = line[i];
        const uint32_t g = (Byte(s, 0) + 2 * Byte(s, 1) + Byte(s, 2)) >> 2;
        d[i] = static_cast<uint8_t>(Sat(g + (((255 - (s >> 24)) * (d[i] + 1u)) >> 8)));
    }
}

// Combine operations.

void Add32(UvoKernelState* st, uint8_t* d, uint32_t* z, const uint32_t* line, int32_t n) {
    Operate32<false>(st, d, z, line, n, [](uint32_t a, uint32_t b) { return PerColor(a, b, AddOp); });
}
void Subtract32(UvoKernelState* st, uint8_t* d, uint32_t* z, const uint32_t* line, int32_t n) {
    Operate32<false>(st, d, z, line, n, [](uint32_t a, uint32_t b) { return PerColor(a, b, SubOp); });
}
void Multiply32(UvoKernelState* st, uint8_t* d, uint32_t* z, const uint32_t* line, int32_t n) {
    Operate32<false>(st, d, z, line, n, [](uint32_t a, uint32_t b) { return PerColor(a, b, MulOp); });
}
void Dodge32(UvoKernelState* st, uint8_t* d, uint32_t* z, const uint32_t* line, int32_t n) {
    Operate32<false>(st, d, z, line, n, [](uint32_t a, uint32_t b) { return PerColor(a, b, DodgeOp); });
}
// Lighten and darken treat alpha like a colour and, unlike the four operations above, take the
// depth entry when they pass.
void Lighten32(UvoKernelState* st, uint8_t* d, uint32_t* z, const uint32_t* line, int32_t n) {
    Operate32<true>(st, d, z, line, n, [](uint32_t a, uint32_t b) { return PerByte(a, b, MaxOp); });
}
void Darken32(UvoKernelState* st, uint8_t* d, uint32_t* z, const uint32_t* line, int32_t n) {
    Operate32<true>(st, d, z, line, n, [](uint32_t a, uint32_t b) { return PerByte(a, b, MinOp); });
}
// Scales only the destination, so the line must already hold the source share. At t = 64 a
// destination of 200 gives 50, and a source of 100 already scaled to 75 brings the sum to 125.
void CrossFade32(UvoKernelState* st, uint8_t* d, uint32_t* z, const uint32_t* line, int32_t n) {
    const uint8_t* t2 = st->tone2;
    Operate32<true>(st, d, z, line, n, [t2](uint32_t a, uint32_t b) {
        return PerByte(a, b, [t2](uint32_t dc, uint32_t sc) { return Sat(sc + t2[dc]); });
    });
}
void KeepByAlpha32(UvoKernelState* st, uint8_t* d, uint32_t* z, const uint32_t* line, int32_t n) {
    Operate32<true>(st, d, z, line, n, [](uint32_t a, uint32_t b) {
        // Reverses the sense of Over: source alpha says how much destination stays. Alpha 255
        // keeps it all, alpha 0 none. Destination colour 200 and alpha 255 with source colour 10
        // and alpha 127 give k = 128, colour 110 and alpha 127.
        const uint32_t k = (b >> 24) + 1;
        uint32_t r = (((a >> 24) * k) >> 8) << 24;
        for (int c = 0; c < 3; c++) r |= Sat(Byte(b, c) + ((Byte(a, c) * k) >> 8)) << (8 * c);
        return r;
    });
}
void Add8(UvoKernelState* st, uint8_t* d, uint32_t* z, const uint32_t* line, int32_t n) {
    Operate8<false>(st, d, z, line, n, AddOp);
}
void Subtract8(UvoKernelState* st, uint8_t* d, uint32_t* z, const uint32_t* line, int32_t n) {
    Operate8<false>(st, d, z, line, n, SubOp);
}
void Multiply8(UvoKernelState* st, uint8_t* d, uint32_t* z, const uint32_t* line, int32_t n) {
    Operate8<false>(st, d, z, line, n, MulOp);
}
void Dodge8(UvoKernelState* st, uint8_t* d, uint32_t* z, const uint32_t* line, int32_t n) {
    Operate8<false>(st, d, z, line, n, DodgeOp);
}
void Lighten8(UvoKernelState* st, uint8_t* d, uint32_t* z, const uint32_t* line, int32_t n) {
    Operate8<true>(st, d, z, line, n, MaxOp);
}
void Darken8(UvoKernelState* st, uint8_t* d, uint32_t* z, const uint32_t* line, int32_t n) {
    Operate8<true>(st, d, z, line, n, MinOp);
}

// Row kernels. The 8-bit expansions read the pixel to store from the table,
// which the preparation fills from the palette.

void CopyBytes(UvoKernelState*, uint8_t* d, const uint8_t* s, int32_t n) {
    memcpy(d, s, static_cast<size_t>(n));
}
// Compares with keyIndex without looking at hasKey, as do the two Key expansions below, so these
// suit only draws that have a key.
void Copy8Key(UvoKernelState* st, uint8_t* d, const uint8_t* s, int32_t n) {
    for (int32_t i = 0; i < n; i++)
        if (s[i] != st->keyIndex) d[i] = s[i];
}
void Expand8To24(UvoKernelState* st, uint8_t* d, const uint8_t* s, int32_t n) {
    for (int32_t i = 0; i < n; i++) Store24(d + 3 * i, st->table[s[i]]);
}
void Expand8To32(UvoKernelState* st, uint8_t* d, const uint8_t* s, int32_t n) {
    for (int32_t i = 0; i < n; i++) Store32(d + 4 * i, st->table[s[i]]);
}
void Expand8To24Key(UvoKernelState* st, uint8_t* d, const uint8_t* s, int32_t n) {
    for (int32_t i = 0; i < n; i++)
        if (s[i] != st->keyIndex) Store24(d + 3 * i, st->table[s[i]]);
}
void Expand8To32Key(UvoKernelState* st, uint8_t* d, const uint8_t* s, int32_t n) {
    for (int32_t i = 0; i < n; i++)
        if (s[i] != st->keyIndex) Store32(d + 4 * i, st->table[s[i]]);
}
// The sum is not saturated: it fits a byte as long as table and tone2 were built for the same
// transparency. At t = 64 two values of 255 give 191 + 63 = 254.
void Blend8To24(UvoKernelState* st, uint8_t* d, const uint8_t* s, int32_t n) {
    for (int32_t i = 0; i < n; i++) {
        if (st->hasKey && s[i] == st->keyIndex) continue;
        const uint32_t e = st->table[s[i]];
        for (int c = 0; c < 3; c++) d[3 * i + c] = static_cast<uint8_t>(Byte(e, c) + st->tone2[d[3 * i + c]]);
    }
}
// As Blend8To24, but with a 4-byte step; the destination's fourth byte is left untouched.
void Blend8To32(UvoKernelState* st, uint8_t* d, const uint8_t* s, int32_t n) {
    for (int32_t i = 0; i < n; i++) {
        if (st->hasKey && s[i] == st->keyIndex) continue;
        const uint32_t e = st->table[s[i]];
        for (int c = 0; c < 3; c++) d[4 * i + c] = static_cast<uint8_t>(Byte(e, c) + st->tone2[d[4 * i + c]]);
    }
}
void Copy32ForceAlpha(UvoKernelState*, uint8_t* d, const uint8_t* s, int32_t n) {
    for (int32_t i = 0; i < n; i++) Store32(d + 4 * i, Load32(s + 4 * i) | 0xFF000000u);
}
void Copy24To32(UvoKernelState*, uint8_t* d, const uint8_t* s, int32_t n) {
    for (int32_t i = 0; i < n; i++) Store32(d + 4 * i, Load24(s + 3 * i) | 0xFF000000u);
}
void Copy32To24(UvoKernelState*, uint8_t* d, const uint8_t* s, int32_t n) {
    for (int32_t i = 0; i < n; i++) Store24(d + 3 * i, Load32(s + 4 * i));
}

namespace {
// Index 0 means nothing to draw, so table[0] is not used. kBytes is the destination step, and with
// 4 the alpha byte stays as it was.
template <int kBytes>
void RampAdd(UvoKernelState* st, uint8_t* d, const uint8_t* s, int32_t n) {
    for (int32_t i = 0; i < n; i++) {
        if (!s[i]) continue;
        const uint32_t e = st->table[s[i]];
        for (int c = 0; c < 3; c++)
            d[kBytes * i + c] = static_cast<uint8_t>(Sat(d[kBytes * i + c] + Byte(e, c)));
    }
}
}  // namespace

void RampAdd24(UvoKernelState* st, uint8_t* d, const uint8_t* s, int32_t n) { RampAdd<3>(st, d, s, n); }
void RampAdd32(UvoKernelState* st, uint8_t* d, const uint8_t* s, int32_t n) { RampAdd<4>(st, d, s, n); }

void RampOver24(UvoKernelState* st, uint8_t* d, const uint8_t* s, int32_t n) {
    for (int32_t i = 0; i < n; i++) {
        if (!s[i]) continue;
        // keep is 255 minus alpha, without the usual + 1; the rounding up below makes up for it.
        // At alpha 0, (d * 255 + 255) >> 8 gives d back, and at alpha 255 the destination share is
        // 0.
        const uint32_t e = st->table[s[i]], keep = 255 - (e >> 24);
        for (int c = 0; c < 3; c++) {
            uint8_t* p = d + 3 * i + c;
            *p = static_cast<uint8_t>(Sat(Byte(e, c) + ((*p * keep + 255) >> 8)));  // rounded up
        }
    }
}

void RampOver32(UvoKernelState* st, uint8_t* d, const uint8_t* s, int32_t n) {
    for (int32_t i = 0; i < n; i++) {
        if (!s[i]) continue;
        // Uses a factor up to 256 and rounds to nearest, so it can differ from RampOver24:
        // destination 201 at alpha 128 keeps (201 * 128 + 128) >> 8 = 101 here and 100 there. The
        // alpha byte is truncated as in OverPixel.
        const uint32_t e = st->table[s[i]], k = 256 - (e >> 24);
        uint8_t* p = d + 4 * i;
        for (int c = 0; c < 3; c++) p[c] = static_cast<uint8_t>(Sat(Byte(e, c) + ((p[c] * k + 128) >> 8)));
        p[3] = static_cast<uint8_t>(255 - (((255u - p[3]) * k) >> 8));
    }
}

void FillWords(uint8_t* row, uint32_t value, int32_t count) {
    for (int32_t i = 0; i < count; i++) Store32(row + 4 * i, value);
}

// The count is in 16-byte blocks, not pixels: 3 blocks write 12 words, or 48 bytes, so the row
// needs room for whole blocks.
void FillBlocks(uint8_t* row, uint32_t value, int32_t blocks) { FillWords(row, value, 4 * blocks); }

void EndStreaming() {
#if defined(__x86_64__) || defined(__i386__)
    // Non-temporal stores are weakly ordered; the fence makes them visible before any store that
    // follows. On other processors the function does nothing.
    __builtin_ia32_sfence();
#endif
}

}  // namespace uvok
