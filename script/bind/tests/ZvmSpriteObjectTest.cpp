// The Sprite as a script object: identity, assignment, dispatch, the saved
// record, restoring a saved context with pages, and the dump.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/file/EMemoryFile.h"
#include "base/file/EStreamBuffer.h"
#include "script/bind/ZvmResourceManager.h"
#include "script/bind/ZvmSprite.h"
#include "script/bind/ZvmToneFilter.h"
#include "script/bind/tests/BindTestSupport.h"
#include "script/bind/tests/ZvmSpriteMembersTestSupport.h"
#include "script/runtime/ZvmContext.h"
#include "script/runtime/ZvmExecutionImage.h"
#include "script/runtime/ZvmInteger.h"
#include "script/runtime/ZvmReal.h"
#include "script/runtime/ZvmReference.h"
#include "script/runtime/ZvmString.h"
#include "script/runtime/tests/RuntimeTestSupport.h"
#include "sprite/EButtonSprite.h"
#include "sprite/tests/SkinTestSupport.h"

namespace {

using bind_test::Bytes;
using zvm_test::IsMessage;

// Both an unknown member name and an index outside the range are answered with this text.
const char8_t kUndefinedMember[] =
    u8"Sprite の定義されていないメンバ関数を呼び出そうとしています。";

// Returns the bytes Serialize writes, which the tests compare or patch. A failure is reported but
// does not stop the caller, and the error is printed as text just when it carries one, since an
// AxoError can also be a plain number.
Bytes Save(ZvmObject& object, ZvmContext* context = nullptr) {
    EMemoryFile file;
    file.Create(256);
    const AxoError e = object.Serialize(&file, context);
    EXPECT_EQ(e, kAxoSuccess) << (AxoErrorIsText(e) ? AxoErrorText(e) : "");
    return bind_test::ReadAll(&file);
}

// Hands the error back unchecked, as some callers expect a failure and look at what the target
// kept.
AxoError Load(ZvmObject& object, const Bytes& bytes) {
    EMemoryFile file;
    file.Attach(static_cast<const void*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    return object.Deserialize(&file, nullptr);
}

// Reads four bytes, lowest first: A0 86 01 00 gives 100000. The widening to uint32_t comes before
// the shift, because a byte of 0x80 or more shifted by 24 would not fit an int. The caller keeps
// at + 3 within the bytes.
uint32_t Word(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}

// The inverse of Word. It overwrites in place, so the record keeps its length and later offsets
// stay valid.
void PutWord(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

std::string Text(EStreamBuffer& stream) {
    std::string text(stream.GetLength(), '\0');
    if (!text.empty()) stream.Read(text.data(), stream.GetLength());
    return text;
}

// A sprite whose own buffer is made as the script member makes it.
class OwnBufferSprite : public ZvmSprite {
public:
    // Format 2 is made with 8 bits per pixel, the grey buffer the tests look for, and other
    // formats with 32.
    void CreateOwnBuffer(int32_t format, uint32_t width, uint32_t height) {
        ZvmSpriteTreePart::Create(static_cast<uint32_t>(format), static_cast<int32_t>(width),
                                  static_cast<int32_t>(height), format == 2 ? 8 : 32, 0);
        // The record stores format, width and height as words of their own (2, 10 and 6 after
        // Populate), so they have to agree with the buffer.
        m_ownFormat = format;
        m_ownWidth = width;
        m_ownHeight = height;
    }
};

// A sprite that shows a frame of a Resource, or uses it as its mask, as the
// script members leave it.
class FrameSprite : public ZvmSprite {
public:
    // Sets the fields alone and cuts no pixels, so an own buffer found after loading was made by
    // the load. The rectangle includes its right and bottom edges: {1, 2, 4, 3} is 4 wide and 2
    // high.
    void ShowFrame(ZvmResource* resource, int32_t frame, const UvoRect& rect) {
        m_imageReference.SetReference(resource, nullptr);
        m_frameIndex = frame;
        m_sourceRect[0] = rect.x0;
        m_sourceRect[1] = rect.y0;
        m_sourceRect[2] = rect.x1;
        m_sourceRect[3] = rect.y1;
    }
    void UseMask(ZvmResource* resource, uint32_t slope) {
        m_maskReference.SetReference(resource, nullptr);
        m_maskSlope = slope;
    }
};

class ZvmSpriteObjectTest : public zvm_test::RuntimeTest {
protected:
    // Bytes of an empty Reference's payload.
    static size_t EmptyReferenceBytes() {
        ZvmReference empty;
        return Save(empty).size();
    }

    // A sprite with a grey own buffer, a name, parameters, armed curves,
    // durations and a running mode.
    static void Populate(OwnBufferSprite& s) {
        s.CreateOwnBuffer(2, 10, 6);
        SpriteParam p;
        // Read first, so the fields not set below keep the sprite's defaults when the block is
        // written back.
        s.GetParameter(&p);
        p.ptDstPos = {7, -3};
        p.rHorzUnit = 1.5f;
        p.nTransparency = 40;
        p.rgbColorParam1 = 0x11223344;
        s.SetParameter(&p);
        s.SetName(u"FACE");
        s.SetPriority(12);
        s.SetPageID(nullptr);
        EBezierCurve<double> envelope;
        const double values[] = {0.0, 64.0, 128.0, 256.0};
        envelope.Assign(values, 4);
        s.SetBlendingEnvelope(&envelope);
        EBezierCurve<EFloatPoint> path;
        const EFloatPoint points[] = {{0, 0}, {1, 2}, {3, 4}, {5.5f, 6}};
        path.Assign(points, 4);
        // The middle curve is left out, so its part of the record is a bare count word, while the
        // other two take 4 + 32 bytes: a count and four points of two floats.
        s.SetBezierCurve(&path, nullptr, &path);
        const int32_t durations[] = {100, 250};
        // The total becomes 100 + 250 = 350. ProcessTime follows, as there has to be a running
        // activation for the 30 to count as elapsed time.
        s.BeginActivation(durations, 2, nullptr, 1);
        s.ProcessTime(30);
        s.SetBackColor(0x00FF8040, false);
    }
};

TEST_F(ZvmSpriteObjectTest, TypeNameAndCasts) {
    ZvmSprite s;
    ZvmObject* self = static_cast<ZvmResource*>(&s);
    EXPECT_EQ(std::u16string(s.GetTypeName()), u"Sprite");
    // The match ignores case and accepts the base type, but it takes the whole name: Sprites and
    // the empty name find nothing.
    const struct {
        const WChar* name;
        bool found;
    } cases[] = {{u"Sprite", true},   {u"SPRITE", true},   {u"resource", true},
                 {u"Integer", false}, {u"Sprites", false}, {u"", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(s.CastToType(c.name), c.found ? self : nullptr) << EString(c.name).GetText();
    }
    EXPECT_EQ(s.CastToType(nullptr), nullptr);
}

TEST_F(ZvmSpriteObjectTest, MembersFollowTheResourcesAndUnknownOnesAnswerTheText) {
    ZvmSprite s;
    ZvmContext context;
    int32_t index = -1;
    // Sprite members are numbered after the 23 of the Resource: ordinal 0 becomes 23, ordinal 79
    // becomes 102, and the range is 103. Play, at 6, is one of the Resource's.
    ASSERT_EQ(s.GetMemberFunctionIndex(&context, &index, u"GetInfo"), kAxoSuccess);
    EXPECT_EQ(index, 23);
    ASSERT_EQ(s.GetMemberFunctionIndex(&context, &index, u"AttachToneFilter"), kAxoSuccess);
    EXPECT_EQ(index, 23 + 79);
    ASSERT_EQ(s.GetMemberFunctionIndex(&context, &index, u"Play"), kAxoSuccess);
    EXPECT_EQ(index, 6);
    EXPECT_TRUE(
        IsMessage(s.GetMemberFunctionIndex(&context, &index, u"NoSuchMember"), kUndefinedMember));
    EXPECT_EQ(ZvmSprite::MemberRange(), 103);

    EPtrArray arguments;
    arguments.SetAt(0, static_cast<ZvmResource*>(&s));
    for (int32_t bad : {-1, 103, 1000}) {
        EXPECT_TRUE(IsMessage(s.CallMemberFunction(&context, bad, &arguments), kUndefinedMember))
            << bad;
    }
    // A Resource member runs on the Resource part, a Sprite member on the
    // Sprite.
    zvm_test::MemberCall call;
    EXPECT_EQ(call(static_cast<ZvmResource*>(&s), u"Release"), kAxoSuccess);
    EXPECT_EQ(call.Integer(), 0);
    s.SetPriority(-4);
    EXPECT_EQ(call(static_cast<ZvmResource*>(&s), u"GetPriority"), kAxoSuccess);
    EXPECT_EQ(call.Integer(), -4);
}

TEST_F(ZvmSpriteObjectTest, OperatorsAndElementsAreNotDefined) {
    ZvmSprite s;
    ZvmInteger one(1);
    int32_t truth = 7, index = 7;
    EXPECT_TRUE(IsMessage(s.UnaryOperate(nullptr, kZvmUnaryMinus),
                          u8"Sprite の定義されていない単項演算子です。"));
    EXPECT_TRUE(IsMessage(s.Operate(nullptr, kZvmOpAdd, &one),
                          u8"Sprite の定義されていない二項演算子です。"));
    EXPECT_TRUE(IsMessage(s.Compare(nullptr, &truth, kZvmCompareEqual, &one),
                          u8"Sprite の定義されていない比較演算子です。"));
    EXPECT_TRUE(
        IsMessage(s.GetElementIndex(&index, &one), u8"Sprite の定義されていないメンバ参照です。"));
    EXPECT_EQ(truth, 7);
    EXPECT_EQ(s.GetElementAt(0), nullptr);
    EXPECT_EQ(s.SetElementAt(0, &one), nullptr);
}

TEST_F(ZvmSpriteObjectTest, DuplicateAndMoveCopyPixelsAndParametersOnly) {
    OwnBufferSprite source;
    Populate(source);
    // One pixel is marked, so that a copy of the contents can be told from a new buffer of the
    // same size.
    uvoSetPixel(source.GetOwnBuffer(), 3, 2, 0x5A);
    ZvmSprite child;
    source.AddSprite(0, child.GetSpritePart());

    std::unique_ptr<ZvmObject> copy(source.Duplicate());
    auto* d = CheckedCast<ZvmSprite>(copy.get());
    ASSERT_NE(d, nullptr);
    ASSERT_NE(d->GetOwnBuffer(), nullptr);
    EXPECT_NE(d->GetOwnBuffer(), source.GetOwnBuffer());
    EXPECT_EQ(d->GetOwnBuffer()->bitsPerPixel, 8u);
    EXPECT_EQ(uvoGetPixel(d->GetOwnBuffer(), 3, 2), 0x5Au);
    SpriteParam a, b;
    source.GetParameter(&a);
    d->GetParameter(&b);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    // Children, name, curves and the running activation stay behind with the source.
    EXPECT_EQ(d->GetSpriteCount(), 0u);
    EXPECT_TRUE(d->GetName().empty());
    EXPECT_FALSE(d->GetActivation().IsEnvelopeArmed());
    EXPECT_FALSE(d->IsActivation());

    // An Integer is refused and stays the caller's; the target is unchanged.
    ZvmSprite target;
    ZvmInteger one(1);
    EXPECT_TRUE(IsMessage(target.Move(nullptr, &one),
                          u8"Sprite への代入元オブジェクトが Sprite ではありません。"));
    EXPECT_EQ(one.GetValue(), 1);
    EXPECT_EQ(target.GetOwnBuffer(), nullptr);

    // A Sprite passed by a Reference: the Reference is consumed.
    auto* link = new ZvmReference(static_cast<ZvmResource*>(&source));
    ASSERT_EQ(target.Move(nullptr, link), kAxoSuccess);
    ASSERT_NE(target.GetOwnBuffer(), nullptr);
    EXPECT_EQ(uvoGetPixel(target.GetOwnBuffer(), 3, 2), 0x5Au);
    target.GetParameter(&b);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    EXPECT_EQ(target.GetSpriteCount(), 0u);
    // Assigning a sprite to itself changes nothing.
    EXPECT_EQ(target.Move(nullptr, static_cast<ZvmResource*>(&target)), kAxoSuccess);
    // A Move that dropped the old buffer before copying would lose this pixel when source and
    // target are the same.
    EXPECT_EQ(uvoGetPixel(target.GetOwnBuffer(), 3, 2), 0x5Au);
}

TEST_F(ZvmSpriteObjectTest, DumpTexts) {
    ZvmSprite empty;
    EStreamBuffer stream;
    ASSERT_EQ(empty.Dump(&stream, 0, nullptr), kAxoSuccess);
    // The first line has no indent and the last no line break, so the caller places the text. The
    // lines after the first take one tab more than the level: one at level 0, two at level 1
    // below.
    EXPECT_EQ(Text(stream),
              plat::testing::Sjis("<画像未設定>\r\n\t表示座標 = (0,0)\r\n\t透明度 = 0\r\n"
                                  "\t表示優先度 = 0"));

    bind_test::MemoryContext context;
    context.files[u"face.bmp"] = skin_test::OzaImage(4, 3, 1);
    ZvmSprite s;
    ASSERT_EQ(s.LoadImage(u"face.bmp", &context), kAxoSuccess);
    s.MovePosition(5, -2);
    s.SetTransparency(64);
    s.SetPriority(-3);
    EStreamBuffer nested;
    ASSERT_EQ(s.Dump(&nested, 1, nullptr), kAxoSuccess);
    EXPECT_EQ(Text(nested),
              plat::testing::Sjis("<画像サイズ = 4x3 32bpp>\r\n\t\tファイル = \"face.bmp\"\r\n"
                                  "\t\t表示座標 = (5,-2)\r\n\t\t透明度 = 64\r\n"
                                  "\t\t表示優先度 = -3"));
}

TEST_F(ZvmSpriteObjectTest, ASavedSpriteReadsBackEqual) {
    OwnBufferSprite s;
    Populate(s);
    const Bytes record = Save(s);
    const size_t ref = EmptyReferenceBytes();
    ASSERT_GT(record.size(), 4 + ref + 12);
    EXPECT_EQ(Word(record, 0), 1u);
    // After the first word and an empty Reference come the buffer's format, width and height, each
    // in a word.
    EXPECT_EQ(Word(record, 4 + ref), 2u);
    EXPECT_EQ(Word(record, 8 + ref), 10u);
    EXPECT_EQ(Word(record, 12 + ref), 6u);
    EXPECT_EQ(Word(record, record.size() - 4), 0u);

    ZvmSprite loaded;
    ASSERT_EQ(Load(loaded, record), kAxoSuccess);
    // Saving the loaded sprite again must give the same bytes, which also covers saved fields that
    // no getter below looks at.
    EXPECT_EQ(Save(loaded), record);
    ASSERT_NE(loaded.GetOwnBuffer(), nullptr);
    EXPECT_EQ(loaded.GetOwnBuffer()->bitsPerPixel, 8u);
    EXPECT_EQ(loaded.GetOwnBuffer()->width, 10);
    EXPECT_EQ(loaded.GetName(), u"FACE");
    EXPECT_EQ(loaded.GetPriority(), 12);
    EXPECT_FALSE(loaded.IsBackColorEnabled());
    const ZvmActivation& a = loaded.GetActivation();
    EXPECT_TRUE(a.IsEnvelopeArmed());
    EXPECT_EQ(a.GetEnvelope().GetCount(), 4u);
    EXPECT_EQ(a.GetEnvelope()[2], 128.0);
    EXPECT_EQ(a.GetScalePath()[3], EFloatPoint(5.5f, 6));
    EXPECT_EQ(a.GetMode(), 1u);
    EXPECT_EQ(a.GetTotalTime(), 350);
    EXPECT_EQ(a.GetElapsedTime(), 30);
    ASSERT_EQ(a.GetDurationCount(), 2u);
    EXPECT_EQ(a.GetDuration(1), 250);

    // Format -1 makes no buffer.
    ZvmSprite plain;
    const Bytes none = Save(plain);
    ZvmSprite back;
    ASSERT_EQ(Load(back, none), kAxoSuccess);
    EXPECT_EQ(back.GetOwnBuffer(), nullptr);
    EXPECT_EQ(Save(back), none);
}

TEST_F(ZvmSpriteObjectTest, BrokenRecordsAnswerOneAndLeaveLaterFields) {
    OwnBufferSprite s;
    Populate(s);
    const Bytes record = Save(s);
    const size_t ref = EmptyReferenceBytes();
    // From the end: trailer, durations, mode and total, scale, angle,
    // position, path flag, envelope, armed flag, elapsed, playback, the mask
    // and image references, the frame and rectangle, then the reserved word.
    const size_t tail =
        4 + (4 + 8) + 8 + (4 + 32) + 4 + (4 + 32) + 4 + (4 + 32) + 4 + 4 + 20 + 2 * ref + 20;
    // Without the two references the tail is 188 bytes, so the reserved word begins 192 + 2 * ref
    // before the end. The assert checks the sum against the record, as a wrong offset would patch
    // some other field.
    const size_t reserved = record.size() - tail - 4;
    ASSERT_EQ(Word(record, reserved), 0u);

    Bytes five = record;
    PutWord(five, reserved, 5);
    ZvmSprite target;
    // Gives the target an envelope of its own, so that the test can tell a field left alone from
    // one that was loaded.
    target.SetBlendingEnvelope(200);
    // The name lies before the bad word and is taken over; the envelope, durations and frame lie
    // after it and keep what the target had: 200.0 / 256 = 0.78125 as the last envelope value, not
    // the record's 256.
    ASSERT_EQ(Load(target, five), 1);
    EXPECT_EQ(target.GetName(), u"FACE");
    EXPECT_TRUE(target.GetActivation().IsEnvelopeArmed());
    EXPECT_EQ(target.GetActivation().GetEnvelope().GetCount(), 4u);
    EXPECT_EQ(target.GetActivation().GetEnvelope().Last(), 200.0 / 256);
    EXPECT_EQ(target.GetActivation().GetDurationCount(), 0u);
    EXPECT_EQ(target.GetFrameIndex(), -1);

    Bytes trailer = record;
    // The last word is checked after the rest has been read, so the durations are in place
    // although the load fails.
    PutWord(trailer, record.size() - 4, 9);
    ZvmSprite late;
    EXPECT_EQ(Load(late, trailer), 1);
    EXPECT_EQ(late.GetActivation().GetDurationCount(), 2u);

    // Counts the rest cannot hold, and an own buffer past every use.
    const size_t envelopeCount = reserved + 4 + 20 + 2 * ref + 20 + 4 + 4;
    ASSERT_EQ(Word(record, envelopeCount), 4u);
    const size_t nameLength = reserved - 2 * 4 - 4;
    ASSERT_EQ(Word(record, nameLength), 4u);
    // Some of these values also overflow: 0x40000000 characters of two bytes are 0x80000000 bytes,
    // beyond a signed 32-bit size, and 0xFFFFFFFF as a height is -1 when read as signed.
    const struct {
        size_t at;
        uint32_t value;
    } cases[] = {{envelopeCount, 0x7FFFFFFF},
                 {nameLength, 0x40000000},
                 {8 + ref, 100000},
                 {12 + ref, 0xFFFFFFFF}};
    for (const auto& c : cases) {
        Bytes broken = record;
        PutWord(broken, c.at, c.value);
        ZvmSprite fresh;
        EXPECT_EQ(Load(fresh, broken), 1) << c.at << " " << c.value;
    }
    // A parameter block no sprite can lay out: its horizontal unit (word 5
    // of the block, which ends before the mask slope and blend degree, the
    // viewer, both flag words and the name).
    const size_t horizontalUnit = reserved - (4 + 8) - 8 - 12 - 8 - 60 + 20;
    SpriteParam saved;
    s.GetParameter(&saved);
    // Compared as bits, since the record holds the float 1.5 in that form; a match confirms the
    // offset.
    ASSERT_EQ(Word(record, horizontalUnit), std::bit_cast<uint32_t>(saved.rHorzUnit));
    for (float unit : {std::numeric_limits<float>::quiet_NaN(), 1e30f}) {
        Bytes broken = record;
        PutWord(broken, horizontalUnit, std::bit_cast<uint32_t>(unit));
        ZvmSprite fresh;
        EXPECT_EQ(Load(fresh, broken), 1) << unit;
        SpriteParam p;
        fresh.GetParameter(&p);
        // The block is refused as a whole: the unit stays at its default of 1, and the name, which
        // comes later in the record, is not taken over.
        EXPECT_EQ(p.rHorzUnit, 1.0f);
        EXPECT_TRUE(fresh.GetName().empty());
    }
    // Cuts the record at each length from 0 to one byte short. Every cut must fail, so no field at
    // the end is optional.
    for (size_t n = 0; n < record.size(); n++) {
        ZvmSprite fresh;
        EXPECT_NE(Load(fresh, Bytes(record.begin(), record.begin() + n)), kAxoSuccess) << n;
    }
}

TEST_F(ZvmSpriteObjectTest, ReleasingReferencesDetachesUnderTheTreeLock) {
    sprite_members_test::CountingWindow window;
    zvmAddScriptWindow(&window);
    ZvmSprite parent, child, grandchild;
    int gone = 0;
    struct Widget : ESpriteInterface {
        explicit Widget(int* g) : gone(g) {}
        ~Widget() override { ++*gone; }
        int* gone;
    };
    parent.AddSprite(0, child.GetSpritePart());
    child.AddSprite(0, new Widget(&gone));
    child.AddSprite(1, grandchild.GetSpritePart());
    child.SetVisible(true);
    child.ReleaseReferences(nullptr);
    // One hold covers both the detaching from the parent and the clearing of the children, so
    // whoever waits for the lock does not find the tree half taken apart.
    EXPECT_EQ(window.treeHolds, 1);
    EXPECT_EQ(window.treeHeld, 0);
    EXPECT_EQ(parent.GetSpriteCount(), 0u);
    EXPECT_EQ(child.GetParent(), nullptr);
    // The qualified call skips any override and asks the base class's own state.
    EXPECT_FALSE(child.GetSpritePart()->ESprite::IsVisible());
    EXPECT_EQ(gone, 1);
    EXPECT_EQ(child.GetSpriteCount(), 0u);
    EXPECT_EQ(grandchild.GetParent(), nullptr);
    zvmRemoveScriptWindow(&window);
}

// A skin of one page with a button and a static text, served from memory.
Bytes PageSkin() {
    // The names tie the parts together: src must match an archive entry, and the page refers to
    // images and styles by ID. The sizes tell the pictures apart later: FACE is 40 wide and BTN 8.
    const std::string description =
        "<?xml version=\"1.0\"?>\n<skin>"
        "<resource><image id=\"FACE\" src=\"face.oza\"/><image id=\"BTN\" src=\"button.oza\"/>"
        "</resource>"
        "<declare_style><button id=\"BTN\"><normal image=\"BTN\"/></button>"
        "<text id=\"TEXT\"><font face=\"@PelTestFace\" size=\"8\"/></text></declare_style>"
        "<page id=\"MAIN\" bg=\"FACE\">"
        "<button id=\"OK\" style=\"BTN\" x=\"20\" y=\"10\"/>"
        "<static_text id=\"TIME\" style=\"TEXT\" x=\"2\" y=\"20\" width=\"30\" height=\"8\" "
        "text=\"12:00\"/></page></skin>\n";
    return skin_test::Archive({{"face.oza", skin_test::OzaImage(40, 30, 1)},
                               {"button.oza", skin_test::OzaImage(8, 6, 2)},
                               {"system.inf", skin_test::Description(description)}});
}

// The values are made with new by the callers and go to the hash, as does the hash to its table;
// nothing here deletes them.
ZvmHash* State(std::initializer_list<std::pair<const WChar*, ZvmObject*>> properties) {
    auto* hash = new ZvmHash;
    for (const auto& [name, value] : properties) hash->SetNamedElement(name, value);
    return hash;
}

TEST_F(ZvmSpriteObjectTest, APageComesBackWithItsControlStatesAfterAContextLoad) {
    const Bytes skin = PageSkin();
    ASSERT_FALSE(skin.empty());
    // Outlives both contexts: the first fills its globals and saves them, the second loads them
    // back into the same image.
    ZvmExecutionImage image;
    Bytes saved;
    {
        bind_test::MemoryContext context;
        context.files[u"skin.bxd"] = skin;
        context.files[u"pic.oza"] = skin_test::OzaImage(6, 5, 4);
        ASSERT_EQ(context.Initialize(&image, true), kAxoSuccess);
        ZvmGlobal& globals = image.GetGlobals();
        auto* manager = new ZvmResourceManager;
        ASSERT_EQ(manager->LoadResource(u"skin.bxd", &context), 0);
        auto* page = new ZvmSprite;
        auto* child = new ZvmSprite;
        auto* filter = new ZvmToneFilter;
        auto* picture = new ZvmResource;
        ASSERT_EQ(picture->LoadImage(u"pic.oza", &context), kAxoSuccess);
        auto* frame = new FrameSprite;
        frame->ShowFrame(picture, 0, {1, 2, 4, 3});
        auto* masked = new FrameSprite;
        masked->UseMask(picture, 128);
        globals.AddNamedGlobal(u"r", picture);
        globals.AddNamedGlobal(u"frame", static_cast<ZvmResource*>(frame));
        globals.AddNamedGlobal(u"masked", static_cast<ZvmResource*>(masked));
        globals.AddNamedGlobal(u"m", static_cast<ZvmGlobal*>(manager));
        globals.AddNamedGlobal(u"pic", static_cast<ZvmResource*>(child));
        globals.AddNamedGlobal(u"page", static_cast<ZvmResource*>(page));
        globals.AddNamedGlobal(u"f", filter);
        ASSERT_EQ(manager->CreateFormPage(page, u"MAIN"), 0);
        page->SetName(u"PAGE");
        page->MovePosition(3, 4);
        child->SetName(u"PIC");
        page->AddSprite(5, child->GetSpritePart());
        page->AttachToneFilter(filter);
        // The states are written straight to the table, without the members that would also change
        // the controls. TIME therefore still shows 12:00 when saved, and 07:30 after the load can
        // come just from applying the table.
        ZvmHash& states = page->GetControlStates();
        states.SetNamedElement(u"TIME", State({{u"text", new ZvmString(u"07:30")},
                                               {u"font", new ZvmString(u"@PelTestFace")},
                                               {u"transparency", new ZvmInteger(100)}}));
        // The text is an Integer where a String is needed, so it is to be skipped while the other
        // two properties still take effect.
        states.SetNamedElement(u"OK", State({{u"enabled", new ZvmInteger(0)},
                                             {u"command", new ZvmString(u"<status_notification/>")},
                                             {u"text", new ZvmInteger(5)}}));
        states.SetNamedElement(u"PIC", State({{u"image", new ZvmString(u"BTN")}}));
        // GONE names no control and PLAIN is not a Hash. Neither may stop the load, and both stay
        // in the table, which has 5 entries afterwards.
        states.SetNamedElement(u"GONE", State({{u"text", new ZvmString(u"x")}}));
        states.SetNamedElement(u"PLAIN", new ZvmInteger(1));

        EMemoryFile file;
        file.Create(1024);
        const AxoError e = context.SaveContext(&file);
        ASSERT_EQ(e, kAxoSuccess) << (AxoErrorIsText(e) ? AxoErrorText(e) : "");
        saved = bind_test::ReadAll(&file);
        context.Terminate(false);
    }

    bind_test::MemoryContext context;
    context.files[u"skin.bxd"] = skin;
    context.files[u"pic.oza"] = skin_test::OzaImage(6, 5, 4);
    ASSERT_EQ(context.Initialize(&image, false), kAxoSuccess);
    EMemoryFile file;
    file.Attach(static_cast<const void*>(saved.data()), static_cast<uint32_t>(saved.size()));
    const AxoError e = context.LoadContext(&file);
    ASSERT_EQ(e, kAxoSuccess) << (AxoErrorIsText(e) ? AxoErrorText(e) : "");

    auto* page = CheckedCast<ZvmSprite>(image.FindGlobalVariable(u"page"));
    auto* picture = CheckedCast<ZvmSprite>(image.FindGlobalVariable(u"pic"));
    auto* manager = CheckedCast<ZvmResourceManager>(image.FindGlobalVariable(u"m"));
    ASSERT_NE(page, nullptr);
    ASSERT_NE(picture, nullptr);
    ASSERT_NE(manager, nullptr);
    EXPECT_TRUE(page->GetPageID() == u"MAIN");
    // The saved Reference has to lead to the manager loaded with it, the same object the global
    // names.
    EXPECT_EQ(
        CheckedCast<ZvmResourceManager>(ZvmObject::Dereference(&page->GetPageManagerReference())),
        manager);
    EXPECT_EQ(page->GetName(), u"PAGE");
    UvoPoint position{};
    page->GetPosition(&position);
    EXPECT_EQ(position.x, 3);
    EXPECT_EQ(position.y, 4);
    EXPECT_EQ(page->GetToneFilter(), CheckedCast<ZvmToneFilter>(image.FindGlobalVariable(u"f")));
    EXPECT_EQ(page->GetControlStates().GetLength(), 5u);

    ESpriteInterface* time = page->FindSpriteByID(u"TIME", true);
    ASSERT_NE(time, nullptr);
    EXPECT_EQ(time->GetSpriteText(), u"07:30");
    EXPECT_EQ(time->GetTransparency(), 100u);
    auto* ok = CheckedCast<EButtonSprite>(static_cast<ESprite*>(page->FindSpriteByID(u"OK", true)));
    ASSERT_NE(ok, nullptr);
    EXPECT_FALSE(ok->IsEnabled());
    EXPECT_TRUE(ok->IsStateNotification());
    EXPECT_EQ(ok->GetSpriteText(), u"");

    // The script child is back in the page, showing the skin's image.
    EXPECT_EQ(picture->GetParent(), static_cast<ESprite*>(page->GetSpritePart()));
    EXPECT_EQ(picture->GetPriority(), 5);
    ASSERT_NE(picture->GetSpritePart()->record, nullptr);
    // 8 is the width of the skin's button picture; PIC had no image of its own, so this one came
    // from the state's BTN through the manager.
    EXPECT_EQ(picture->GetSpritePart()->record->width, 8);
    EXPECT_EQ(uvoGetPixel(picture->GetSpritePart()->record, 1, 1), skin_test::TestPixel(2, 1, 1));

    // The frame is cut to its rectangle again; the mask is the Resource's.
    auto* frame = CheckedCast<ZvmSprite>(image.FindGlobalVariable(u"frame"));
    auto* masked = CheckedCast<ZvmSprite>(image.FindGlobalVariable(u"masked"));
    auto* resource = CheckedCast<ZvmResource>(image.FindGlobalVariable(u"r"));
    ASSERT_NE(frame, nullptr);
    ASSERT_NE(masked, nullptr);
    ASSERT_NE(resource, nullptr);
    ASSERT_NE(frame->GetOwnBuffer(), nullptr);
    EXPECT_EQ(frame->GetOwnBuffer()->width, 4);
    EXPECT_EQ(frame->GetOwnBuffer()->height, 2);
    // The cut began at column 1 and row 2, so its pixel (0, 0) is the picture's (1, 2).
    EXPECT_EQ(uvoGetPixel(frame->GetOwnBuffer(), 0, 0), skin_test::TestPixel(4, 1, 2));
    auto* shown = CheckedCast<UvoImage>(resource->GetContent());
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(masked->GetMask().record, shown->record);
    EXPECT_EQ(masked->GetMaskSlope(), 128u);
    ASSERT_NE(masked->GetOwnBuffer(), nullptr);
    EXPECT_EQ(masked->GetOwnBuffer()->width, 6);

    // Torn down: out of the page, the page's widgets gone.
    picture->ReleaseReferences(&context);
    EXPECT_EQ(picture->GetParent(), nullptr);
    page->ReleaseReferences(&context);
    EXPECT_EQ(page->GetSpriteCount(), 0u);
    context.Terminate(false);
}

}  // namespace
