/*
 * These tests check a tone filter's four 256-byte tables, one per colour channel, and its flags
 * word. They set the tables by tone, by raw arrays, from a container file, by morphing two filters
 * or from a saved record, then compare entries or run the filter over a small image. The last test
 * goes through the script call interface and compares the messages for bad calls. Expected values
 * come from ramps worked out in the test, so a wrong channel order or a partly applied load shows
 * up as a mismatch.
 */
#include "script/bind/ZvmToneFilter.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/file/EMemoryFile.h"
#include "graphics/UvoImageBuffer.h"
#include "graphics/UvoPixelOps.h"
#include "script/bind/tests/BindTestSupport.h"
#include "script/runtime/ZvmInteger.h"
#include "script/runtime/tests/RuntimeTestSupport.h"

using bind_test::Bytes;

namespace {

struct Tables {
    uint8_t red[256], green[256], blue[256], alpha[256];
};

// GetToneTables takes its outputs in the order red, green, blue, alpha. GetTable(ch) counts
// channels differently: red is channel 2 there.
Tables Read(const ZvmToneFilter& f) {
    Tables t;
    f.GetToneTables(t.red, t.green, t.blue, t.alpha);
    return t;
}

// Values wrap modulo 256 through the cast. Ramp(256, 3, 7) has 3 + 7 * 37 = 262 at entry 37, which
// is stored as 6; Ramp(256, 255, -1) runs from 255 down to 0 without wrapping.
Bytes Ramp(size_t n, int start, int step) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(start + step * int(i));
    return b;
}

class ZvmToneFilterTest : public zvm_test::RuntimeTest {};

TEST_F(ZvmToneFilterTest, ANewFilterIsTheIdentityAndLeavesPixelsAlone) {
    ZvmToneFilter filter;
    EXPECT_EQ(filter.GetFlags(), 0u);
    Tables t = Read(filter);
    for (int i = 0; i < 256; i++) {
        ASSERT_EQ(t.red[i], i);
        ASSERT_EQ(t.green[i], i);
        ASSERT_EQ(t.blue[i], i);
        ASSERT_EQ(t.alpha[i], i);
    }
    UvoImageBuffer* image = uvoCreateImageBuffer(kUvoFormatRGBA, 2, 2, 32, 0);
    const uint32_t pixels[4] = {0x80102030, 0xFF000000, 0x00FFFFFF, 0x7F7F7F7F};
    // Pixel i goes to column i % 2 and row i / 2, so pixel 3 is at (1, 1).
    for (int i = 0; i < 4; i++) uvoSetPixel(image, i % 2, i / 2, pixels[i]);
    filter.ApplyToneFilter(image);
    for (int i = 0; i < 4; i++) EXPECT_EQ(uvoGetPixel(image, i % 2, i / 2), pixels[i]);
    uvoDeleteImage(image);
}

TEST_F(ZvmToneFilterTest, AFileOfInfoAndAShortRedRecordSetsOnlyThose) {
    bind_test::MemoryContext context;
    Bytes info = {0x05, 0x00, 0x00, 0x00};
    // The "other" record holds 256 ones and stands before "red", so a loader that took records by
    // position instead of by name would put ones in a table. The red record has just 100 bytes,
    // 255 down to 156.
    context.files[u"tone.bxf"] = bind_test::WriteContainer(
        {{"info    ", info}, {"other   ", Ramp(256, 1, 0)}, {"red     ", Ramp(100, 255, -1)}});
    context.files[u"plain.txt"] = Bytes{'n', 'o', 't', ' ', 'a', ' ', 'c', 'o', 'n', 't', 'a',
                                        'i', 'n', 'e', 'r'};

    ZvmToneFilter filter;
    // Flags of 2 differ from a new filter's 0, so a failed load that reset the filter would be
    // noticed.
    filter.SetGeneralTone(0, 0, 0, 0, 0, 0, 0, 0, 2);
    // Neither a missing file nor one that is no container changes anything.
    EXPECT_EQ(filter.LoadFilterFile(u"missing.bxf", &context), 1);
    EXPECT_EQ(filter.LoadFilterFile(u"plain.txt", &context), 1);
    EXPECT_EQ(filter.GetFlags(), 2u);

    ASSERT_EQ(filter.LoadFilterFile(u"tone.bxf", &context), 0);
    EXPECT_EQ(context.modes.back(), 0x12u);
    // The info bytes 05 00 00 00 read as a little-endian 5 and replace the earlier 2.
    EXPECT_EQ(filter.GetFlags(), 5u);
    Tables t = Read(filter);
    for (int i = 0; i < 256; i++) {
        SCOPED_TRACE(i);
        // Entry 99 is the last from the record, 156; entry 100 onward keeps the identity value.
        ASSERT_EQ(t.red[i], i < 100 ? 255 - i : i);
        ASSERT_EQ(t.green[i], i);
        ASSERT_EQ(t.blue[i], i);
        ASSERT_EQ(t.alpha[i], i);
    }
}

