#include "script/bind/ZvmSprite.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "base/ZykLibrary.h"
#include "base/file/EMemoryFile.h"
#include "graphics/loader/UvoMediaLoader.h"
#include "graphics/UvoImageBuffer.h"
#include "platform/testing/TestSupport.h"
#include "script/bind/ZvmToneFilter.h"
#include "script/bind/tests/BindTestSupport.h"
#include "script/runtime/tests/RuntimeTestSupport.h"
#include "sprite/ESpriteFeatures.h"

namespace {

// A native widget that counts its destruction.
class Widget : public ESpriteInterface {
public:
    // The null default serves tests that don't count destructions. The default flags leave out
    // kTabStop, so the tab stop test can add that bit with one chosen widget.
    explicit Widget(int* gone = nullptr, uint32_t flags = kGroup | kTimerTicks) : gone_(gone) {
        SetFlags(flags);
    }
    ~Widget() override {
        if (gone_) ++*gone_;
    }

private:
    int* gone_;
};

// A child whose drawing throws.
class ThrowingSprite : public ESprite {
public:
    ThrowingSprite() { m_visible = true; }
    // The corners are inclusive, as in the RedrawRect call for the 4 x 1 mask sprite, so this
    // covers the whole 4 x 4 page that holds the sprite.
    ESpriteRect* GetRectangle(ESpriteRect* out) override {
        *out = {0, 0, 3, 3};
        return out;
    }
    void Draw(E3DRenderContext*) override { throw std::runtime_error("broken"); }
};

// A parent that records the sounds passed up to it.
class SoundSink : public ESpriteInterface {
public:
    int32_t PlaySound(const WChar* id, uint32_t parameter) override {
        // A null ID is stored as an empty string, because a std::u16string can't be built from a
        // null pointer.
        ids.push_back(id ? id : u"");
        // A value the test can recognise: getting 7 back from the page shows that the parent's
        // answer was handed through.
        return 7;
    }
    std::vector<std::u16string> ids;
};

// A script Window's lock that counts its holds.
class CountingWindow : public ZvmWindowLock {
public:
    // Returns 0 for a lock that was taken. The timeouts list keeps growing after the unlock, so a
    // test can still see that a lock was taken once held is back to 0.
    int32_t LockSpriteTree(uint32_t timeoutMs) override {
        timeouts.push_back(timeoutMs);
        ++held;
        return 0;
    }
    void UnlockSpriteTree() override { --held; }
    // Counted apart from held, so a test can tell which of the window's two locks was used.
    void Lock() override { ++members; }
    void Unlock() override { --members; }
    std::vector<uint32_t> timeouts;
    int held = 0;
    int members = 0;
};

class ZvmSpriteTest : public zvm_test::RuntimeTest {};

TEST_F(ZvmSpriteTest, IdPathsFindDescendants) {
    ZvmSprite root;
    auto* a = new Widget;
    auto* deep = new Widget;
    auto* b = new Widget;
    auto* joined = new Widget;
    auto* topB = new Widget;
    // The names clash on purpose. One direct child is literally called A\B, while the path A, X, B
    // leads three levels down to another widget called B.
    root.AddNamedSprite(u"A", a);
    root.AddNamedSprite(u"A\\B", joined);
    a->AddNamedSprite(u"X", deep);
    deep->AddNamedSprite(u"B", b);
    root.AddNamedSprite(u"C", topB);
    struct Case {
        const char16_t* id;
        bool recursive;
        ESpriteInterface* expected;
    };
    const Case cases[] = {
        {nullptr, true, &root},  {u"", false, &root},       {u"A\\B", false, joined},
        {u"A\\B", true, b},      {u"B", false, nullptr},    {u"B", true, b},
        {u"A\\Q", true, nullptr}, {u"Q\\B", true, nullptr}, {u"A\\", true, nullptr},
        {u"\\B", true, nullptr}, {u"A\\X\\B", true, b},     {u"C", true, topB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "case " << (&c - cases));
        EXPECT_EQ(root.FindSpriteByID(c.id, c.recursive), c.expected);
    }
}

// A 4 x 1 sprite with an RGBA own buffer under a mask of four values.
struct MaskFixture {
    // 125 and 130 lie close together so that both land on the steep part of the slope used at
    // degree 128; 0 and 255 are the two ends of the range.
    static constexpr uint8_t kMask[4] = {0, 125, 130, 255};
    // All four bytes differ, so channels that were swapped or scaled wrongly would show.
    static constexpr uint32_t kPixel = 0xFF804020;

