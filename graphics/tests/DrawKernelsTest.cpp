/*
 * Holds the SIMD forms of the pixel kernels to the bytes of their portable forms, and the portable
 * forms to worked results. The randomized tests look kernels up in the fast-path table, run both
 * forms from equal copies of state and buffers, and compare the output and the source position
 * left behind. The vector tests feed a few pixels with known answers through single kernels. The
 * detected SIMD level bounds what is run, so a processor without one checks the portable forms
 * alone.
 */
#include "graphics/kernels/DrawKernels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "graphics/UvoImageBuffer.h"

namespace {

using namespace uvok;

// Premultiplied pixels as sprites have them: clear, opaque, soft edges and
// pure light.
uint32_t SpritePixel(std::mt19937& rng) {
    // Kinds 3 and 4 both fall through to the random alpha below, so soft edges come up twice as
    // often as each other kind.
    const uint32_t kind = rng() % 5;
    const uint32_t c = rng();
    if (kind == 0) return 0;
    if (kind == 1) return c | 0xFF000000u;
    if (kind == 2) return c & 0x00FFFFFF;
    const uint32_t a = rng() & 0xFF;
    uint32_t p = a << 24;
    // Scaling by a / 255 keeps each channel at or below alpha, as premultiplied pixels require:
    // channel 200 at alpha 128 becomes 200 * 128 / 255 = 100.
    for (int k = 0; k < 3; k++) p |= ((((c >> (8 * k)) & 0xFF) * a) / 255) << (8 * k);
    return p;
}

// A 32-bit source of sprite pixels, its rows through the row table.
UvoImageBuffer* SpriteSource(std::mt19937& rng, int32_t width, int32_t height) {
    UvoImageBuffer* image = uvoCreateImageBuffer(kUvoFormatRGBA, width, height, 32, 0);
    if (!image) return nullptr;
    for (int32_t y = 0; y < image->height; y++)
        for (int32_t x = 0; x < image->width; x++) uvoSetPixel(image, x, y, SpritePixel(rng));
    return image;
}

// The tables must be rebuilt whenever the transparency changes, because kernels may read either
// the number or a table. 0 draws in full and larger values fade: at t = 64 the offsets are -64 and
// -192, and they sum to -256 for any t.
void SetTransparency(UvoKernelState* st, int32_t t) {
    st->transparency = t;
    uvoMakeToneTable(st->tone1, -t, 0);
    uvoMakeToneTable(st->tone2, t - 256, 0);
    uvoMakeToneTable(st->toneOp, -t, 0);
}

// The longest run, 129 pixels at skew 16, ends at byte 532 of 704. A kernel that writes a little
// too far stays inside the array, where the comparison finds it. The alignment makes the skew
// alone decide how a row is aligned.
struct Buffers {
    alignas(32) uint8_t a[4 * 160 + 64];
    alignas(32) uint8_t b[4 * 160 + 64];
    alignas(32) uint8_t src[4 * 160 + 64];
};

// Runs one kernel of a fast-path entry on prepared bytes.
void RunKernel(const UvoFastPath& p, UvoAnyKernel k, UvoKernelState* st, uint8_t* dst, const uint8_t* src,
         int32_t n) {
    // The table stores its kernels under one general pointer type, and the kind tells which
    // signature to cast back to. Calling through the wrong one is undefined behaviour.
    switch (p.kind) {
    case kUvoCombine:
        reinterpret_cast<UvoCombineKernel>(k)(st, dst, nullptr, reinterpret_cast<const uint32_t*>(src), n);
        break;
    case kUvoRow: reinterpret_cast<UvoRowKernel>(k)(st, dst, src, n); break;
    case kUvoFetch: reinterpret_cast<UvoFetchKernel>(k)(st, reinterpret_cast<uint32_t*>(dst), src, n); break;
    // A fill counts 32-bit words, so n is taken as bytes and rounded up: 129 gives 132 / 4 = 33
    // words. The value changes with n.
    case kUvoFill: reinterpret_cast<UvoFillKernel>(k)(dst, 0x12345678u ^ static_cast<uint32_t>(n), (n + 3) / 4); break;
    case kUvoLine: reinterpret_cast<UvoLineKernel>(k)(st, reinterpret_cast<uint32_t*>(dst), n); break;
    }
    EndStreaming();
}

TEST(DrawKernelsTest, FastPathsGiveTheBytesOfTheirPortableForm) {
    const uint32_t have = uvoDetectSimdLevel();
    std::mt19937 rng(2207);
    // A 32-bit source for the fetches, with rows through a table.
    UvoImageBuffer* image = SpriteSource(rng, 37, 23);
    ASSERT_NE(image, nullptr);
    int checked = 0;
    // An entry with a null name ends the table; a null SIMD slot means there is no form for that
    // level.
    for (const UvoFastPath* p = uvoFastPaths(); p->name; p++) {
        for (uint32_t level = 1; level <= have; level++) {
            if (!p->simd[level]) continue;
            // The short lengths and those around 128 make vector loops end in tails: 127, 128 and
            // 129 leave 3, 0 and 1 over in groups of four.
            for (int32_t n : {1, 2, 3, 127, 128, 129}) {
                for (int32_t skew : {0, 4, 16, 1}) {
                    if (p->kind == kUvoFill && skew) continue;  // rows are 16-byte aligned
                    for (int round = 0; round < 4; round++) {
                        SCOPED_TRACE(testing::Message() << p->name << " level " << level << " n " << n
                                                        << " skew " << skew << " round " << round);
                        static Buffers buf;
                        UvoKernelState st{};
                        SetTransparency(&st, round == 0 ? 0 : static_cast<int32_t>(rng() % 256));
                        for (uint32_t& e : st.table) e = rng();
                        // The low two bits of the round give all four pairs of key and forced
                        // alpha: the key is on in rounds 1 and 3, the forced alpha in 2 and 3.
                        st.hasKey = round & 1;
                        st.keyIndex = rng() & 0xFF;
                        st.alphaForce = round & 2 ? 0xFF000000u : 0;
                        st.rows = image->rowTable;
                        st.maxX = image->width - 1;
                        st.maxY = image->height - 1;
                        // Positions are 16.16 fixed point. Starts run from -10 to just under 50
                        // across a source 37 wide, and from -8 to just under 32 down one 23 high,
                        // so spans begin outside it on every side. Even rounds keep dvdx at 0 to
                        // reach the unrotated case.
                        st.u = static_cast<int32_t>(rng() % (60 << 16)) - (10 << 16);
                        st.v = static_cast<int32_t>(rng() % (40 << 16)) - (8 << 16);
                        st.dudx = static_cast<int32_t>(rng() % (3 << 16)) - (1 << 16);
                        st.dvdx = round & 1 ? static_cast<int32_t>(rng() % (1 << 16)) - (1 << 15) : 0;
                        for (size_t i = 0; i < sizeof buf.src; i += 4) {
                            const uint32_t v = SpritePixel(rng);
                            memcpy(buf.src + i, &v, 4);
                        }
                        for (size_t i = 0; i < sizeof buf.a; i += 4) {
                            const uint32_t v = SpritePixel(rng);
                            memcpy(buf.a + i, &v, 4);
                        }
                        memcpy(buf.b, buf.a, sizeof buf.a);
                        // Kernels advance u and v in the state, so the copy has to be taken before
                        // the first run.
                        UvoKernelState st2 = st;
                        // Line buffers hold whole words; rows may start anywhere.
                        const int32_t lineSkew = skew & ~3;
                        const int32_t dstSkew = p->kind == kUvoFetch ? lineSkew : skew;
                        const int32_t srcSkew = p->kind == kUvoRow ? skew : lineSkew;
                        RunKernel(*p, p->portable, &st, buf.a + dstSkew, buf.src + srcSkew, n);
                        RunKernel(*p, p->simd[level], &st2, buf.b + dstSkew, buf.src + srcSkew, n);
                        // Comparing the whole array also covers the bytes before and after the
                        // run, which neither form may change differently.
                        ASSERT_EQ(memcmp(buf.a, buf.b, sizeof buf.a), 0);
                        EXPECT_EQ(st.u, st2.u);
                        EXPECT_EQ(st.v, st2.v);
                        checked++;
                    }
                }
            }
        }
    }
    uvoDeleteImage(image);
    // With a SIMD level present, a table that matched nothing would otherwise pass without
    // comparing a byte.
    if (have) {
        EXPECT_GT(checked, 0);
    }
}

// Unrotated bilinear spans at the scales sprites are drawn at, from inside
// the source across its edges: every fast path gives the portable bytes.
TEST(DrawKernelsTest, BilinearSpansAtEveryScale) {
    const uint32_t have = uvoDetectSimdLevel();
    std::mt19937 rng(31);
    UvoImageBuffer* image = SpriteSource(rng, 300, 4);
    ASSERT_NE(image, nullptr);
    const UvoFastPath* bilinear = nullptr;
    // The entry is found by its portable function, so the test does not depend on the name in the
    // table.
    for (const UvoFastPath* p = uvoFastPaths(); p->name; p++)
        if (p->portable == reinterpret_cast<UvoAnyKernel>(&Walk32Bilinear)) bilinear = p;
    if (!bilinear) GTEST_SKIP() << "no fast path on this processor";
    const double scales[] = {0.3, 0.5, 0.7, 1.0, 1.43, 1.9, 1.999, 2.5, -0.7, -1.5};
    for (uint32_t level = 1; level <= have; level++) {
        if (!bilinear->simd[level]) continue;
        for (double step : scales) {
            // A span of 129 pixels at step 2.5 covers about 322 source pixels, so one from 150
            // leaves the 300 wide source on the right; -20 begins left of it.
            for (int32_t start : {-20, 0, 3, 150, 280}) {
                SCOPED_TRACE(testing::Message() << "level " << level << " step " << step << " start " << start);
                UvoKernelState st{};
                st.rows = image->rowTable;
                st.maxX = image->width - 1;
                st.maxY = image->height - 1;
                st.u = static_cast<int32_t>(start * 65536 + (rng() & 0xFFFF));
                // v stays below 3 in a source of 4 rows, so the row beneath, which the blend also
                // needs, exists. dvdx keeps its 0 from the initializer.
                st.v = static_cast<int32_t>(rng() % (3 << 16));
                // Up to 96 / 65536 is added so that the step is not limited to the round scales of
                // the list.
                st.dudx = static_cast<int32_t>(step * 65536) + static_cast<int32_t>(rng() % 97);
                st.alphaForce = rng() & 1 ? 0xFF000000u : 0;
                UvoKernelState st2 = st;
                std::vector<uint32_t> a(129), b(129);
                Walk32Bilinear(&st, a.data(), nullptr, 129);
                reinterpret_cast<UvoFetchKernel>(bilinear->simd[level])(&st2, b.data(), nullptr, 129);
                ASSERT_EQ(a, b);
                EXPECT_EQ(st.u, st2.u);
            }
        }
    }
    uvoDeleteImage(image);
}

// Runs a kernel on one pixel. The destination is a by-value copy that the kernel overwrites, and
// the depth row is null because these kernels are called without one.
uint32_t Combine(UvoCombineKernel k, uint32_t d, uint32_t s, int32_t t = 0) {
    UvoKernelState st{};
    SetTransparency(&st, t);
    k(&st, reinterpret_cast<uint8_t*>(&d), nullptr, &s, 1);
    return d;
}

// The combine vectors, through the portable form and every fast path.
TEST(DrawKernelsTest, CombineVectors) {
    struct Case {
        const char* what;
        UvoCombineKernel kernel;
        uint32_t d, s;
        int32_t t;
        uint32_t expected;
    };
    // Channels are worked one by one. "over light" has source alpha 0, so the destination stays
    // whole and 0x10 + 0x40 = 0x50. "subtract" gives 0xF0 - 0x20 = 0xD0 but stops at 0 for 0x10 -
    // 0x20. "keep by alpha" keeps half of 0x80 at source alpha 0x7F and adds 0x10, giving 0x50.
    const Case cases[] = {
        {"over nothing", Over32, 0x80123456, 0x00000000, 0, 0x80123456},
        {"over light", Over32, 0x80102030, 0x00404040, 0, 0x80506070},
        {"over opaque", Over32, 0x80123456, 0xFF102030, 0, 0xFF102030},
        {"over half onto clear", Over32, 0x00000000, 0x80402010, 0, 0x80402010},
        {"fade half over black", Fade32, 0xFF000000, 0xFF808080, 128, 0xFF404040},
        {"dodge saturates", Dodge32, 0x00100001, 0x00FFFFFF, 0, 0x00FF00FF},
        {"lighten", Lighten32, 0x20002000, 0x10FF0010, 0, 0x20FF2010},
        {"darken", Darken32, 0x20002000, 0x10FF0010, 0, 0x10000000},
        {"add", Add32, 0x11F00010, 0x22202020, 0, 0x11FF2030},
        {"subtract", Subtract32, 0x11F00010, 0x22202020, 0, 0x11D00000},
        {"multiply", Multiply32, 0x33808080, 0x00FF7F00, 0, 0x33804000},
        {"keep by alpha", KeepByAlpha32, 0xFF808080, 0x7F101010, 0, 0x7F505050},
    };
    const uint32_t have = uvoDetectSimdLevel();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Combine(c.kernel, c.d, c.s, c.t), c.expected);
        for (uint32_t level = 1; level <= have; level++) {
            // The result is called without a null check, so the lookup has to give a callable
            // kernel for each level up to the detected one, even where that level has no form of
            // its own.
            auto fast = reinterpret_cast<UvoCombineKernel>(
                uvoFastestKernel(reinterpret_cast<UvoAnyKernel>(c.kernel), level));
            EXPECT_EQ(Combine(fast, c.d, c.s, c.t), c.expected) << "level " << level;
        }
    }
}