TEST_F(ZvmToneFilterTest, MorphingGoesFromTheFirstFilterToTheSecond) {
    ZvmToneFilter a, b;
    const Bytes up = Ramp(256, 0, 1), down = Ramp(256, 255, -1);
    // The two filters hold opposite ramps in each channel, so at any entry the two values add up
    // to 255 and a swapped source cannot pass unseen.
    a.SetToneTables(up.data(), down.data(), up.data(), down.data(), 6);
    b.SetToneTables(down.data(), up.data(), down.data(), up.data(), 1);
    struct Case {
        uint32_t degree;
        const ZvmToneFilter* expected;  // null: about the average
    };
    // 256 means wholly the second filter, and larger degrees are held there. 0x80000000 would be
    // negative as a signed number and must still count as large.
    const Case cases[] = {{0, &a}, {128, nullptr}, {256, &b}, {300, &b}, {0x80000000u, &b}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.degree);
        ZvmToneFilter m;
        m.MorphingFilter(&a, &b, c.degree);
        // The flags stay those of the first filter, 6, even at degree 256 where the tables are the
        // second's.
        EXPECT_EQ(m.GetFlags(), 6u);
        for (uint32_t ch = 0; ch < 4; ch++) {
            for (int i = 0; i < 256; i++) {
                int va = a.GetTable(ch)[i], vb = b.GetTable(ch)[i], v = m.GetTable(ch)[i];
                if (c.expected) {
                    ASSERT_EQ(v, c.expected->GetTable(ch)[i]) << "channel " << ch << " entry " << i;
                } else {
                    // The average is 127.5 at each entry, so the tolerance accepts 127 or 128 and
                    // leaves the rounding open.
                    ASSERT_NEAR(v, (va + vb) / 2.0, 1.0) << "channel " << ch << " entry " << i;
                }
            }
        }
    }
    // A filter may morph from itself.
    a.MorphingFilter(&a, &b, 256);
    // Here the destination is also a source, so writing an entry must not spoil a later one. The
    // ramps were opposite before, so equality proves the table was rewritten.
    EXPECT_EQ(std::memcmp(a.GetTable(0), b.GetTable(0), 256), 0);
}

TEST_F(ZvmToneFilterTest, AnOffsetToneWithFlagOneBrightensAllButZero) {
    ZvmToneFilter filter;
    // The first eight arguments are a pair for each channel, red first; the ninth is the flags.
    filter.SetGeneralTone(64, 2, 64, 2, 64, 2, 64, 2, 1);
    for (uint32_t ch = 0; ch < 4; ch++) {
        const uint8_t* t = filter.GetTable(ch);
        EXPECT_EQ(t[0], 0);
        for (int i = 1; i < 256; i++) {
            ASSERT_GE(t[i], i);
            // The upper half need only not get darker, since entry 255 has no room to rise in a
            // byte.
            if (i < 128) {
                ASSERT_GT(t[i], i);
            }
        }
    }
}

TEST_F(ZvmToneFilterTest, TheSavedFormIs1028BytesAndReadsBack) {
    ZvmToneFilter filter;
    const Bytes r = Ramp(256, 3, 7), g = Ramp(256, 1, 3), b = Ramp(256, 9, 5), a = Ramp(256, 0, 11);
    // The four bytes of the flags all differ, so the byte order shows in the saved form.
    filter.SetToneTables(r.data(), g.data(), b.data(), a.data(), 0x12345678);
    EMemoryFile file;
    file.Create(64);
    ASSERT_EQ(filter.Serialize(&file, nullptr), 0);
    Bytes saved = bind_test::ReadAll(&file);
    ASSERT_EQ(saved.size(), 1028u);
    // The layout is the little-endian flags, then blue, green, red and alpha: 4 + 4 * 256 = 1028
    // bytes. The colour order is the reverse of SetToneTables' arguments.
    EXPECT_EQ(Bytes(saved.begin(), saved.begin() + 4), (Bytes{0x78, 0x56, 0x34, 0x12}));
    EXPECT_EQ(Bytes(saved.begin() + 4, saved.begin() + 260), b);
    EXPECT_EQ(Bytes(saved.begin() + 260, saved.begin() + 516), g);
    EXPECT_EQ(Bytes(saved.begin() + 516, saved.begin() + 772), r);
    EXPECT_EQ(Bytes(saved.begin() + 772, saved.end()), a);

    ZvmToneFilter copy;
    // Reading has to begin at the flags again.
    file.Seek(0, 0);
    ASSERT_EQ(copy.Deserialize(&file, nullptr), 0);
    EMemoryFile again;
    again.Create(64);
    copy.Serialize(&again, nullptr);
    EXPECT_EQ(bind_test::ReadAll(&again), saved);

    // A record cut short is refused and changes nothing.
    EMemoryFile shortFile;
    // 1000 bytes hold the flags and three full tables but just 228 bytes of alpha. A reader that
    // stored parts as it went would already have changed the flags and red when it failed.
    shortFile.Attach(static_cast<const void*>(saved.data()), 1000);
    ZvmToneFilter untouched;
    EXPECT_EQ(untouched.Deserialize(&shortFile, nullptr), 1);
    EXPECT_EQ(untouched.GetFlags(), 0u);
    // Channel 2 is red; the saved record has 3 + 7 * 5 = 38 at this entry, the identity has 5.
    EXPECT_EQ(untouched.GetTable(2)[5], 5);
}