    explicit MaskFixture(uint32_t slope) {
        mask = uvoCreateImageBuffer(kUvoFormatGrey, 4, 1, 8, 0);
        for (int x = 0; x < 4; x++) mask->Row(0)[x] = kMask[x];
        // An enabled back colour fills the buffer when it is recomposed, which would overwrite the
        // pixels that Redraw puts there.
        sprite.EnableBackColor(false);
        sprite.SetAlphaImage(mask, slope);
    }
    ~MaskFixture() {
        // The fixture owns the mask, but the sprite member is destroyed only after this body has
        // run. The sprite has to let go of the mask before it is deleted, or it would be left with
        // a dangling pointer.
        sprite.SetAlphaImage(nullptr, 256);
        uvoDeleteImage(mask);
    }
    // The own buffer after recomposing it from kPixel at the degree.
    std::vector<uint32_t> Redraw(uint32_t degree) {
        // The mask is applied to the own buffer in place, so each call writes fresh pixels before
        // recomposing; otherwise the zeros left by degree 256 would carry over into the next call.
        // Needs an own buffer, which a slope of 300 doesn't give.
        sprite.SetBlendDegree(degree);
        UvoImageBuffer* own = sprite.GetOwnBuffer();
        for (int x = 0; x < 4; x++) uvoSetPixel(own, x, 0, kPixel);
        sprite.RedrawRect({0, 0, 3, 0});
        std::vector<uint32_t> out;
        for (int x = 0; x < 4; x++) out.push_back(uvoGetPixel(own, x, 0));
        return out;
    }
    UvoImageBuffer* mask;
    ZvmSprite sprite;
};

TEST_F(ZvmSpriteTest, TheMaskFadesTheLowestMaskValuesFirst) {
    const uint32_t p = MaskFixture::kPixel;
    // Slope 16: m = clamp(mask * 16 + 256 - degree * 17, 0, 255); at 128 the
    // middle pixels get m = 80 and 160.
    auto scaled = [](uint32_t c, uint32_t m) {
        uint32_t v = 0;
        // Scales each byte by m / 256 with rounding: for m = 80 the byte 0x80 gives (128 * 80 +
        // 128) >> 8 = 40.
        for (int k = 0; k < 4; k++) v |= ((((c >> (8 * k)) & 0xFF) * m + 128) >> 8) << (8 * k);
        return v;
    };
    struct Variant {
        const char* name;
        uint32_t disabled;
    };
    const Variant variants[] = {
        {"all", 0},
        {"no SSE", kZykProcessorSSE | kZykProcessorSSE2 | kZykProcessorSSE3},
        {"plain", kZykProcessorMMX | kZykProcessorSSE | kZykProcessorSSE2 | kZykProcessorSSE3}};
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.name);
        // Back to the full set before each variant; otherwise the types switched off by the
        // previous one would stay off.
        zykEnableProcessorType(0);  // what the processor has
        zykDisableProcessorType(v.disabled);
        MaskFixture f(16);
        ASSERT_NE(f.sprite.GetOwnBuffer(), nullptr);
        EXPECT_EQ(f.sprite.GetOwnBuffer()->format, ZvmSprite::kOwnBufferFormat);
        // At degree 0 even mask value 0 gets m = 256, clamped to 255, so every pixel is kept.
        EXPECT_EQ(f.Redraw(0), (std::vector<uint32_t>{p, p, p, p}));
        std::vector<uint32_t> half = f.Redraw(128);
        // Mask 0 gives 256 - 2176, which is below zero and clamps to 0.
        EXPECT_EQ(half[0], 0u);
        // Mask 255 gives 4080 + 256 - 2176 = 2160, clamped to 255, and that must leave the pixel
        // exactly as it was. The scaled formula would turn 0xFF into 254, so this pixel is
        // compared with p itself.
        EXPECT_EQ(half[3], p);
        const uint32_t expected[2] = {scaled(p, 80), scaled(p, 160)};
        for (int i = 0; i < 2; i++) {
            for (int k = 0; k < 4; k++) {
                // One step of difference is allowed per byte, since the variants may round
                // differently.
                EXPECT_NEAR(int(half[1 + i] >> (8 * k) & 0xFF), int(expected[i] >> (8 * k) & 0xFF), 1)
                    << "pixel " << 1 + i << " byte " << k;
            }
        }
        // The brightest mask value gives 4080 + 256 - 256 * 17 = -16, so nothing is left at 256.
        EXPECT_EQ(f.Redraw(256), (std::vector<uint32_t>{0, 0, 0, 0}));
        // A degree far past 256 hides everything as 256 does.
        EXPECT_EQ(f.Redraw(0x80000000u), (std::vector<uint32_t>{0, 0, 0, 0}));
        // In 32 bits this degree times 17 wraps to -17. Mask value 0 would then get m = 273,
        // clamped to 255, and the picture would reappear, so the degree has to be limited before
        // the multiplication.
        EXPECT_EQ(f.Redraw(0xFFFFFFFFu), (std::vector<uint32_t>{0, 0, 0, 0}));
    }
    // The setting outlives the test, so later tests must find the full set again.
    zykEnableProcessorType(0);  // what the processor has
}

