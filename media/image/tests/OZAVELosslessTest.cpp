#include "media/image/OZAVELossless.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "base/ZykLibrary.h"
#include "graphics/kernels/DrawKernels.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Random(std::mt19937& rng, size_t n) {
    Bytes out(n);
    for (uint8_t& v : out) v = static_cast<uint8_t>(rng());
    return out;
}

// Every op code on random planes, with the left and top samples a block
// carries in: the word-wise undo leaves the planes, the left column and the
// top row exactly as the sample-by-sample one does. Two blocks in a row
// check what each leaves for the next.
TEST(OZAVELosslessTest, UndoPredictionsMatchesThePortableFormForEveryOp) {
    std::mt19937 rng(5);
    for (uint32_t channels : {1u, 3u, 4u}) {
        for (uint32_t side : {1u, 2u, 4u, 8u, 16u, 32u}) {
            const size_t samples = size_t{channels} * side * side;
            Bytes left = Random(rng, size_t{channels} * side);
            Bytes top = Random(rng, size_t{channels} * side);
            Bytes fastLeft = left, fastTop = top;
            for (uint32_t op = 0; op < 256; op++) {
                for (int block = 0; block < 2; block++) {
                    const Bytes planes = Random(rng, samples);
                    Bytes portable = planes, fast = planes;
                    oza_lossless::UndoPredictionsPortable(portable.data(), channels, side, op,
                                                          left.data(), top.data());
                    oza_lossless::UndoPredictions(fast.data(), channels, side, op,
                                                  fastLeft.data(), fastTop.data());
                    ASSERT_EQ(fast, portable) << channels << " planes, side " << side << ", op " << op;
                    ASSERT_EQ(fastLeft, left) << channels << " planes, side " << side << ", op " << op;
                    ASSERT_EQ(fastTop, top) << channels << " planes, side " << side << ", op " << op;
                }
            }
        }
    }
}

// The portable form itself against the steps written out for one small
// block: colour op 0x5 adds plane 0 to plane 1, then each row runs from its
// left sample and each column from its top sample.
TEST(OZAVELosslessTest, PortableUndoAddsColourThenLeftThenTop) {
    // Three planes of 2x2.
    Bytes planes = {1, 2, 3, 4, 10, 20, 30, 40, 7, 7, 7, 7};
    Bytes left = {100, 101, 102, 103, 104, 105};
    Bytes top = {200, 201, 202, 203, 204, 205};
    oza_lossless::UndoPredictionsPortable(planes.data(), 3, 2, 0xC5, left.data(), top.data());
    // Plane 1 after the colour op: 11 22 33 44. Rows from the left: plane 0
    // 101 103 / 104 108; plane 1 113 135 / 136 180; plane 2 111 118 / 112
    // 119. Then columns from the top, modulo 256.
    const Bytes want = {
        static_cast<uint8_t>(101 + 200), static_cast<uint8_t>(103 + 201),
        static_cast<uint8_t>(104 + 101 + 200), static_cast<uint8_t>(108 + 103 + 201),
        static_cast<uint8_t>(113 + 202), static_cast<uint8_t>(135 + 203),
        static_cast<uint8_t>(136 + 113 + 202), static_cast<uint8_t>(180 + 135 + 203),
        static_cast<uint8_t>(111 + 204), static_cast<uint8_t>(118 + 205),
        static_cast<uint8_t>(112 + 111 + 204), static_cast<uint8_t>(119 + 118 + 205)};
    EXPECT_EQ(planes, want);
    EXPECT_EQ(left, (Bytes{103, 108, 135, 180, 118, 119}));
    EXPECT_EQ(top, (Bytes{want[2], want[3], want[6], want[7], want[10], want[11]}));
}