TEST(DrawKernelsTest, FetchVectors) {
    UvoKernelState st{};
    uint32_t out[2];
    // Low byte first this is 0x7FFF, fifteen set bits. Full five-bit channels must widen to 0xFF,
    // not 0xF8, and the clear top bit must not make the pixel transparent.
    const uint8_t white16[2] = {0xFF, 0x7F};
    Fetch16(&st, out, white16, 1);
    EXPECT_EQ(out[0], 0xFFFFFFFFu);

    // Bilinear: on a pixel it is the pixel; halfway between 0 and 255, 0x7F.
    UvoImageBuffer* image = uvoCreateImageBuffer(kUvoFormatRGBA, 2, 1, 32, 0);
    ASSERT_NE(image, nullptr);
    uvoSetPixel(image, 0, 0, 0x00000000);
    uvoSetPixel(image, 1, 0, 0xFFFFFFFF);
    st.rows = image->rowTable;
    st.maxX = 1;
    st.maxY = 0;
    st.dudx = 0x8000;
    const uint32_t have = uvoDetectSimdLevel();
    for (uint32_t level = 0; level <= have; level++) {
        auto k = reinterpret_cast<UvoFetchKernel>(
            uvoFastestKernel(reinterpret_cast<UvoAnyKernel>(Walk32Bilinear), level));
        // Set again for each run, since the kernel before has moved u.
        st.u = 0x10000;
        st.v = 0;
        k(&st, out, nullptr, 2);
        EXPECT_EQ(out[0], 0xFFFFFFFFu) << level;  // on pixel 1 (the right edge repeats)
        // Position 0.5 weighs both pixels equally, and 255 / 2 = 127.5 is cut to 0x7F.
        st.u = 0x8000;
        k(&st, out, nullptr, 1);
        EXPECT_EQ(out[0], 0x7F7F7F7Fu) << level;
    }
    uvoDeleteImage(image);

    // An index at or beyond the palette count draws as 0; the key as 0.
    const uint32_t palette[2] = {0x102030, 0x405060};
    st.palette = palette;
    st.paletteCount = 2;
    st.hasKey = true;
    st.keyIndex = 1;
    // Index 0 is a plain colour and gets alpha 0xFF, which its palette entry lacks. Index 1 is
    // within the palette but is the key, and 2 equals the count.
    const uint8_t indices[3] = {0, 1, 2};
    uint32_t line[3];
    Fetch8Palette(&st, line, indices, 3);
    EXPECT_EQ(line[0], 0xFF102030u);
    EXPECT_EQ(line[1], 0u);
    EXPECT_EQ(line[2], 0u);
}

