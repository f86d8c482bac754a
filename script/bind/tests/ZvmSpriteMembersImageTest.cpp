/*
 * Checks the ZvmSprite script members that show, draw and describe images. The fixture holds one
 * Resource with a three-frame animation, which the tests lend to sprites as picture, drawing
 * source and mask. The distinction that runs through the tests is between a buffer the sprite
 * owns, made by CreateSprite, and an image it borrows from a Resource: drawing goes only into the
 * former. Results are read from single pixels, from the record pointers and from the value the
 * call returns. Wrong argument types must produce a message, while unusable content of the right
 * type just gives an ordinary answer.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/font/Font.h"
#include "script/bind/tests/ZvmSpriteMembersTestSupport.h"

using namespace sprite_members_test;

namespace {

// A Sprite that answers to "Resource" as well, as a script Sprite does.
class ResourceSprite : public ZvmSprite {
public:
    // Makes the sprite pass where a member asks its argument for a Resource. Both names are
    // wrapped in EWideString so that their text is compared, not their addresses; other names go
    // on to the base class.
    ZvmObject* CastToType(const WChar* name) override {
        if (EWideString(name) == EWideString(u"Resource")) return this;
        return ZvmSprite::CastToType(name);
    }
};

class ZvmSpriteMembersImageTest : public zvm_test::RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        // Three frames, each four pixels wide. The top left pixel of a frame carries its index in
        // the lowest byte, for example 0xFF000002 for frame 2, which lets the tests tell the
        // frames apart.
        animation = MakeAnimation(3, 4, 3);
        // Neither coordinate is 0 and the two differ, so a hot spot that is ignored or swapped
        // shows up.
        animation->hotSpotX = 2;
        animation->hotSpotY = 1;
        resource = new ZvmResource;
        // From here on the animation is left to the resource. The fixture keeps the pointer for
        // comparing and does not delete it.
        ASSERT_EQ(resource->AttachResource(animation, ZvmResource::kImage, u"a"), 0);
    }
    void TearDown() override {
        // Goes before the base class's TearDown, while the test runtime is still up.
        delete resource;
        RuntimeTest::TearDown();
    }
    // Returns a copy; a changed copy has to be given back through SetParameter of the sprite part.
    SpriteParam Parameter(ZvmSprite& s) {
        SpriteParam p;
        s.GetSpritePart()->GetParameter(&p);
        return p;
    }

    SpriteCall call;
    UvoAnimation* animation = nullptr;
    ZvmResource* resource = nullptr;
};

TEST_F(ZvmSpriteMembersImageTest, GetInfoDescribesTheImageShownOrHeld) {
    ZvmSprite sprite;
    ASSERT_EQ(call(&sprite, u"GetInfo"), 0);
    ASSERT_NE(call.Structure(), nullptr);
    EXPECT_EQ(call.Structure()->GetStructureTypeName(), EWideString(u"ImageInfo"));
    // Without an image the structure still comes back, and these members read 0.
    for (const char16_t* m : {u"nFormatType", u"nImageWidth", u"nImageHeight", u"nBitsPerPixel",
                              u"nFrameCount", u"xHotSpot", u"yHotSpot", u"nResourceBytes"}) {
        EXPECT_EQ(call.Member(m), 0);
    }

    ASSERT_EQ(call(&sprite, u"CreateSprite", {Int(1), Int(100), Int(50)}), 0);
    EXPECT_EQ(call.Integer(), 0);
    ASSERT_EQ(call(&sprite, u"GetInfo"), 0);
    const UvoImageBuffer* own = sprite.GetOwnBuffer();
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(call.Member(u"nFormatType"), 1);
    EXPECT_EQ(call.Member(u"nImageWidth"), 100);
    EXPECT_EQ(call.Member(u"nImageHeight"), 50);
    EXPECT_EQ(call.Member(u"nBitsPerPixel"), 32);
    // A buffer the sprite made itself has no frames, so the count is 0 and not 1.
    EXPECT_EQ(call.Member(u"nFrameCount"), 0);
    // The size counts one row more than the height: 51 rows for an image of 50. The absolute value
    // makes the check hold for a stride of either sign.
    EXPECT_EQ(call.Member(u"nResourceBytes"), std::abs(int64_t(own->stride) * 51));

    ASSERT_EQ(call(&sprite, u"CreateSprite", {Int(2), Int(16), Int(16)}), 0);
    // The depth follows from the format: format 1 gave 32 bits, format 2 gives 8.
    EXPECT_EQ(sprite.GetOwnBuffer()->bitsPerPixel, 8);

    // The Sprite's own Resource content: its images, hot spot and bytes.
    ZvmSprite loaded;
    UvoAnimation* own3 = MakeAnimation(3, 4, 3);
    own3->hotSpotX = -2;
    ASSERT_EQ(loaded.AttachResource(own3, ZvmResource::kImage, u"b"), 0);
    ASSERT_EQ(call(&loaded, u"GetInfo"), 0);
    EXPECT_EQ(call.Member(u"nFrameCount"), 3);
    // A negative hot spot must keep its sign on the way through the structure.
    EXPECT_EQ(call.Member(u"xHotSpot"), -2);
    // For an animation the bytes of all three frames are added up.
    EXPECT_EQ(call.Member(u"nResourceBytes"), 3 * std::abs(int64_t(own3->record->imageSize)));
}

// One sprite goes through all the forms in turn, so each step also shows that the state of the one
// before is replaced.
TEST_F(ZvmSpriteMembersImageTest, AttachImageShowsTheAnimationAFrameOrAPartOfIt) {
    ZvmSprite sprite;
    EXPECT_TRUE(zvm_test::IsMessage(call(&sprite, u"AttachImage", {Int(1)}),
                                    u8"引数に Resource オブジェクトが指定されていません。"));

    ASSERT_EQ(call(&sprite, u"AttachImage", {Ref(resource)}), 0);
    EXPECT_EQ(call.Integer(), 0);
    EXPECT_EQ(sprite.GetAnimation(), animation);
    // -1 means that no single frame was chosen and the whole animation is attached.
    EXPECT_EQ(sprite.GetFrameIndex(), -1);
    EXPECT_EQ(sprite.GetImageReference().GetTarget(), resource);

    // A frame: its image, the rotation centre at the hot spot.
    ASSERT_EQ(call(&sprite, u"AttachImage", {Ref(resource), Int(2)}), 0);
    // Choosing a frame lets go of the animation; the sprite then holds just that image and its
    // index.
    EXPECT_EQ(sprite.GetAnimation(), nullptr);
    EXPECT_EQ(sprite.GetFrameIndex(), 2);
    ASSERT_NE(sprite.GetSpritePart()->record, nullptr);
    EXPECT_EQ(sprite.GetSpritePart()->record->width, 4);
    EXPECT_EQ(uvoGetPixel(sprite.GetSpritePart()->record, 0, 0), 0xFF000002u);
    EXPECT_EQ(Parameter(sprite).ptRevCenter.x, 2);
    EXPECT_EQ(Parameter(sprite).ptRevCenter.y, 1);

    // A frame with a Rect: that part, the rotation centre left alone.
    SpriteParam p = Parameter(sprite);
    // Differs from the hot spot (2, 1), so the checks below would notice if the centre were set
    // again.
    p.ptRevCenter = {5, 6};
    sprite.GetSpritePart()->SetParameter(&p);
    ASSERT_EQ(call(&sprite, u"AttachImage", {Ref(resource), Int(1), Rect(1, 0, 2, 1)}), 0);
    ASSERT_NE(sprite.GetSpritePart()->record, nullptr);
    // Right and bottom are inclusive: columns 1 to 2 and rows 0 to 1 make 2 by 2.
    EXPECT_EQ(sprite.GetSpritePart()->record->width, 2);
    EXPECT_EQ(sprite.GetSpritePart()->record->height, 2);
    EXPECT_EQ(Parameter(sprite).ptRevCenter.x, 5);
    EXPECT_EQ(Parameter(sprite).ptRevCenter.y, 6);

    // A Resource without an image leaves the sprite released and empty.
    ZvmResource empty;
    // The call succeeds, but the frame attached before and the reference to its Resource are both
    // given up.
    ASSERT_EQ(call(&sprite, u"AttachImage", {Ref(&empty)}), 0);
    EXPECT_EQ(call.Integer(), 0);
    EXPECT_EQ(sprite.GetSpritePart()->record, nullptr);
    EXPECT_EQ(sprite.GetImageReference().GetTarget(), nullptr);
}

TEST_F(ZvmSpriteMembersImageTest, DrawImageDrawsOnlyIntoAnOwnBuffer) {
    ZvmSprite sprite;
    // Builds a fresh structure for each call. Units of 1.0 keep the size, and the position (1, 1)
    // leaves pixel (0, 0) free to show that nothing is drawn outside the target.
    auto param = [] {
        ZvmStructure* p = Struct(u"SpriteParam");
        p->SetIntegerElement(u"nFlags", 0);
        p->AddMember(u"ptDstPos", Point(1, 1));
        p->SetRealElement(u"rHorzUnit", 1.0);
        p->SetRealElement(u"rVertUnit", 1.0);
        p->SetRealElement(u"rCrossingAngle", 90.0);  // every member missing is 0
        p->SetIntegerElement(u"rgbLightColor", 0xFFFFFF);
        return p;
    };
    EXPECT_TRUE(zvm_test::IsMessage(call(&sprite, u"DrawImage", {Int(0), param()}),
                                    u8"引数に画像リソースが指定されていません"));
    EXPECT_TRUE(zvm_test::IsMessage(call(&sprite, u"DrawImage", {Ref(resource), Point(0, 0)}),
                                    u8"引数に SpriteParam 構造体が指定されていません"));
    // A refused call leaves no result behind, just the message.
    EXPECT_EQ(call.pushed, 0u);

    // Nothing of its own to draw into: a borrowed frame.
    ASSERT_EQ(call(&sprite, u"AttachImage", {Ref(resource), Int(0)}), 0);
    // This is the pixel the drawing would hit, taken from the frame that the sprite only borrows.
    const uint32_t before = uvoGetPixel(animation->GetImage(0), 1, 1);
    ASSERT_EQ(call(&sprite, u"DrawImage", {Ref(resource), param(), Int(1)}), 0);
    EXPECT_EQ(call.Integer(), 1);
    // The frame belongs to the resource, so drawing into it would change the picture for its other
    // users. The call answers 1 instead.
    EXPECT_EQ(uvoGetPixel(animation->GetImage(0), 1, 1), before);

    ASSERT_EQ(call(&sprite, u"CreateSprite", {Int(kUvoFormatRGBA), Int(6), Int(6)}), 0);
    // Cleared first, so that any pixel other than 0 comes from the drawing under test.
    uvoFillImage(sprite.GetOwnBuffer(), 0);
    ASSERT_EQ(call(&sprite, u"DrawImage", {Ref(resource), param(), Int(7)}), 0);
    EXPECT_EQ(call.Integer(), 1);  // no such frame
    ASSERT_EQ(call(&sprite, u"DrawImage", {Ref(resource), param(), Int(1)}), 0);
    EXPECT_EQ(call.Integer(), 0);
    // The first pixel of frame 1 lands on the destination point (1, 1).
    EXPECT_EQ(uvoGetPixel(sprite.GetOwnBuffer(), 1, 1), 0xFF000001u);
    EXPECT_EQ(uvoGetPixel(sprite.GetOwnBuffer(), 0, 0), 0u);
}

TEST_F(ZvmSpriteMembersImageTest, FillRectTakesTheCornersAndClips) {
    ZvmSprite sprite;
    EXPECT_TRUE(zvm_test::IsMessage(call(&sprite, u"FillRect", {Point(0, 0), Int(0)}),
                                    u8"引数に Rect 構造体が指定されていません。"));
    ASSERT_EQ(call(&sprite, u"FillRect", {Rect(0, 0, 1, 1), Int(0)}), 0);
    EXPECT_EQ(call.Integer(), 1);  // no own buffer

    ASSERT_EQ(call(&sprite, u"CreateSprite", {Int(kUvoFormatRGBA), Int(4), Int(4)}), 0);
    uvoFillImage(sprite.GetOwnBuffer(), 0);
    // Right and bottom are left out and count as 0, so the corners arrive reversed: (2, 2) and (0,
    // 0). They are put in order, and the fill covers 0 to 2 in both directions, edges included;
    // column 3 and row 3 stay clear.
    ZvmStructure* corner = Struct(u"Rect");
    corner->SetIntegerElement(u"left", 2);
    corner->SetIntegerElement(u"top", 2);
    ASSERT_EQ(call(&sprite, u"FillRect", {corner, Int(0xFF00FF00)}), 0);
    EXPECT_EQ(call.Integer(), 0);
    const UvoImageBuffer* own = sprite.GetOwnBuffer();
    EXPECT_EQ(uvoGetPixel(own, 0, 0), 0xFF00FF00u);
    EXPECT_EQ(uvoGetPixel(own, 2, 2), 0xFF00FF00u);
    EXPECT_EQ(uvoGetPixel(own, 3, 3), 0u);
    EXPECT_EQ(uvoGetPixel(own, 3, 0), 0u);
}

// A DrawTextParam on the synthetic test face (ASCII advance 8).
ZvmStructure* TextParam(int32_t flags, int32_t penX, int32_t right = 99) {
    ZvmStructure* p = Struct(u"DrawTextParam");
    ZvmStructure* area = Struct(u"Rect");
    area->SetIntegerElement(u"left", 0);
    area->SetIntegerElement(u"top", 0);
    // An inclusive edge: 99 makes an area of 100 pixels, which fits into the 120 by 40 sprite of
    // the test.
    area->SetIntegerElement(u"right", right);
    area->SetIntegerElement(u"bottom", 39);
    p->AddMember(u"rcArea", area);
    p->AddMember(u"ptCurPos", Point(penX, 0));
    p->SetIntegerElement(u"nFlags", flags);
    p->SetIntegerElement(u"rgbColor", 0xFFFFFF);
    p->SetIntegerElement(u"nLineHeight", 16);
    p->SetIntegerElement(u"nFontSize", -16);
    std::u16string face;
    // Widens the name one char at a time, which is right for ASCII names only.
    for (const char* c = plat::kTestFaceName; *c; c++) face += static_cast<char16_t>(*c);
    p->SetStringElement(u"strFontFace", face.c_str());
    return p;
}

// The pen position in ptCurPos is both input and output: the text starts from it, and the place
// after the last character is written back into the caller's structure. The result is the number
// of characters.
TEST_F(ZvmSpriteMembersImageTest, DrawTextAlignsCountsAndWritesThePenBack) {
    ZvmSprite sprite;
    EXPECT_TRUE(zvm_test::IsMessage(call(&sprite, u"DrawText", {Point(0, 0), Text(u"a")}),
                                    u8"引数に DrawTextParam 構造体が指定されていません。"));
    ASSERT_EQ(call(&sprite, u"DrawText", {TextParam(0, 0), Text(u"abcd")}), 0);
    // Here 0 is the count of characters drawn, whereas DrawImage and FillRect answer 1 when there
    // is no buffer.
    EXPECT_EQ(call.Integer(), 0);  // no own buffer
    ASSERT_EQ(call(&sprite, u"CreateSprite", {Int(kUvoFormatRGBA), Int(120), Int(40)}), 0);

    // From the pen at 10 to the area's right edge 99: 90 pixels for 32.
    struct Case {
        // As the expected pens show, 0x00 starts at the pen, 0x10 centres the text between pen and
        // right edge, and 0x20 sets it against the right edge.
        int32_t flags;
        const char16_t* text;
        int32_t penAfter;
        int64_t count;
    };
    // With an advance of 8, "abcd" is 32 wide. Centred in 90 pixels it is shifted by (90 - 32) / 2
    // = 29, so the pen ends at 10 + 29 + 32 = 71. "abc" is 24 wide, shifted by 33, and ends at 67.
    // Right-aligned text ends at 100, one past the inclusive edge 99.
    const Case cases[] = {
        {0x00, u"abcd", 10 + 32, 4},
        {0x10, u"abcd", 10 + (90 - 32) / 2 + 32, 4},
        {0x10, u"abc", 10 + (90 - 24) / 2 + 24, 3},
        {0x20, u"abcd", 10 + 90, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        ZvmStructure* param = TextParam(c.flags, 10);
        ZvmObject* keep = param;
        // Passed by reference, so the structure outlives the call; the pen is read from it below
        // and the test deletes it.
        ASSERT_EQ(call(&sprite, u"DrawText", {Ref(keep), Text(c.text)}), 0);
        EXPECT_EQ(call.Integer(), c.count);
        ZvmHash* pen = CheckedCast<ZvmHash>(param->GetNamedElement(u"ptCurPos"));
        ASSERT_NE(pen, nullptr);
        EXPECT_EQ(pen->GetIntegerElement(u"x", -1), c.penAfter);
        EXPECT_EQ(pen->GetIntegerElement(u"y", -1), 0);
        delete param;
    }

    // The one-run form counts UTF-16 units.
    ASSERT_EQ(call(&sprite, u"DrawText", {TextParam(0x30, 10), Text(u"ab\U0001F600")}), 0);
    // The letters a and b count one each, and the character outside the basic plane is a surrogate
    // pair and counts two.
    EXPECT_EQ(call.Integer(), 4);

    // Two calls in a row continue the text.
    ZvmStructure* param = TextParam(0, 10);
    // The first call moves the pen from 10 to 26, the second from there to 42. Using the same
    // structure twice is all it takes to go on.
    ASSERT_EQ(call(&sprite, u"DrawText", {Ref(param), Text(u"ab")}), 0);
    ASSERT_EQ(call(&sprite, u"DrawText", {Ref(param), Text(u"cd")}), 0);
    EXPECT_EQ(
        CheckedCast<ZvmHash>(param->GetNamedElement(u"ptCurPos"))->GetIntegerElement(u"x", -1), 42);
    delete param;
}

TEST_F(ZvmSpriteMembersImageTest, SetAlphaImageHoldsTheMaskResourceOrNone) {
    ZvmSprite sprite;
    EXPECT_TRUE(zvm_test::IsMessage(call(&sprite, u"SetAlphaImage", {Int(0), Int(128)}),
                                    u8"引数に Resource オブジェクトが指定されていません。"));
    ASSERT_EQ(call(&sprite, u"SetAlphaImage", {Ref(resource), Int(128)}), 0);
    EXPECT_EQ(call.Integer(), 0);
    EXPECT_EQ(sprite.GetMaskReference().GetTarget(), resource);
    // The mask points at the animation's record itself and is not a copy, so the sprite also keeps
    // a reference to the Resource.
    EXPECT_EQ(sprite.GetMask().record, animation->record);
    // No CreateSprite came before: setting the mask gave the sprite a buffer of its own, as wide
    // as the mask.
    ASSERT_NE(sprite.GetOwnBuffer(), nullptr);
    EXPECT_EQ(sprite.GetOwnBuffer()->width, 4);

    ASSERT_EQ(call(&sprite, u"SetBlendDegree", {Int(100)}), 0);
    ASSERT_EQ(call(&sprite, u"GetBlendDegree"), 0);
    EXPECT_EQ(call.Integer(), 100);

    ZvmResource sound;  // holds no image
    // A Resource without an image passes the type check and removes the mask; only an argument
    // that is no Resource is refused.
    ASSERT_EQ(call(&sprite, u"SetAlphaImage", {Ref(&sound), Int(128)}), 0);
    EXPECT_EQ(sprite.GetMaskReference().GetTarget(), nullptr);
    EXPECT_EQ(sprite.GetMask().record, nullptr);
    ASSERT_EQ(call(&sprite, u"SetBlendDegree", {Int(300)}), 0);
    ASSERT_EQ(call(&sprite, u"GetBlendDegree"), 0);
    EXPECT_EQ(call.Integer(), 300);  // unsigned, the transparency without a mask
}

TEST_F(ZvmSpriteMembersImageTest, ASpriteServesAsImageSourceAndMask) {
    ResourceSprite source;
    ASSERT_EQ(call(&source, u"CreateSprite", {Int(kUvoFormatRGBA), Int(2), Int(2)}), 0);
    uvoFillImage(source.GetOwnBuffer(), 0xFF123456);
    ZvmSprite sprite;
    ASSERT_EQ(call(&sprite, u"CreateSprite", {Int(kUvoFormatRGBA), Int(4), Int(4)}), 0);
    uvoFillImage(sprite.GetOwnBuffer(), 0);
    // No ptDstPos is given, so the 2 by 2 source lands at (0, 0) and covers columns and rows 0 to
    // 1. Pixel (1, 1) is its last one, and (2, 2) must stay clear.
    ZvmStructure* param = Struct(u"SpriteParam");
    param->SetRealElement(u"rHorzUnit", 1.0);
    param->SetRealElement(u"rVertUnit", 1.0);
    param->SetRealElement(u"rCrossingAngle", 90.0);
    param->SetIntegerElement(u"rgbLightColor", 0xFFFFFF);
    ASSERT_EQ(call(&sprite, u"DrawImage", {Ref(&source), param}), 0);
    EXPECT_EQ(call.Integer(), 0);
    EXPECT_EQ(uvoGetPixel(sprite.GetOwnBuffer(), 1, 1), 0xFF123456u);
    EXPECT_EQ(uvoGetPixel(sprite.GetOwnBuffer(), 2, 2), 0u);

    // A grey sprite as its own mask would lose the buffer it borrows: none.
    ASSERT_EQ(call(&source, u"CreateSprite", {Int(kUvoFormatGrey), Int(4), Int(4)}), 0);
    // Turning down the sprite itself is not reported: the call answers 0, and only the empty mask
    // and reference show it.
    ASSERT_EQ(call(&source, u"SetAlphaImage", {Ref(&source), Int(128)}), 0);
    EXPECT_EQ(call.Integer(), 0);
    EXPECT_EQ(source.GetMask().record, nullptr);
    EXPECT_EQ(source.GetMaskReference().GetTarget(), nullptr);
    // Another sprite's image is a mask like any other.
    ASSERT_EQ(call(&sprite, u"SetAlphaImage", {Ref(&source), Int(128)}), 0);
    // The mask is the other sprite's own buffer, shared and not copied. The reference checked next
    // names the sprite it belongs to.
    EXPECT_EQ(sprite.GetMask().record, source.GetOwnBuffer());
    EXPECT_EQ(sprite.GetMaskReference().GetTarget(), &source);
    ASSERT_EQ(call(&sprite, u"SetAlphaImage", {Ref(resource), Int(256)}), 0);
}

}  // namespace