TEST_F(ZvmSpriteTest, SlopesOutsideTheActiveRange) {
    {
        // 256 makes the RGBA buffer but applies no mask, and the degree is
        // the transparency.
        MaskFixture f(256);
        ASSERT_NE(f.sprite.GetOwnBuffer(), nullptr);
        EXPECT_EQ(f.sprite.GetOwnBuffer()->width, 4);
        const uint32_t p = MaskFixture::kPixel;
        EXPECT_EQ(f.Redraw(200), (std::vector<uint32_t>{p, p, p, p}));
        EXPECT_EQ(f.sprite.GetTransparency(), 200u);
        EXPECT_EQ(f.sprite.GetBlendDegree(), 200u);
    }
    {
        // Past 256 no own buffer is made at all, so Redraw must not be called on this fixture.
        MaskFixture f(300);
        EXPECT_EQ(f.sprite.GetOwnBuffer(), nullptr);
    }
    {
        // An active mask keeps the transparency out of it.
        MaskFixture f(128);
        f.sprite.SetBlendDegree(100);
        EXPECT_EQ(f.sprite.GetBlendDegree(), 100u);
        EXPECT_EQ(f.sprite.GetTransparency(), 0u);
        ESpriteRect r{};
        // Masked pixels can be partly see-through, so the sprite may not claim an area that hides
        // what lies behind it.
        EXPECT_FALSE(f.sprite.GetOpaqueRectangle(&r));
        EXPECT_FALSE(f.sprite.IsDynamicMode());
    }
}

TEST_F(ZvmSpriteTest, DestructionDestroysNativeChildrenAndDetachesScriptOnes) {
    int gone = 0;
    auto* page = new ZvmSprite;
    ZvmSprite script;
    ESpriteServer parent;
    // The page is deleted below while it is still in this tree, so its destructor also has to take
    // it out of its parent, or the parent would keep a dangling pointer.
    parent.AddSprite(0, page);
    page->AddSprite(0, new Widget(&gone));
    page->AddSprite(1, &script);
    page->AddSprite(2, new Widget(&gone));
    delete page;
    // Both widgets go with the page. The script sprite between them is a local variable, so it is
    // only detached; deleting it would free memory that never came from new.
    EXPECT_EQ(gone, 2);
    EXPECT_EQ(script.GetParent(), nullptr);
    EXPECT_EQ(parent.GetSpriteCount(), 0u);
}

TEST_F(ZvmSpriteTest, TheTabStopBitFollowsAddSpriteAndRelease) {
    int gone = 0;
    ZvmSprite page;
    ZvmSprite script;
    page.AddSprite(0, &script);
    page.AddSprite(1, new Widget(&gone));
    EXPECT_EQ(page.GetFlags() & ESpriteInterface::kTabStop, 0u);
    // The page takes the bit from its children: two without it leave it clear, and the first child
    // that has it sets it.
    page.AddSprite(2, new Widget(&gone, ESpriteInterface::kTabStop));
    EXPECT_NE(page.GetFlags() & ESpriteInterface::kTabStop, 0u);
    page.SetPageID(u"PAGE");
    page.GetControlStates().SetIntegerElement(u"A\\B", 1);

    // Release destroys the two widgets but keeps the script sprite as a child. It also works out
    // the tab stop bit again from what remains, and empties the page ID and the control states,
    // while kTimerTicks stays set.
    page.Release();
    EXPECT_EQ(gone, 2);
    EXPECT_EQ(page.GetSpriteCount(), 1u);
    EXPECT_EQ(page.GetSprite(0), static_cast<ESprite*>(&script));
    EXPECT_EQ(page.GetFlags() & ESpriteInterface::kTabStop, 0u);
    EXPECT_NE(page.GetFlags() & ESpriteInterface::kTimerTicks, 0u);
    EXPECT_TRUE(page.GetPageID().IsEmpty());
    EXPECT_EQ(page.GetControlStates().GetLength(), 0u);
    page.DetachSprite(&script);
}

