/*
 * Checks a 3D render context that is called through a table of function words and embeds a 2D draw
 * context. SetDestination does the most: it binds the image, selects words for the enabled
 * processor types, and sets the projection and view. Other setters store derived state, such as
 * masks and converted lights, which CopyStateFrom hands to a second context. Further tests follow
 * the trace host's handle and the context each thread's task owns. Processor types are
 * library-wide, so tests that switch them off restore them through a scoped helper.
 */
#include "graphics/E3DRenderContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "base/ZykLibrary.h"

namespace {

using C = E3DRenderContext;

// Resets the enabled processor types before disabling, so an earlier setting does not add to this
// one, and resets them again at scope end so that later tests see the full set.
struct Setting {
    explicit Setting(uint32_t disable = 0) {
        zykEnableProcessorType(0);
        if (disable) zykDisableProcessorType(disable);
    }
    ~Setting() { zykEnableProcessorType(0); }
};

struct Image {
    UvoImageBuffer* p;
    Image(int32_t w, int32_t h) : p(uvoCreateImageBuffer(kUvoFormatRGB, w, h, 32, 0)) {}
    ~Image() { uvoDeleteImage(p); }
    // The destructor deletes the image, so a copy would delete it twice.
    Image(const Image&) = delete;
};

struct Context {
    C* c = C::Create();
    ~Context() {
        if (c) C::Release(c);
    }
    C* operator->() const { return c; }
};

// Records the handles given back, in order. It must outlive the contexts bound to it, because
// releasing a context can call it.
class FakeHost : public E3DTraceHost {
public:
    void ReleaseHandle(uintptr_t handle) override { returned.push_back(handle); }
    std::vector<uintptr_t> returned;
};

// Asks for the enabled types, not the processor's own, so the answer changes inside a Setting
// scope.
bool HasSSE() { return zykGetEnabledProcessorType() & kZykProcessorSSE; }

TEST(E3DRenderContextTest, CreationFillsTheTableAndTheDefaults) {
    Context c;
    ASSERT_NE(c.c, nullptr);
    // Aligned SSE loads and stores fault on addresses that are not multiples of 16.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(c.c) % 16, 0u);
    for (uint32_t w = 0; w < kE3DWordCount; w++) EXPECT_NE(c->words[w], nullptr) << w;
    for (E3DWord s : c->spans) EXPECT_EQ(s, nullptr);
    // The same mask SetRenderFlags gives for trace capability 0 when flag 2 is set.
    EXPECT_EQ(c->renderMask, ~0x70u);
    EXPECT_EQ(c->nearZ, 1.0f);
    EXPECT_EQ(c->farZ, 4294967296.0f);
    EXPECT_EQ(c->stackHeap, nullptr);
    EXPECT_EQ(c->draw.heap, c->heap);
    EXPECT_EQ(C::GetDrawContext(c.c), &c->draw);
    EXPECT_EQ(c->words[kE3DWordRelease], C::Word(&C::ReleaseTask));
    // The renderer's words answer 1 until it fills them.
    EXPECT_EQ(c->Operation<int32_t(C*)>(12)(c.c), 1);
    EXPECT_EQ(c->Operation<int32_t(C*)>(34)(c.c), 1);
}

TEST(E3DRenderContextTest, ProjectionDefaultsToTheDestinationAndSetOriginMovesTheUsedCentre) {
    Context c;
    Image dst(640, 480);
    // Operation casts the word to the signature named here, so that signature must be the stored
    // function's own.
    auto setDestination = c->Operation<decltype(C::SetDestination)>(kE3DWordSetDestination);
    ASSERT_EQ(setDestination(c.c, dst.p, nullptr, nullptr, nullptr), 0);
    // Without a given projection the centre is half the destination, 640 / 2 and 480 / 2, and the
    // third value is its width. These are the values before the origin is added; the projection
    // field holds them after, 320 + 10 = 330.
    const float* given = C::GetProjection(c.c);
    EXPECT_EQ(given[0], 320);
    EXPECT_EQ(given[1], 240);
    EXPECT_EQ(given[2], 640);
    const UvoPoint origin{10, 20};
    c->draw.ops.SetOrigin(&c->draw, &origin);
    EXPECT_EQ(c->projection[0], 330);
    EXPECT_EQ(c->projection[1], 260);
    EXPECT_EQ(c->projection[2], 640);
    EXPECT_EQ(given[0], 320);
    EXPECT_EQ(given[1], 240);
    // A given projection, with the origin added to the centre as used.
    const float p[3] = {1, 2, 3};
    ASSERT_EQ(C::SetDestination(c.c, dst.p, nullptr, nullptr, p), 0);
    EXPECT_EQ(C::GetProjection(c.c)[2], 3);
    EXPECT_EQ(c->projection[0], 11);
    EXPECT_EQ(c->projection[1], 22);
    // A destination the draw context refuses changes nothing else.
    Image depth(3, 3);
    // A 3 x 3 depth image does not fit the 640 x 480 destination. The null projection would have
    // put 640 in place of the 3, so the 3 shows that the call stopped before touching it.
    EXPECT_EQ(C::SetDestination(c.c, dst.p, nullptr, depth.p, nullptr), 1);
    EXPECT_EQ(C::GetProjection(c.c)[2], 3);
}

TEST(E3DRenderContextTest, TheEmbeddedDrawContextDrawsButItsReleaseAndDestinationDoNothing) {
    Context c;
    Image dst(8, 8), src(2, 2);
    uvoFillImage(dst.p, 0);
    uvoFillImage(src.p, 0x123456);
    ASSERT_EQ(C::SetDestination(c.c, dst.p, nullptr, nullptr, nullptr), 0);
    UvoDrawContext* d = C::GetDrawContext(c.c);
    Image other(4, 4);
    // Both calls answer 0 as if they had worked. The draw context is a member of the render
    // context, so it cannot be freed by itself, and its destination changes through the outer
    // SetDestination.
    EXPECT_EQ(d->ops.SetDestination(d, other.p, nullptr, nullptr), 0);
    EXPECT_EQ(d->ops.Release(d), 0);
    UvoDrawDestination where{};
    d->ops.GetDestination(d, &where);
    EXPECT_EQ(where.image, dst.p);

    UvoDrawImageParam param{};
    param.source = src.p;
    param.x = 3;
    param.y = 4;
    ASSERT_EQ(d->ops.PrepareDrawImage(d, &param), 0);
    ASSERT_EQ(d->ops.Draw(d), 0);
    // The 2 x 2 source at (3, 4) covers columns 3 and 4, so column 5 keeps the fill.
    EXPECT_EQ(uvoGetPixel(dst.p, 3, 4) & 0xFFFFFF, 0x123456u);
    EXPECT_EQ(uvoGetPixel(dst.p, 5, 4) & 0xFFFFFF, 0u);
}

TEST(E3DRenderContextTest, SetRenderFlagsMasksFollowTheTraceCapability) {
    Context c;
    const uint32_t flags = 0x2 | 0x10 | 0x20 | 0x40 | 0x400 | 0x4;
    struct Case {
        uint32_t capability, first, second;
    };
    // A missing capability bit takes one flag from both masks: 0x01 takes 0x10, 0x10 takes 0x20
    // and 0x20 takes 0x40. Capability 0x21 lacks 0x10, so the first mask is ~0x20 and the second
    // 0x74 - 0x20 = 0x54. Flags 0x2 and 0x400 do not appear in the second mask.
    const Case cases[] = {
        {0x31, ~0u, 0x74},
        {0x30, ~0x10u, 0x64},
        {0x21, ~0x20u, 0x54},
        {0x11, ~0x40u, 0x34},
        {0x01, ~0x60u, 0x14},
        {0x20, ~0x30u, 0x44},
        {0x10, ~0x50u, 0x24},
        {0x00, ~0x70u, 0x04},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.capability);
        // Set before the flags, because the masks are worked out inside SetRenderFlags and not
        // when they are used.
        c->traceCapability = k.capability;
        C::SetRenderFlags(c.c, flags);
        EXPECT_EQ(C::GetRenderFlags(c.c), flags);
        EXPECT_EQ(c->renderMask, k.first);
        EXPECT_EQ(c->stageMask, k.second);
    }
    // Without flag 2 the first mask also loses 0x400.
    c->traceCapability = 0x31;
    C::SetRenderFlags(c.c, 0x10);
    EXPECT_EQ(c->renderMask, ~0x400u);
    EXPECT_EQ(c->stageMask, 0x10u);
}

