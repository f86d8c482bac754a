/*
 * Drives the members of ZvmResource the way a script does, by name and with script objects as
 * arguments. Two outcomes are kept apart: the return value of a call, which is 0 or an error that
 * can carry a message, and the script result left in the shared call object, where the members
 * that report success use 0 for success and 1 for refusal. The fixture serves a bitmap, a song and
 * a long sound from memory, and each test reads a result before making the next call.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "base/file/EMemoryFile.h"
#include "graphics/loader/UvoMediaLoader.h"
#include "media/audio/testing/TUKTestSupport.h"
#include "script/bind/ZvmResourceMedia.h"
#include "script/bind/tests/BindTestSupport.h"
#include "script/bind/tests/ResourceTestSupport.h"
#include "script/runtime/ZvmArray.h"
#include "script/runtime/ZvmReal.h"
#include "script/runtime/ZvmString.h"
#include "script/runtime/ZvmStructure.h"
#include "script/runtime/tests/RuntimeTestSupport.h"

using bind_test::Bytes;

namespace {

using resource_test::BmpFile;
using resource_test::MidiFile;

// A sound of `samples` samples padded to a size that streams it.
Bytes StreamedSound(uint32_t samples) {
    return resource_test::TukSound(samples, 0x40000);
}

ZvmInteger* Int(int64_t v) {
    return new ZvmInteger(v, kZvmMaskAll);
}
ZvmReal* Real(double v) {
    return new ZvmReal(v);
}

// A point structure; a negative coordinate leaves that member out.
ZvmStructure* Point(double x, double y) {
    auto* p = new ZvmStructure;
    p->SetStructureTypeName(u"Point");
    // Zero counts as present, so Point(0, 0) has both members and only a value below zero drops
    // one.
    if (x >= 0) p->SetRealElement(u"x", x);
    if (y >= 0) p->SetRealElement(u"y", y);
    return p;
}

class ZvmResourceMembersTest : public zvm_test::RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        // Width 5 and height 3 differ, so swapped dimensions would show up in the GetInfo checks.
        files.files[u"p.bmp"] = BmpFile(5, 3, 0x102030);
        files.files[u"m.mid"] = MidiFile();
        files.files[u"long.tuk"] = StreamedSound(400);
    }
    // The return value says whether the call itself went through. What the script would receive
    // stays in call.result until the next Call, and call.Integer() reads it from there.
    AxoError Call(ZvmResource* self, const WChar* name, std::initializer_list<ZvmObject*> a = {}) {
        return call(self, name, a);
    }
    // Views the result of the latest Call as a structure, so every check on it must come before
    // another Call. The tests check it for null first, in case the result is of another type.
    ZvmStructure* Info() { return CheckedCast<ZvmStructure>(call.result.get()); }

    bind_test::MemoryContext files;
    zvm_test::MemberCall call;
};

TEST_F(ZvmResourceMembersTest, LoadsAndAttachByTheirArguments) {
    ZvmResource resource;
    EXPECT_TRUE(zvm_test::IsMessage(Call(&resource, u"LoadImage", {Int(5)}),
                                    u8"文字列型引数に不正な型のオブジェクトが渡されました。"));
    EXPECT_EQ(resource.GetContent(), nullptr);
    EXPECT_NE(Call(&resource, u"LoadImage"), 0);  // the count

    ASSERT_EQ(Call(&resource, u"Release"), 0);
    EXPECT_EQ(call.Integer(), 0);

    // Unlike LoadImage, AttachSound does not raise an error for an argument of the wrong type: the
    // call succeeds and the script gets 1.
    ASSERT_EQ(Call(&resource, u"AttachSound", {Int(5)}), 0);
    EXPECT_EQ(call.Integer(), 1);
    ASSERT_EQ(Call(&resource, u"AttachSound", {new ZvmResource}), 0);
    EXPECT_EQ(call.Integer(), 1);  // a Resource without a sound
    EXPECT_TRUE(
        zvm_test::IsMessage(Call(&resource, u"NoSuchMember"),
                            u8"Resource 型の定義されていないメンバ関数を呼び出そうとしています。"));
    // Calling by index skips the name lookup. The last member, GetPixel, has index 22, so 23 is
    // the first index past the end and must give the same message as an unknown name.
    EXPECT_TRUE(
        zvm_test::IsMessage(resource.CallMemberFunction(&call.context, 23, &call.args),
                            u8"Resource 型の定義されていないメンバ関数を呼び出そうとしています。"));
}

TEST_F(ZvmResourceMembersTest, VolumesAndGroups) {
    ZvmResource resource;
    // Both start at 0, so reading 1.0 afterwards proves that the call wrote through the
    // references.
    ZvmReal left(0), right(0);
    ASSERT_EQ(Call(&resource, u"GetVolume", {new ZvmReference(&left), new ZvmReference(&right)}),
              0);
    EXPECT_EQ(left.GetValue(), 1.0);
    EXPECT_EQ(right.GetValue(), 1.0);
    // GetVolume has to write its answers somewhere, so plain values in place of references are an
    // error.
    EXPECT_TRUE(zvm_test::IsMessage(Call(&resource, u"GetVolume", {Int(1), Real(0)}),
                                    u8"引数の型が不正です。"));
    // 0.5 and 0.25 have exact binary forms, so they survive the step from double to float and can
    // be compared with EXPECT_EQ.
    ASSERT_EQ(Call(&resource, u"SetVolume", {Real(0.5), Real(0.25)}), 0);
    EXPECT_EQ(call.Integer(), 0);
    float l = 0, r = 0;
    resource.GetVolume(&l, &r);
    EXPECT_EQ(l, 0.5f);
    EXPECT_EQ(r, 0.25f);

    // Each row sets a group's volume and reads it back. A refused group gives 1 and still reads
    // 1.0: group 7 does not take on 0.3. The order of the last two rows matters, because the
    // factors are shared by all resources and group 2 must end at 1.0 again for later tests.
    const struct {
        int64_t group;
        double volume;
        int64_t result;
        double after;
    } cases[] = {
        {7, 0.3, 1, 1.0},
        {-2147483648LL, 0.5, 1, 1.0},  // no shared mixer
        {2, 0.5, 0, 0.5},
        {2, 1.0, 0, 1.0},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(Call(&resource, u"SetTotalVolume", {Int(c.group), Real(c.volume)}), 0);
        EXPECT_EQ(call.Integer(), c.result) << c.group;
        ASSERT_EQ(Call(&resource, u"GetTotalVolume", {Int(c.group)}), 0);
        auto* value = CheckedCast<ZvmReal>(call.result.get());
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->GetValue(), c.after) << c.group;
    }
    ASSERT_EQ(Call(&resource, u"IsPlaying"), 0);
    EXPECT_EQ(call.Integer(), 0);
    ASSERT_EQ(Call(&resource, u"GetPlayingPosition"), 0);
    EXPECT_EQ(call.Integer(), 0);
    ASSERT_EQ(Call(&resource, u"IsPendingEnvelope"), 0);
    EXPECT_EQ(call.Integer(), 0);
}

TEST_F(ZvmResourceMembersTest, InfoAndPixels) {
    ZvmResource image, song, streamed, empty;
    ASSERT_EQ(image.LoadImage(u"p.bmp", &files), 0);
    ASSERT_EQ(song.LoadMidi(u"m.mid", &files), 0);
    ASSERT_EQ(streamed.LoadSound(u"long.tuk", 100, &files), 0);
    // The zero mode is a precondition for the sound checks below, which expect a sample count of
    // 400 but a resource size of 0 for this content.
    ASSERT_EQ(CheckedCast<ZvmResource::ESoundResource>(streamed.GetContent())->GetMode(), 0u);

    ASSERT_EQ(Call(&image, u"GetInfo"), 0);
    ASSERT_NE(Info(), nullptr);
    EXPECT_TRUE(Info()->GetStructureTypeName() == u"ImageInfo");
    EXPECT_EQ(Info()->GetIntegerElement(u"nImageWidth", -1), 5);
    EXPECT_EQ(Info()->GetIntegerElement(u"nImageHeight", -1), 3);
    EXPECT_EQ(Info()->GetIntegerElement(u"nFrameCount", -1), 1);
    EXPECT_GT(Info()->GetIntegerElement(u"nResourceBytes", -1), 0);

    // A song and an empty resource both answer with an ImageInfo full of zeros. Reading with -1 as
    // the second argument keeps a stored 0 apart from a member that is absent.
    for (ZvmResource* zeros : {&song, &empty}) {
        ASSERT_EQ(Call(zeros, u"GetInfo"), 0);
        ASSERT_NE(Info(), nullptr);
        EXPECT_TRUE(Info()->GetStructureTypeName() == u"ImageInfo");
        for (const WChar* name : {u"nFormatType", u"nImageWidth", u"nImageHeight", u"nBitsPerPixel",
                                  u"nFrameCount", u"xHotSpot", u"yHotSpot", u"nResourceBytes"})
            EXPECT_EQ(Info()->GetIntegerElement(name, -1), 0);
    }

    ASSERT_EQ(Call(&streamed, u"GetInfo"), 0);
    ASSERT_NE(Info(), nullptr);
    EXPECT_TRUE(Info()->GetStructureTypeName() == u"SoundInfo");
    EXPECT_EQ(Info()->GetIntegerElement(u"nResourceBytes", -1), 0);
    EXPECT_EQ(Info()->GetIntegerElement(u"nSampleCount", -1), 400);
    EXPECT_EQ(Info()->GetIntegerElement(u"nChannelCount", -1), 1);

    // At x 2, y 1 the pixel is the base colour 0x102030 plus 2. The image is 5 wide, so x 5 is the
    // first column outside it and reads 0, as do a negative x and a resource without an image.
    const struct {
        ZvmResource* resource;
        int64_t x, y, pixel;
    } pixels[] = {
        {&image, 2, 1, 0x102032},
        {&image, 5, 0, 0},
        {&image, -1, 0, 0},
        {&streamed, 0, 0, 0},
    };
    for (const auto& p : pixels) {
        ASSERT_EQ(Call(p.resource, u"GetPixel", {Int(p.x), Int(p.y)}), 0);
        // Only the low 24 bits are compared, so the top byte of a pixel may hold anything.
        EXPECT_EQ(call.Integer() & 0xFFFFFF, p.pixel) << p.x;
    }
}

TEST_F(ZvmResourceMembersTest, EnvelopeArguments) {
    ZvmResource song;
    ASSERT_EQ(song.LoadMidi(u"m.mid", &files), 0);
    auto points = [](std::initializer_list<ZvmObject*> elements) {
        auto* a = new ZvmArray;
        for (ZvmObject* e : elements) a->Append(e);
        return a;
    };
    EXPECT_TRUE(zvm_test::IsMessage(Call(&song, u"SetVolumeEnvelope", {Int(1), Int(0)}),
                                    u8"引数が指定されていません。"));
    EXPECT_TRUE(zvm_test::IsMessage(
        Call(&song, u"SetVolumeEnvelope", {points({Point(0, 0), Int(3)}), Int(0)}),
        u8"Array 型の引数の要素が不正です。"));
    // Two well-formed points pass the type checks, so the call returns 0 and the refusal appears
    // only in the script result.
    ASSERT_EQ(Call(&song, u"SetVolumeEnvelope", {points({Point(0, 0), Point(1, 1)}), Int(0)}), 0);
    EXPECT_EQ(call.Integer(), 1);  // fewer than four points

    // Duration 0: the fourth point at once; a missing "y" reads 1.0.
    ASSERT_EQ(Call(&song, u"SetVolumeEnvelope",
                   {points({Point(0, 0), Point(0.1, 0.1), Point(0.2, 0.2), Point(0.3, -1),
                            Point(0.4, 0.4), Point(0.5, 0.5), Point(0.6, 0.6)}),
                    Int(0)}),
              0);
    EXPECT_EQ(call.Integer(), 0);
    float l = 0, r = 0;
    song.GetVolume(&l, &r);
    // 0.3 has no exact binary form, hence the tolerant comparison here and the exact one for 1.0.
    EXPECT_FLOAT_EQ(l, 0.3f);
    EXPECT_EQ(r, 1.0f);

    ZvmResource empty;
    // Four valid points rule out a refusal over the arguments, which leaves the lack of content as
    // the cause.
    ASSERT_EQ(Call(&empty, u"SetVolumeEnvelope",
                   {points({Point(0, 0), Point(0, 0), Point(0, 0), Point(0, 0)}), Int(0)}),
              0);
    EXPECT_EQ(call.Integer(), 1);  // nothing to play
}

}  // namespace