TEST_F(ZvmSpriteTest, ADrawingThatThrowsCostsTheImageAndTheFrameGoesOn) {
    plat::testing::DebugCapture debug;
    ESpriteServer root;
    root.Create(kUvoFormatRGB, 8, 8, 32, 0);
    root.SetBackColor(0x00123456, true);
    auto* page = new ZvmSprite;
    page->Create(kUvoFormatRGB, 4, 4, 32, 0);
    page->SetVisible(true);
    page->AddSprite(0, new ThrowingSprite);
    root.AddSprite(0, page);
    // The exception must not leave this call: the page catches it, gives up its own buffer and
    // writes a debug message, and the root goes on with its frame.
    root.UpdateBuffer();

    EXPECT_EQ(page->GetOwnBuffer(), nullptr);
    char address[24];
    // The message contains the address of the ZvmObject part, in upper-case hex without a prefix.
    // With several base classes that address can differ from the page pointer, hence the cast.
    std::snprintf(address, sizeof address, "%llX",
                  static_cast<unsigned long long>(
                      reinterpret_cast<uintptr_t>(static_cast<ZvmObject*>(page))));
    EXPECT_EQ(debug.All(),
              plat::testing::Sjis("ZvmSprite::Draw 関数で例外エラーが発生しました。(") +
                  address + ")\n");
    // This corner lies outside the 4 x 4 page, so its colour shows that the root's own frame was
    // still composed.
    EXPECT_EQ(uvoGetPixel(root.record, 7, 7) & 0xFFFFFF, 0x123456u);
    EXPECT_EQ(root.GetDirtyState(), ESpriteServer::kClean);
    root.DeleteAllSprite();
}

TEST_F(ZvmSpriteTest, SoundsPassUpWithoutASharedMixer) {
    // The expected results hold only without a shared mixer, so the test stops here if one exists.
    ASSERT_EQ(zvmGetSharedMixer(), nullptr);
    SoundSink parent;
    ZvmSprite page;
    parent.AddSprite(0, &page);
    EXPECT_EQ(page.PlaySound(u"ID_CLICK", 3), 7);
    EXPECT_EQ(parent.ids, (std::vector<std::u16string>{u"ID_CLICK"}));
    parent.DetachSprite(&page);
    // With neither a mixer nor a parent, nobody can take the sound, and the call returns 1.
    EXPECT_EQ(page.PlaySound(u"ID_CLICK", 3), 1);
}

TEST_F(ZvmSpriteTest, IdentityAnswersAlikeThroughEveryPart) {
    ZvmSprite sprite;
    ZvmObject* object = &sprite;
    ZvmResource* resource = &sprite;
    EZykThread* thread = &sprite;
    ESprite* node = &sprite;
    UvoImage* holder = &sprite;
    // Every route to an AxoObject must give the same answers, whichever base pointer the caller
    // happens to hold.
    AxoObject* parts[] = {object, thread, node, holder};
    for (AxoObject* part : parts) {
        EXPECT_STREQ(part->GetClassName(), "ZvmSprite");
        for (const char* name : {"ZvmSprite", "ZvmResource", "ZvmObject", "EZykThread",
                                 "EAnimationSprite", "ESpriteInterface", "ESpriteServer",
                                 "UvoImage"})
            EXPECT_TRUE(part->IsKindOf(name)) << name;
        EXPECT_FALSE(part->IsKindOf("ZvmToneFilter"));
        EXPECT_EQ(part->DynamicCast("ZvmSprite"), static_cast<void*>(&sprite));
        // The casts return void*, so each result is compared with a base pointer the compiler has
        // already adjusted; the parts of one sprite can lie at different addresses.
        EXPECT_EQ(part->DynamicCast("ZvmResource"), static_cast<void*>(resource));
        EXPECT_EQ(part->DynamicCast("ESprite"), static_cast<void*>(node));
        EXPECT_EQ(part->DynamicCast("UvoImage"), static_cast<void*>(holder));
    }
    EXPECT_EQ(CheckedCast<ZvmSprite>(node), &sprite);
    // Deleting through the sprite part runs the whole destructor.
    int gone = 0;
    ESprite* other = new ZvmSprite;
    static_cast<ZvmSprite*>(other)->AddSprite(0, new Widget(&gone));
    delete other;
    EXPECT_EQ(gone, 1);
}