// Pixels of three bytes from three planes, for every count around the
// eight a step takes: each byte lands where the plain loop puts it and the
// byte after the last pixel is left alone.
TEST(OZAVELosslessTest, InterleavePixels3MatchesThePlainLoop) {
    std::mt19937 rng(9);
    for (uint32_t count = 0; count <= 40; count++) {
        const Bytes p0 = Random(rng, count), p1 = Random(rng, count), p2 = Random(rng, count);
        Bytes want(3 * count + 1, 0xA5);
        for (uint32_t x = 0; x < count; x++) {
            want[3 * x] = p0[x];
            want[3 * x + 1] = p1[x];
            want[3 * x + 2] = p2[x];
        }
        Bytes got(3 * count + 1, 0xA5);
        oza_lossless::InterleavePixels3(got.data(), p0.data(), p1.data(), p2.data(), count);
        EXPECT_EQ(got, want) << count << " pixels";
    }
}

// A side-8 block's planes into rows of pixels by the shuffles, for every
// height and at starts off the vector alignment: each row holds what the
// plain loop puts there, and the bytes between and after the rows are left
// alone. The shuffles serve only with SSSE3 and the SSE2 bit of the
// processor-type word.
TEST(OZAVELosslessTest, ShuffledBlockInterleaveMatchesThePlainLoop) {
    zykEnableProcessorType(0);
    const uint32_t previous = uvoSetSimdCap(kUvoSimdSse2);
    EXPECT_FALSE(oza_lossless::InterleaveShuffles());
    uvoSetSimdCap(kUvoSimdSsse3);
    if (!oza_lossless::InterleaveShuffles()) {
        uvoSetSimdCap(previous);
        GTEST_SKIP() << "a processor without SSSE3";
    }
    zykDisableProcessorType(kZykProcessorSSE2);
    EXPECT_FALSE(oza_lossless::InterleaveShuffles());
    zykEnableProcessorType(0);
    uvoSetSimdCap(previous);

    std::mt19937 rng(13);
    const Bytes planes = Random(rng, 3 * 64 + 16);
    for (uint32_t height = 0; height <= 8; height++) {
        for (const uint32_t skew : {0u, 1u, 7u}) {
            const ptrdiff_t stride = 24 + 5;
            const uint8_t* q = planes.data() + skew;
            Bytes want(8 * stride + 16, 0x5A);
            for (uint32_t y = 0; y < height; y++)
                for (uint32_t x = 0; x < 8; x++)
                    for (uint32_t c = 0; c < 3; c++)
                        want[skew + y * stride + 3 * x + c] = q[c * 64 + y * 8 + x];
            Bytes got(want.size(), 0x5A);
            oza_lossless::InterleaveBlock8x3Shuffled(got.data() + skew, stride, q, height);
            EXPECT_EQ(got, want) << "height " << height << ", skew " << skew;
        }
    }
}

// The shuffled undo of each symbol order of a side-8 block puts every
// sample where the order's table does, from and to unaligned places, and
// writes nothing past the block.
TEST(OZAVELosslessTest, ShuffledUnarrangeMatchesTheTables) {
    zykEnableProcessorType(0);
    const uint32_t previous = uvoSetSimdCap(kUvoSimdSsse3);
    if (!oza_lossless::InterleaveShuffles()) {
        uvoSetSimdCap(previous);
        GTEST_SKIP() << "a processor without SSSE3";
    }
    std::mt19937 rng(17);
    for (const uint32_t channels : {1u, 3u}) {
        const uint32_t samples = channels * 64;
        std::vector<uint32_t> storage(4 * samples);
        uint32_t* const tables[4] = {&storage[0], &storage[samples], &storage[2 * samples],
                                     &storage[3 * samples]};
        oza_lossless::BuildArrangementTables(tables, channels, 8);
        for (uint32_t order = 1; order < 4; order++) {
            for (const uint32_t skew : {0u, 1u, 7u}) {
                const Bytes symbols = Random(rng, samples + skew);
                const uint8_t* s = symbols.data() + skew;
                Bytes want(samples + 2 * 16, 0x5A);
                for (uint32_t i = 0; i < samples; i++) want[skew + tables[order][i]] = s[i];
                Bytes got(want.size(), 0x5A);
                oza_lossless::UnarrangeBlock8Shuffled(got.data() + skew, s, channels, order);
                EXPECT_EQ(got, want) << channels << " planes, order " << order << ", skew " << skew;
            }
        }
    }
    uvoSetSimdCap(previous);
}

}  // namespace