TEST_F(ZvmToneFilterTest, PremultiplyingNeedsAnAlphaChannel) {
    ZvmToneFilter filter;
    filter.SetGeneralTone(0, 0, 0, 0, 0, 0, 0, 0, ZvmToneFilter::kPremultiply);
    const uint32_t pixel = 0x80FF8040;  // alpha 0x80
    struct Case {
        uint32_t format;
        bool premultiplied;
    };
    for (const Case& c : {Case{kUvoFormatRGBA, true}, Case{kUvoFormatRGB, false}}) {
        SCOPED_TRACE(c.format);
        UvoImageBuffer* image = uvoCreateImageBuffer(c.format, 1, 1, 32, 0);
        uvoSetPixel(image, 0, 0, pixel);
        filter.ApplyToneFilter(image);
        uint32_t out = uvoGetPixel(image, 0, 0);
        if (c.premultiplied) {
            EXPECT_NE(out, pixel);
            // Red 0xFF scaled by alpha 0x80 can be at most 0x80, which is 0x800000 in its place in
            // the pixel.
            EXPECT_LE(out & 0xFF0000, 0x800000u);  // red no more than alpha
        } else {
            EXPECT_EQ(out, pixel);
        }
        uvoDeleteImage(image);
    }
}

TEST_F(ZvmToneFilterTest, MembersAndTheirMessages) {
    zvm_test::MemberCall call;
    ZvmToneFilter filter;
    // The script call passes eight arguments and leaves out the flags.
    ASSERT_EQ(call(&filter, u"SetGeneralTone",
                   {new ZvmInteger(32), new ZvmInteger(2), new ZvmInteger(0), new ZvmInteger(0),
                    new ZvmInteger(0), new ZvmInteger(0), new ZvmInteger(0), new ZvmInteger(0)}),
              0);
    EXPECT_EQ(call.Integer(), 0);
    EXPECT_GT(filter.GetTable(2)[10], 10);  // red brightened
    EXPECT_EQ(filter.GetTable(1)[10], 10);

    ZvmToneFilter other;
    EXPECT_TRUE(zvm_test::IsMessage(
        call(&filter, u"MorphingFilter", {new ZvmInteger(1), &other, new ZvmInteger(0)}),
        u8"引数に ToneFilter オブジェクトが渡されていません。"));
    // Index 0 holds the object called, so the second argument, the stack object, is at 2.
    call.args.SetAt(2, nullptr);  // not the call's to delete
    EXPECT_FALSE(call.result);
    EXPECT_TRUE(zvm_test::IsMessage(call(&filter, u"Apply"),
                                    u8"ToneFilter の定義されていないメンバ関数を呼び出そうとしています。"));
    // Calling by number skips the lookup by name. Number 3 stands for no member and gets a message
    // with a different ending from the one above.
    EPtrArray arguments;
    arguments.SetAt(0, &filter);
    EXPECT_TRUE(zvm_test::IsMessage(filter.CallMemberFunction(&call.context, 3, &arguments),
                                    u8"ToneFilter の定義されていないメンバ関数を呼び出そうとしました。"));
    EXPECT_TRUE(zvm_test::IsMessage(filter.Operate(nullptr, kZvmOpAdd, &other),
                                    u8"ToneFilter に二項演算子は定義されていません。"));
    std::unique_ptr<ZvmObject> made(call.context.CreateObjectByName(0, u"ToneFilter", nullptr));
    ASSERT_TRUE(made);
    EXPECT_STREQ(made->GetClassName(), "ZvmToneFilter");
}

}  // namespace