TEST_F(ZvmSpriteTest, MemberIndicesFollowTheResourcesAndTheFactoryMakesSprites) {
    ZvmSprite sprite;
    ZvmContext context;
    struct Case {
        const char16_t* name;
        int32_t index;
    };
    for (const Case& c : {Case{u"LoadImage", 0}, Case{u"GetPixel", 22}, Case{u"GetInfo", 23},
                          Case{u"AttachToneFilter", 102}}) {
        // Starts at -1 so that a lookup that leaves it untouched can't pass for LoadImage, whose
        // index is 0.
        int32_t index = -1;
        EXPECT_EQ(sprite.GetMemberFunctionIndex(&context, &index, c.name), 0) << c.index;
        EXPECT_EQ(index, c.index);
    }
    // One past AttachToneFilter, the last index, 102.
    EXPECT_EQ(ZvmSprite::MemberRange(), 103);
    int32_t index = 0;
    // An unknown name is reported through the return value, as a message instead of 0.
    EXPECT_TRUE(zvm_test::IsMessage(
        sprite.GetMemberFunctionIndex(&context, &index, u"Nothing"),
        u8"Sprite の定義されていないメンバ関数を呼び出そうとしています。"));
    std::unique_ptr<ZvmObject> made(context.CreateObjectByName(0, u"Sprite", nullptr));
    ASSERT_TRUE(made);
    EXPECT_STREQ(made->GetClassName(), "ZvmSprite");
    EXPECT_EQ(std::u16string(made->GetTypeName()), u"Sprite");
}

TEST_F(ZvmSpriteTest, LoadAndReleaseHoldTheFirstWindowsLock) {
    // With no window registered there is nothing to lock: the tree lock reports 4 and the window
    // lock false. This also needs earlier tests to have removed their windows.
    EXPECT_EQ(zvmLockSpriteTree(kZvmInfinite), 4);
    EXPECT_FALSE(zvmLockScriptWindow());
    CountingWindow window;
    zvmAddScriptWindow(&window);
    bind_test::MemoryContext context;
    {
        // The inner block destroys the sprite while the window is still registered, so any lock
        // its destructor takes is counted by the last check of held.
        ZvmSprite sprite;
        // The load fails, and the lock must be released on that path too.
        EXPECT_EQ(sprite.LoadImage(u"missing.bmp", &context), 1);
        EXPECT_EQ(window.held, 0);
        EXPECT_FALSE(window.timeouts.empty());
        for (uint32_t t : window.timeouts) EXPECT_EQ(t, kZvmInfinite);
        EXPECT_TRUE(zvmLockScriptWindow());
        EXPECT_EQ(window.members, 1);
        zvmUnlockScriptWindow();
    }
    // The registry was given the address of a local variable, so the window has to be removed
    // before it goes out of scope.
    zvmRemoveScriptWindow(&window);
    EXPECT_EQ(window.held, 0);
    EXPECT_EQ(zvmGetFirstScriptWindow(), nullptr);
}