// The variants that round each their own way.
TEST(DrawKernelsTest, VariantRoundings) {
    UvoKernelState st{};
    SetTransparency(&st, 0);
    st.parameter = 0x00808080;
    // The plain form adds 1 to alpha before multiplying, the MMX form adds 1 to the colour. They
    // agree on this pixel and part at colour 1 with alpha 254 further down.
    uint32_t plain = 0x40000000, mmx = 0x40000000;
    AddColorPlain(&st, &plain, 1);
    AddColorMmx(&st, &mmx, 1);
    EXPECT_EQ(plain, 0x40202020u);  // (128 * 65) >> 8
    EXPECT_EQ(mmx, 0x40202020u);    // (64 * 129) >> 8
    st.parameter = 0x00010000;
    plain = mmx = 0xFE000000;
    AddColorPlain(&st, &plain, 1);
    AddColorMmx(&st, &mmx, 1);
    EXPECT_EQ(plain, 0xFE000000u);  // (1 * 255) >> 8
    EXPECT_EQ(mmx, 0xFE010000u);    // (254 * 2) >> 8
    // Multiply by colour: the MMX form folds the transparency into the factor.
    SetTransparency(&st, 64);
    st.parameter = 0xFF808080;
    plain = mmx = 0xFFFFFF05;
    MultiplyColorPlain(&st, &plain, 1);
    MultiplyColorMmx(&st, &mmx, 1);
    EXPECT_EQ(plain, 0xBF606002u);  // ((5 + 1) * 128) >> 8 = 3, then 3/4 of it
    EXPECT_EQ(mmx, 0xBF606001u);    // (5 * 97) >> 8

    // The depth compare: unsigned in the plain kernel, signed in the SSE one.
    SetTransparency(&st, 0);
    st.depthValue = 0x80000000u;  // negative when signed
    // Unsigned, 0x80000000 lies beyond 5 and the pixel is skipped; signed, it lies below, so the
    // pixel is drawn and its depth written.
    uint32_t d1 = 0, d2 = 0, z1 = 5, z2 = 5;
    const uint32_t s = 0xFF112233;
    Depth32Unsigned(&st, reinterpret_cast<uint8_t*>(&d1), &z1, &s, 1);
    Depth32Signed(&st, reinterpret_cast<uint8_t*>(&d2), &z2, &s, 1);
    EXPECT_EQ(d1, 0u);
    EXPECT_EQ(z1, 5u);
    EXPECT_EQ(d2, s);
    EXPECT_EQ(z2, 0x80000000u);
}

TEST(DrawKernelsTest, DepthTestDrawsOnlyAtOrBelowTheEntry) {
    UvoKernelState st{};
    SetTransparency(&st, 0);
    st.depthValue = 10;
    uint32_t d[3] = {1, 2, 3};
    uint32_t depth[3] = {9, 10, 11};
    // All three sources meet the same depth value 10. The last has alpha 0x80, so it passes
    // against 11 but must not hide what is drawn behind it later.
    const uint32_t s[3] = {0xFF0000FF, 0xFF0000FF, 0x80000080};
    Depth32Unsigned(&st, reinterpret_cast<uint8_t*>(d), depth, s, 3);
    EXPECT_EQ(d[0], 1u);  // 10 > 9: skipped
    EXPECT_EQ(depth[0], 9u);
    EXPECT_EQ(d[1], 0xFF0000FFu);
    EXPECT_EQ(depth[1], 10u);  // opaque writes z
    EXPECT_EQ(depth[2], 11u);  // translucent leaves the entry
}

}  // namespace
