/*
 * Checks the conversions between floats and 8-bit or 16-bit integers, and the in-place scaling and
 * multiplying of float arrays. The byte and arithmetic kernels run under a plain and an SSE
 * processor mask, and their results must be identical, not merely close. Buffers carry one element
 * more than the count, so that a write past the end shows.
 */
#include "media/image/FloatKernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "media/image/tests/ImageTestSupport.h"

namespace {

using image_test::ProcessorType;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

TEST(FloatKernelsTest, RoundingAndClampingValues) {
    struct Case {
        float in;
        int16_t int16;
        uint8_t unsignedByte;
        int8_t signedByte;
    };
    // Ties go to the even neighbour, so 1.5 and 2.5 both give 2 and -0.5 gives 0. Clamping applies
    // to the rounded value: 32767.5 would become 32768 and is held at 32767.
    const Case cases[] = {
        {32767.5f, 32767, 255, 127},
        {-0.5f, 0, 0, 0},
        {1.5f, 2, 2, 2},
        {2.5f, 2, 2, 2},
        {-3.0f, -3, 0, -3},
        {300.0f, 300, 255, 127},
        {200.0f, 200, 200, 127},
        {-200.0f, -200, 0, -128},
        {-40000.0f, -32768, 0, -128},
        // Past the 32-bit range: the nearer bound; NaN: the low bound.
        {1e10f, 32767, 255, 127},
        {-1e10f, -32768, 0, -128},
        {kInf, 32767, 255, 127},
        {kNaN, -32768, 0, -128},
    };
    for (uint32_t mask : {image_test::kPlain, image_test::kSse}) {
        ProcessorType type(mask);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.in << " mask " << mask);
            // Nine copies reach the vector path and the scalar tail.
            std::vector<float> in(9, c.in);
            int16_t i16;
            FloatToInt16(&i16, 1, in.data(), 1);
            EXPECT_EQ(i16, c.int16);
            std::vector<uint8_t> u(9);
            std::vector<int8_t> s(9);
            FloatToUnsignedBytes(u.data(), in.data(), 9);
            FloatToSignedBytes(s.data(), in.data(), 9);
            for (int i = 0; i < 9; i++) {
                EXPECT_EQ(u[i], c.unsignedByte) << i;
                EXPECT_EQ(s[i], c.signedByte) << i;
            }
        }
    }
}

TEST(FloatKernelsTest, BothPathsAgreeForEveryCount) {
    // The counts sit around multiples of eight: nothing at all, a tail alone, one full group, and
    // groups followed by a single element.
    for (size_t count : {0u, 1u, 7u, 8u, 9u, 17u}) {
        SCOPED_TRACE(count);
        // The extra element is the guard slot, and it also keeps the arrays non-empty when the
        // count is 0.
        std::vector<float> values(count + 1), factors(count + 1);
        std::vector<uint8_t> bytes(count + 1);
        for (size_t i = 0; i <= count; i++) {
            // The values run from -300.25 to 291.75 at the largest count, so both byte conversions
            // have to clamp at both ends.
            values[i] = static_cast<float>(i * 37 % 600) - 300.25f + (i % 2 ? 0.5f : 0);
            factors[i] = 0.5f + static_cast<float>(i) / 3;
            // The cast wraps, which gives bytes on both sides of 128: i = 2 gives 145, which reads
            // as -111 when signed.
            bytes[i] = static_cast<uint8_t>(i * 71 + 3);
        }
        struct Result {
            std::vector<float> fromUnsigned, fromSigned, scaled, multiplied;
            std::vector<uint8_t> toUnsigned;
            std::vector<int8_t> toSigned;
        };
        auto run = [&](uint32_t mask) {
            ProcessorType type(mask);
            const float sentinel = -7.0f;
            // The scaled and multiplied arrays start as copies of the values because those kernels
            // work in place; the converted outputs start as sentinels.
            Result r{std::vector<float>(count + 1, sentinel),
                     std::vector<float>(count + 1, sentinel),
                     values,
                     values,
                     std::vector<uint8_t>(count + 1, 0xAA),
                     std::vector<int8_t>(count + 1, 0x55)};
            // The multiply reads an unaligned destination too.
            std::vector<float> shifted(count + 2, 1.0f);
            UnsignedBytesToFloat(r.fromUnsigned.data(), bytes.data(), count);
            SignedBytesToFloat(r.fromSigned.data(), reinterpret_cast<const int8_t*>(bytes.data()),
                               count);
            ScaleFloats(r.scaled.data(), 1.25f, count);
            MultiplyFloats(r.multiplied.data(), factors.data(), count);
            // The destination starts one float into its buffer. It holds ones, so each product
            // must equal its factor exactly.
            MultiplyFloats(shifted.data() + 1, factors.data(), count);
            for (size_t i = 0; i < count; i++) EXPECT_EQ(shifted[i + 1], factors[i]);
            FloatToUnsignedBytes(r.toUnsigned.data(), values.data(), count);
            FloatToSignedBytes(r.toSigned.data(), values.data(), count);
            // Nothing past the count is written.
            EXPECT_EQ(r.fromUnsigned[count], sentinel);
            EXPECT_EQ(r.toUnsigned[count], 0xAA);
            EXPECT_EQ(r.toSigned[count], 0x55);
            EXPECT_EQ(r.scaled[count], values[count]);
            return r;
        };
        const Result plain = run(image_test::kPlain), vector = run(image_test::kSse);
        EXPECT_EQ(plain.fromUnsigned, vector.fromUnsigned);
        EXPECT_EQ(plain.fromSigned, vector.fromSigned);
        EXPECT_EQ(plain.scaled, vector.scaled);
        EXPECT_EQ(plain.multiplied, vector.multiplied);
        EXPECT_EQ(plain.toUnsigned, vector.toUnsigned);
        EXPECT_EQ(plain.toSigned, vector.toSigned);
        // The two paths already agree, so checking the plain results against simple casts and
        // products covers the vector results too. The scaling is exact in a float: -300.25 * 1.25
        // is -375.3125.
        for (size_t i = 0; i < count; i++) {
            EXPECT_EQ(plain.fromUnsigned[i], static_cast<float>(bytes[i]));
            EXPECT_EQ(plain.fromSigned[i], static_cast<float>(static_cast<int8_t>(bytes[i])));
            EXPECT_EQ(plain.scaled[i], values[i] * 1.25f);
        }
    }
}

TEST(FloatKernelsTest, Int16OutputHonoursItsStride) {
    const float in[3] = {1.4f, -2.6f, 40000.0f};
    // Three outputs three apart need 2 * 3 + 1 = 7 slots; the nines between them must survive.
    int16_t out[7] = {9, 9, 9, 9, 9, 9, 9};
    FloatToInt16(out, 3, in, 3);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[3], -3);
    EXPECT_EQ(out[6], 32767);
    EXPECT_EQ(out[1], 9);
    EXPECT_EQ(out[5], 9);
}

}  // namespace