TEST_F(ZvmSpriteTest, ALoadedImageIsShownAndAFailedLoadLeavesNone) {
    bind_test::MemoryContext context;
    {
        UvoMediaLoader image;
        image.Create(kUvoFormatRGB, 5, 3, 32, 0);
        EMemoryFile file;
        file.Create(256);
        image.SaveBMP(&file);
        // The context serves files from this map, so the bitmap is built and saved in memory,
        // without touching the disk.
        context.files[u"face.bmp"] = bind_test::ReadAll(&file);
    }
    int gone = 0;
    ZvmSprite sprite;
    sprite.AddSprite(0, new Widget(&gone));
    ASSERT_EQ(sprite.LoadImage(u"face.bmp", &context), 0);
    EXPECT_EQ(gone, 1);  // the Resource's load released the page first
    EXPECT_EQ(sprite.GetContentKind(), ZvmResource::kImage);
    ASSERT_NE(sprite.GetAnimation(), nullptr);
    EXPECT_EQ(static_cast<AxoObject*>(sprite.GetAnimation()), sprite.GetContent());
    // A still image also gets an animation object, but its frame index stays at -1.
    EXPECT_EQ(sprite.GetFrameIndex(), -1);
    ASSERT_NE(sprite.GetOwnBuffer(), nullptr);
    EXPECT_EQ(sprite.GetOwnBuffer()->width, 5);

    // A failed load does not fall back to the picture shown before: the animation, own buffer and
    // content are all gone afterwards.
    EXPECT_EQ(sprite.LoadImage(u"gone.bmp", &context), 1);
    EXPECT_EQ(sprite.GetAnimation(), nullptr);
    EXPECT_EQ(sprite.GetOwnBuffer(), nullptr);
    EXPECT_EQ(sprite.GetContent(), nullptr);
}

TEST_F(ZvmSpriteTest, TheToneFilterRecoloursTheRecomposedArea) {
    ZvmToneFilter filter;
    filter.SetGeneralTone(-256, 0, 0, 0, 0, 0, 0, 0, 0);  // red to 0
    ZvmSprite sprite;
    sprite.Create(kUvoFormatRGB, 2, 2, 32, 0);
    sprite.SetBackColor(0x00FF8040, true);
    sprite.AttachToneFilter(&filter);
    EXPECT_EQ(sprite.GetToneFilterReference().GetTarget(), &filter);
    // Recomposing fills the buffer with 0xFF8040, then the filter takes red from 0xFF to 0 and
    // leaves green and blue alone, giving 0x008040.
    sprite.UpdateBuffer();
    EXPECT_EQ(uvoGetPixel(sprite.GetOwnBuffer(), 1, 1) & 0xFFFFFF, 0x008040u);
    sprite.AttachToneFilter(nullptr);
}

// Three solid sprites on a black frame, faded in and out by activations.
TEST_F(ZvmSpriteTest, AThreeSpriteTreeFadesInAndOutOnTheVirtualClock) {
    ESpriteServer root;
    root.Create(kUvoFormatRGB, 12, 4, 32, 0);
    root.SetBackColor(0, true);
    const uint32_t colours[3] = {0xFF0000, 0x00FF00, 0x0000FF};
    ZvmSprite sprites[3];
    for (int i = 0; i < 3; i++) {
        sprites[i].Create(kUvoFormatRGB, 4, 4, 32, 0);
        sprites[i].SetBackColor(colours[i], true);
        sprites[i].SetVisible(true);
        sprites[i].UpdateRect(nullptr);
        sprites[i].MovePosition(4 * i, 0);
        // Degree 256 is fully transparent, so the first frame is black although the sprites are
        // marked visible.
        sprites[i].SetBlendDegree(256);
        root.AddSprite(i, &sprites[i]);
    }
    auto frame = [&] {
        root.UpdateBuffer();
        std::vector<uint32_t> px;
        // Reads x = 1, 5 and 9, one point inside each of the 4-pixel-wide sprites.
        for (int i = 0; i < 3; i++) px.push_back(uvoGetPixel(root.record, 4 * i + 1, 1) & 0xFFFFFF);
        return px;
    };
    EXPECT_EQ(frame(), (std::vector<uint32_t>{0, 0, 0}));

    const int32_t duration = 300;
    for (ZvmSprite& s : sprites) {
        // The envelope runs from the present degree to the given one, here from 256 down to 0,
        // which fades the sprite in.
        s.SetBlendingEnvelope(0u);
        s.BeginActivation(&duration, 1, nullptr, 0);
    }
    // Only the root is given the time; it passes it down to the sprites. 150 of 300 is half way,
    // so the degree is 128.
    root.ProcessTime(150);
    EXPECT_EQ(sprites[0].GetBlendDegree(), 128u);
    std::vector<uint32_t> half = frame();
    for (int i = 0; i < 3; i++) {
        // Picks the sprite's own channel: a shift of 16 for red, 8 for green and 0 for blue. Half
        // of 0xFF is about 0x7F, and the bounds leave room for rounding.
        uint32_t lit = half[i] >> (8 * (2 - i)) & 0xFF;
        EXPECT_GE(lit, 0x70u) << i;
        EXPECT_LE(lit, 0x90u) << i;
        EXPECT_EQ(half[i] & ~colours[i], 0u) << i;
    }
    root.ProcessTime(150);
    EXPECT_FALSE(sprites[1].IsActivation());
    EXPECT_EQ(frame(), (std::vector<uint32_t>{0xFF0000, 0x00FF00, 0x0000FF}));

    for (ZvmSprite& s : sprites) {
        s.SetBlendingEnvelope(256u);
        s.BeginActivation(&duration, 1, nullptr, 0);
    }
    // 299 + 1 meets the duration exactly: the activation must still run one unit before its end
    // and stop on it.
    root.ProcessTime(299);
    EXPECT_TRUE(sprites[2].IsActivation());
    root.ProcessTime(1);
    EXPECT_FALSE(sprites[2].IsActivation());
    EXPECT_EQ(sprites[2].GetBlendDegree(), 256u);
    EXPECT_EQ(frame(), (std::vector<uint32_t>{0, 0, 0}));
    for (ZvmSprite& s : sprites) root.DetachSprite(&s);
}