TEST(E3DRenderContextTest, Flag100NeedsSSE2) {
    Context c;
    {
        Setting s(kZykProcessorSSE2);
        C::SetRenderFlags(c.c, 0x100);
        // The flag is dropped from the stored flags themselves, so a caller reading them back sees
        // that it was not taken.
        EXPECT_EQ(C::GetRenderFlags(c.c), 0u);
    }
    Setting all;
    if (zykGetEnabledProcessorType() & kZykProcessorSSE2) {
        C::SetRenderFlags(c.c, 0x100);
        EXPECT_EQ(C::GetRenderFlags(c.c), 0x100u);
    }
}

TEST(E3DRenderContextTest, ViewMatrixScalesColumnsTheSameInBothFormsAndTransformsPoints) {
    // The 7s in the fourth column must be ignored: translation comes from its own argument and is
    // 0 when that is null.
    const float m[12] = {0, -1, 0, 7, 1, 0, 0, 7, 0, 0, 1, 7};
    const float t[3] = {10, 20, 30}, scale[3] = {2, 3, 4};
    // The first pass leaves the processor types alone, the second disables SSE and so gets the x87
    // form. The expected numbers are the same.
    for (uint32_t disable : {0u, uint32_t{kZykProcessorSSE}}) {
        Setting s(disable);
        SCOPED_TRACE(disable);
        Context c;
        Image dst(4, 4);
        ASSERT_EQ(C::SetDestination(c.c, dst.p, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(c->words[kE3DWordSetViewMatrix],
                  HasSSE() ? C::Word(&C::SetViewMatrixSSE) : C::Word(&C::SetViewMatrixX87));
        C::SetViewMatrix(c.c, m, nullptr, nullptr);
        EXPECT_EQ(c->translation[0], 0);
        EXPECT_EQ(c->translation[2], 0);
        C::SetViewMatrix(c.c, m, t, scale);
        // Each column is multiplied by its scale: -1 * 3, 1 * 2 and 1 * 4.
        EXPECT_EQ(c->view[0][1], -3);
        EXPECT_EQ(c->view[1][0], 2);
        EXPECT_EQ(c->view[2][2], 4);
        const float in[8] = {1, 1, 1, 5, 0, 0, 0, 5};
        float out[8];
        C::TransformPoints(c.c, out, in, 2);
        // The point (1, 1, 1) gives -3 + 10 = 7, 2 + 20 = 22 and 4 + 30 = 34. The input's fourth
        // value, 5, takes no part and comes out as 0; the second point is the origin and gives the
        // translation.
        EXPECT_EQ(out[0], 7);
        EXPECT_EQ(out[1], 22);
        EXPECT_EQ(out[2], 34);
        EXPECT_EQ(out[3], 0);
        EXPECT_EQ(out[4], 10);
        // A new destination resets the view.
        ASSERT_EQ(C::SetDestination(c.c, dst.p, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(c->view[0][0], 1);
        EXPECT_EQ(c->view[0][1], 0);
        EXPECT_EQ(c->translation[0], 0);
    }
}

TEST(E3DRenderContextTest, SpaceMatrixKeepsTheInverseAndTheWords) {
    Context c;
    // A diagonal matrix inverts entry by entry: 2, 4 and 8 become 0.5, 0.25 and 0.125. The 9s in
    // the fourth column must not reach the inverse.
    const float m[12] = {2, 0, 0, 9, 0, 4, 0, 9, 0, 0, 8, 9};
    const uint32_t words[6] = {1, 2, 3, 4, 5, 6};
    C::SetSpaceMatrix(c.c, m, words);
    EXPECT_EQ(c->inverseSpace[0][0], 0.5f);
    EXPECT_EQ(c->inverseSpace[1][1], 0.25f);
    EXPECT_EQ(c->inverseSpace[2][2], 0.125f);
    for (int r = 0; r < 3; r++) EXPECT_EQ(c->inverseSpace[r][3], 0);
    EXPECT_EQ(c->spaceWords[5], 6u);
    C::SetZClipRange(c.c, 2, 3);
    EXPECT_EQ(c->nearZ, 2);
    EXPECT_EQ(c->farZ, 3);
}

E3DLight Light(uint32_t type, uint8_t r, uint8_t g, uint8_t b, float intensity, float x = 0,
               float y = 0, float z = 0, uint32_t word = 0) {
    E3DLight l{};
    l.type = type;
    l.color[0] = r;
    l.color[1] = g;
    l.color[2] = b;
    l.intensity = intensity;
    l.word = word;
    l.vector[0] = x;
    l.vector[1] = y;
    l.vector[2] = z;
    return l;
}

TEST(E3DRenderContextTest, SetLightsConvertsEachRecordType) {
    Context c;
    // The two ambient records add up without a limit at 255: 200 + 100 = 300. The record of type 3
    // adds to neither count, and the conversion goes on to the depth cue after it.
    const E3DLight lights[] = {
        Light(E3DLight::kAmbient, 200, 10, 1, 0),
        Light(E3DLight::kAmbient, 100, 10, 2, 0),
        Light(E3DLight::kDirectional, 255, 128, 1, 0.5f, 3, 0, 4),
        // round(256 * 300) = 76800; 255 * 76800 >> 8 = 76500, limited.
        Light(E3DLight::kDirectional, 255, 2, 0, 300.0f, 0, -1, 0),
        // round(256 * 0.00390625 * 1.5) = round(1.5) = 2 (to even).
        Light(E3DLight::kDirectional, 128, 0, 0, 0.005859375f, 1, 1, 1),
        Light(E3DLight::kPoint, 1, 2, 3, 12.5f, 5, 6, 7),
        Light(3, 9, 9, 9, 1),
        Light(E3DLight::kDepthCue, 0x11, 0x22, 0x33, 64.0f, 0, 0, 0, 77),
    };
    ASSERT_EQ(C::SetLights(c.c, 0, std::size(lights), lights), 0);
    EXPECT_EQ(c->ambient[0], 300);
    EXPECT_EQ(c->ambient[1], 20);
    EXPECT_EQ(c->ambient[2], 3);
    ASSERT_EQ(c->directionalCount, 3u);
    const E3DDirectionalLight& d0 = c->directional[0];
    // Directions are brought to length 256: (3, 0, 4) has length 5, so 3 / 5 * 256 = 153.6 and 4 /
    // 5 * 256 = 204.8. The rounded copy holds 154 and 205.
    EXPECT_FLOAT_EQ(d0.direction[0], 153.6f);
    EXPECT_FLOAT_EQ(d0.direction[2], 204.8f);
    EXPECT_EQ(d0.rounded[0], 154);
    EXPECT_EQ(d0.rounded[2], 205);
    // Intensity 0.5 becomes the factor 128. The other channels give 128 * 128 >> 8 = 64 and 1 *
    // 128 >> 8 = 0.
    EXPECT_EQ(d0.color[0], 127);  // 255 * 128 >> 8
    EXPECT_EQ(d0.color[1], 64);
    EXPECT_EQ(d0.color[2], 0);
    const E3DDirectionalLight& d1 = c->directional[1];
    EXPECT_EQ(d1.direction[1], -256);
    EXPECT_EQ(d1.rounded[1], -256);
    // Colours stop at 32767, the largest signed 16-bit value. The second channel stays under it: 2
    // * 76800 >> 8 = 600.
    EXPECT_EQ(d1.color[0], 32767);
    EXPECT_EQ(d1.color[1], 600);
    EXPECT_EQ(c->directional[2].color[0], 1);  // 128 * 2 >> 8
    EXPECT_EQ(c->directional[2].rounded[0], 148);  // 256 / sqrt 3 = 147.8
    ASSERT_EQ(c->pointCount, 1u);
    EXPECT_EQ(c->points[0].position[2], 7);
    EXPECT_EQ(c->points[0].intensity, 12.5f);
    EXPECT_EQ(c->points[0].color[2], 3);
    EXPECT_EQ(c->depthCueFactor, 4.0f);
    EXPECT_EQ(c->depthCueWord, 77u);
    EXPECT_EQ(c->depthCueColor, 0x112233u);

    // A depth cue of intensity 0 sets none; a new call clears the rest.
    const E3DLight zero[] = {Light(E3DLight::kDepthCue, 1, 1, 1, 0.0f, 0, 0, 0, 5)};
    ASSERT_EQ(C::SetLights(c.c, 0, 1, zero), 0);
    EXPECT_EQ(c->depthCueFactor, 0.0f);
    EXPECT_EQ(c->depthCueWord, 0u);
    EXPECT_EQ(c->directionalCount, 0u);
    EXPECT_EQ(c->pointCount, 0u);
    EXPECT_EQ(c->ambient[0], 0);
}

TEST(E3DRenderContextTest, CopyStateFromADisjointClipCollapsesIt) {
    Context a, b;
    Image dst(100, 100);
    const UvoRect clip{10, 10, 20, 20};
    ASSERT_EQ(C::SetDestination(a.c, dst.p, &clip, nullptr, nullptr), 0);
    // This rectangle does not meet the source's clip of 10 to 20. The copy answers 1 and leaves an
    // empty clip at the requested corner, so x1 equals x0 and y1 equals y0.
    const UvoRect away{50, 60, 70, 80};
    EXPECT_EQ(C::CopyStateFrom(b.c, a.c, &away, 0), 1);
    EXPECT_EQ(b->draw.clip.x0, 50);
    EXPECT_EQ(b->draw.clip.y0, 60);
    EXPECT_EQ(b->draw.clip.x1, 50);
    EXPECT_EQ(b->draw.clip.y1, 60);
}

TEST(E3DRenderContextTest, CopyStateFromTakesTheStateAndDuplicatesTheLights) {
    FakeHost host;
    Image dst(100, 50);
    auto b = std::make_unique<Context>();
    {
        Context a;
        const float p[3] = {5, 6, 7};
        const UvoRect clip{10, 10, 40, 40};
        ASSERT_EQ(C::SetDestination(a.c, dst.p, &clip, nullptr, p), 0);
        const UvoPoint origin{3, 4};
        a->draw.ops.SetOrigin(&a->draw, &origin);
        // The capability has to be in place before the flags so that the masks copied below
        // reflect it.
        a->traceCapability = 0x31;
        C::SetRenderFlags(a.c, 0x16);
        C::SetZClipRange(a.c, 4, 5);
        const E3DLight lights[] = {Light(E3DLight::kDirectional, 10, 20, 30, 1, 1, 0, 0),
                                   Light(E3DLight::kPoint, 1, 2, 3, 1, 1, 2, 3),
                                   Light(E3DLight::kAmbient, 5, 6, 7, 0)};
        C::SetLights(a.c, 0, 3, lights);
        C::SetTraceHost(a.c, &host, 42);
        a->sharedScene = 99;

        // Clipped against 10 to 40 on both axes, this leaves 30 to 40 across and 10 to 20 down.
        const UvoRect part{30, 0, 99, 20};
        ASSERT_EQ(C::CopyStateFrom(b->c, a.c, &part, kE3DCopyTraceHost), 0);
        C* c = b->c;
        EXPECT_EQ(c->draw.destination, dst.p);
        EXPECT_EQ(c->draw.clip.x0, 30);
        EXPECT_EQ(c->draw.clip.y0, 10);
        EXPECT_EQ(c->draw.clip.x1, 40);
        EXPECT_EQ(c->draw.clip.y1, 20);
        EXPECT_EQ(c->draw.origin.x, 3);
        EXPECT_EQ(C::GetProjection(c)[0], 5);
        // The centre as used travels with the origin: given 6 plus origin 4 is 10, while
        // GetProjection still answers with the given values.
        EXPECT_EQ(c->projection[1], 10);
        EXPECT_EQ(C::GetRenderFlags(c), 0x16u);
        EXPECT_EQ(c->renderMask, a->renderMask);
        EXPECT_EQ(c->stageMask, a->stageMask);
        EXPECT_EQ(c->farZ, 5);
        EXPECT_EQ(c->ambient[2], 7);
        ASSERT_EQ(c->directionalCount, 1u);
        ASSERT_EQ(c->pointCount, 1u);
        // Each context needs its own light arrays, because the source is released at the end of
        // this block while the copy goes on being read.
        EXPECT_NE(c->directional, a->directional);
        EXPECT_NE(c->points, a->points);
        EXPECT_EQ(std::memcmp(c->directional, a->directional, sizeof(E3DDirectionalLight)), 0);
        EXPECT_EQ(c->traceHost, &host);
        EXPECT_EQ(c->hostParameter, 42u);
        EXPECT_EQ(c->sharedScene, 99u);
        if (HasSSE()) {
            EXPECT_EQ(c->traceCapability, 0x31u);
        }
    }
    // The copy's lights live on after the original is gone.
    EXPECT_EQ(b->c->points[0].position[2], 3);
    // Without the flag the shared scene is cleared.
    Context a2;
    ASSERT_EQ(C::SetDestination(a2.c, dst.p, nullptr, nullptr, nullptr), 0);
    // Any value but 0 will do; it must be gone after a copy made without the trace host flag.
    b->c->sharedScene = 5;
    ASSERT_EQ(C::CopyStateFrom(b->c, a2.c, nullptr, 0), 0);
    EXPECT_EQ(b->c->sharedScene, 0u);
    C::SetTraceHost(b->c, nullptr, 0);
}

TEST(E3DRenderContextTest, TraceHostGetsItsHandleBackWhenItChangesAndAtRelease) {
    FakeHost first, second;
    // Held as a plain pointer because the test releases it midway and then looks at what the host
    // got back.
    C* c = C::Create();
    ASSERT_NE(c, nullptr);
    C::SetTraceHost(c, &first, 1);
    EXPECT_NE(c->traceEvent, nullptr);
    EXPECT_EQ(c->words[30], C::Word(&C::StubCommon));
    // Planted by the test, so that there is a handle to give back when the host changes.
    c->hostHandle = 0xAB;
    c->sharedScene = 3;
    C::SetTraceHost(c, &first, 2);  // the same host: nothing given back
    EXPECT_TRUE(first.returned.empty());
    EXPECT_EQ(c->hostParameter, 2u);
    C::SetTraceHost(c, &second, 3);
    // The handle goes to the host being replaced, not to the new one, and the shared scene is
    // cleared with it.
    EXPECT_EQ(first.returned, std::vector<uintptr_t>{0xAB});
    EXPECT_EQ(c->sharedScene, 0u);
    EXPECT_NE(c->traceEvent, nullptr);  // closed and made anew for the new host
    // At release the pending handle belongs to the host set at that moment, the second one.
    c->hostHandle = 0xCD;
    C::Release(c);
    EXPECT_EQ(second.returned, std::vector<uintptr_t>{0xCD});

    // Without a host and with SSE, words 30-33 take the SSE stage forms.
    Context d;
    C::SetTraceHost(d.c, nullptr, 0);
    EXPECT_EQ(d->words[33], HasSSE() ? C::Word(&C::StubSSE) : C::Word(&C::StubCommon));
    EXPECT_EQ(d->traceEvent, nullptr);
}

TEST(E3DRenderContextTest, SetDestinationReselectsTheProcessorWords) {
    Context c;
    Image dst(4, 4);
    {
        Setting noSSE(kZykProcessorSSE);
        ASSERT_EQ(C::SetDestination(c.c, dst.p, nullptr, nullptr, nullptr), 0);
        // The words are chosen during SetDestination, so an existing context follows a processor
        // change only from its next destination on. Word 19 has no x87 form and falls back to the
        // common one.
        for (uint32_t w : {12u, 17u, 22u, 28u}) EXPECT_EQ(c->words[w], C::Word(&C::StubX87)) << w;
        EXPECT_EQ(c->words[19], C::Word(&C::StubCommon));
        EXPECT_EQ(c->words[kE3DWordTransformPoints], C::Word(&C::TransformPointsX87));
    }
    Setting all;
    if (!HasSSE()) GTEST_SKIP() << "no SSE on this processor";
    ASSERT_EQ(C::SetDestination(c.c, dst.p, nullptr, nullptr, nullptr), 0);
    for (uint32_t w : {12u, 17u, 19u, 22u, 28u}) EXPECT_EQ(c->words[w], C::Word(&C::StubSSE)) << w;
    // Word 18 keeps the common form even with SSE enabled.
    EXPECT_EQ(c->words[18], C::Word(&C::StubCommon));
    EXPECT_EQ(c->words[kE3DWordTransformPoints], C::Word(&C::TransformPointsSSE));
}

TEST(E3DRenderContextTest, EachThreadGetsItsOwnContextReleasedWithItsLastTask) {
    // The library is initialized before the first task and closed after both threads have been
    // joined.
    zykInitializeLibrary();
    FakeHost host;
    ZykTaskContext* seen[2] = {};
    for (int i = 0; i < 2; i++) {
        std::thread t([&, i] {
            // Task initialization is counted: two calls need two closes, and the first close must
            // leave the context alive and its handle unreturned.
            zykInitializeTask();
            zykInitializeTask();
            ZykTaskContext* task = zykGetTaskObject();
            ASSERT_NE(task, nullptr);
            EXPECT_EQ(zykGetTaskObject(), task);
            C* c = C::FromTask(task);
            EXPECT_EQ(c->words[kE3DWordRelease], C::Word(&C::ReleaseTask));
            C::SetTraceHost(c, &host, 0);
            // A different number in each thread, 100 and then 101, shows at the end that both
            // contexts were released, in that order.
            c->hostHandle = 100 + i;
            seen[i] = task;
            zykCloseTask();
            EXPECT_TRUE(host.returned.size() == static_cast<size_t>(i));
            zykCloseTask();  // the last task releases the context
        });
        // Joined inside the loop, so the threads never overlap and the host's vector needs no
        // lock.
        t.join();
        EXPECT_EQ(host.returned.size(), static_cast<size_t>(i + 1));
    }
    EXPECT_EQ(host.returned, (std::vector<uintptr_t>{100, 101}));
    zykCloseLibrary();
}

}  // namespace