TEST_F(ZvmSpriteTest, TheSpritesTimeStepDrivesItsActivation) {
    struct Case {
        const char* name;
        uint32_t mode;
        std::vector<int32_t> durations;
        std::vector<uint32_t> steps;
        // Runs parallel to steps. The loop wraps at its length, so 90 + 30 = 120 is read as 20. In
        // the two-segment case time adds up over both parts: 100 + 299 = 399 still runs, and one
        // more reaches 400 and ends it.
        std::vector<int32_t> elapsed;  // after each step; -1: no longer running
        uint32_t finalDegree;
    };
    const Case cases[] = {
        {"fade out", 0, {300}, {150, 150}, {150, -1}, 256},
        {"loop", 1, {100}, {30, 30, 30, 30}, {30, 60, 90, 20}, 0},
        {"two segments", 0, {100, 300}, {100, 299, 1}, {100, 399, -1}, 256},
        {"zero length", 0, {0}, {}, {}, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZvmSprite sprite;
        sprite.SetBlendingEnvelope(256u);
        // A zero-length activation is already over when this returns, which is why that case has
        // no steps.
        sprite.BeginActivation(c.durations.data(), static_cast<int32_t>(c.durations.size()),
                               nullptr, c.mode);
        for (size_t i = 0; i < c.steps.size(); i++) {
            sprite.ProcessTime(c.steps[i]);
            if (c.elapsed[i] < 0) {
                EXPECT_FALSE(sprite.IsActivation()) << "step " << i;
            } else {
                EXPECT_EQ(sprite.GetActivation().GetElapsedTime(), c.elapsed[i]) << "step " << i;
            }
            // Only the fade-out case meets all of this: after 150 of 300 the degree is half way
            // from 0 to 256.
            if (c.mode == 0 && i == 0 && c.durations.size() == 1 && c.elapsed[0] > 0) {
                EXPECT_EQ(sprite.GetBlendDegree(), 128u);
            }
        }
        // The loop never ends, so its finalDegree is not compared.
        if (c.mode == 0) {
            EXPECT_FALSE(sprite.IsActivation());
            EXPECT_EQ(sprite.GetBlendDegree(), c.finalDegree);
        }
    }
}

TEST_F(ZvmSpriteTest, ActivationsJumpToTheirEndWhileTheirFlagIsClear) {
    ZvmSprite sprite;
    const int32_t duration = 300;
    sprite.SetBlendingEnvelope(256u);
    sprite.BeginActivation(&duration, 1, nullptr, 0);
    // Returns the word from before the change, which is put back right after the one step that
    // needs the flag clear.
    uint32_t before = DisableSpriteFeatures(0x2);
    // 10 of 300 would normally be a small step; with the flag clear the activation goes straight
    // to its final degree.
    sprite.ProcessTime(10);
    SetSpriteFeatures(before);
    EXPECT_FALSE(sprite.IsActivation());
    EXPECT_EQ(sprite.GetBlendDegree(), 256u);
    EXPECT_EQ(zvmGetAnimationFlags(), kSpriteFeaturesInitial);
}

}  // namespace
