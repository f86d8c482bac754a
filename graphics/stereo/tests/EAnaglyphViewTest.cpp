/*
 * Tests how two eye pictures are combined into one anaglyph image, without a window, by reading
 * the composed pixels directly. A draw either composes at once or adds to a pending rectangle that
 * PrepareView composes later, and the tests compare both routes. They also cover the interface's
 * forwarding, rejected arguments, a single buffer, clipping and an unsupported colour mode.
 */
#include "graphics/stereo/EAnaglyphView.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "graphics/stereo/tests/StereoTestSupport.h"

namespace {

// A 32-bit eye picture of one colour (0x00RRGGBB), rows top-down.
struct Eye {
    Eye(int32_t w, int32_t h, uint32_t color) : pixels(size_t(w) * h, color) {
        // The descriptor points into this object's own vector, so an Eye must outlive its use, and
        // a copied Eye would still describe the original's pixels.
        desc = stereo_test::DescribePixels(pixels.data(), w, h, 4 * w);
    }
    std::vector<uint32_t> pixels;
    E3DViewBuffer desc;
};

// The top byte is masked off because the tests compare colours alone.
uint32_t Composed(const EAnaglyphView& v, int32_t x, int32_t y) {
    return uvoGetPixel(v.GetComposedImage(), x, y) & 0xFFFFFF;
}

}  // namespace

TEST(EAnaglyphViewTest, TheInterfaceForwardsToTheView) {
    // Allocated with new because the interface's Release at the end deletes the view; an automatic
    // object would be destroyed twice.
    auto* view = new EAnaglyphView(nullptr, 0);
    I3DImageView* i = view->GetInterface();
    EXPECT_EQ(E3DImageView::FromInterface(i), view);
    EXPECT_EQ(E3DImageView::FromInterface(nullptr), nullptr);
    EXPECT_EQ(i->reserved, nullptr);
    EXPECT_EQ(i->GetBufferFlags(i), 1u);
    EXPECT_EQ(i->GetViewFlags(i), 1u);
    EXPECT_EQ(i->SetBufferSize(i, 0, 0, 4, 2, 2), 0);
    EXPECT_EQ(i->BeginDraw(i), 0);
    plat::LResult r = 0;
    EXPECT_EQ(i->OnWindowMessage(i, nullptr, 3, 0, 0, &r), 0);
    EXPECT_EQ(i->EnterFullScreen(i, nullptr, 640, 480, 32, 60), 0);
    EXPECT_EQ(i->LeaveFullScreen(i), 0);
    EXPECT_EQ(i->ShowView(i, 0), kViewNotReady);  // no window
    i->Release(i);                                  // deletes the view
}

TEST(EAnaglyphViewTest, BadCountsAndDescriptors) {
    EAnaglyphView view(nullptr, 0);
    view.SetBufferSize(0, 0, 4, 2, 2);
    Eye eye(4, 2, 0);
    // Three valid entries, so that a count of 3 is refused for the count itself and not for a bad
    // descriptor.
    const E3DViewBuffer* two[3] = {&eye.desc, &eye.desc, &eye.desc};
    EXPECT_EQ(view.DrawBuffer(3, 0, 0, two, 0), kViewBadArguments);
    EXPECT_EQ(view.DrawBuffer(3, 0, 0, two, 3), kViewBadArguments);
    E3DViewBuffer empty{};
    const E3DViewBuffer* bad[2] = {&eye.desc, &empty};
    EXPECT_EQ(view.DrawBuffer(3, 0, 0, bad, 2), kViewBadArguments);
    const E3DViewBuffer* none[2] = {&eye.desc, nullptr};
    EXPECT_EQ(view.DrawBuffer(3, 0, 0, none, 2), kViewBadArguments);
    EAnaglyphView unsized(nullptr, 0);
    // The arguments are valid here, so the result comes from the missing buffer size.
    EXPECT_EQ(unsized.DrawBuffer(3, 0, 0, two, 1), kViewNotReady);
}

TEST(EAnaglyphViewTest, OneBufferIsCopiedAsItIs) {
    EAnaglyphView view(nullptr, 0);
    view.SetBufferSize(0, 0, 4, 2, 2);
    Eye eye(2, 2, 0x123456);
    const E3DViewBuffer* one[1] = {&eye.desc};
    // Drawn at x = 1, the 2 by 2 picture covers columns 1 and 2, leaving column 0 black. Its
    // colour arrives unmixed although the view is an anaglyph one.
    ASSERT_EQ(view.DrawBuffer(3, 1, 0, one, 1), 0);
    EXPECT_EQ(Composed(view, 0, 0), 0u);
    EXPECT_EQ(Composed(view, 1, 0), 0x123456u);
    EXPECT_EQ(Composed(view, 2, 1), 0x123456u);
    EXPECT_FALSE(view.IsPending());
}

// Each mode, composed at once and through the pending rectangle alike.
TEST(EAnaglyphViewTest, ModesComposeTheEyes) {
    struct Case {
        int32_t mode;
        uint32_t first, second, expected;
    } cases[] = {
        {0, 0x203040, 0x0A141E, 0x113040},  // red: avg(avg(0x1E, 0x14), 0x0A)
        {1, 0x203040, 0x0A141E, 0x113038},
        {2, 0xFF0000, 0x000000, 0x003F3F},  // pure red over black: blue = green = 63
        {2, 0x000000, 0xFF0000, 0x3F0000},
    };
    for (const Case& c : cases) {
        // Draw mode 3 composes inside DrawBuffer, while 0 leaves the work to PrepareView.
        // PrepareView must also succeed when nothing is pending.
        for (uint32_t drawMode : {3u, 0u}) {
            EAnaglyphView view(nullptr, c.mode);
            view.SetBufferSize(0, 0, 2, 2, 2);
            Eye first(2, 2, c.first), second(2, 2, c.second);
            const E3DViewBuffer* eyes[2] = {&first.desc, &second.desc};
            ASSERT_EQ(view.DrawBuffer(drawMode, 0, 0, eyes, 2), 0);
            EXPECT_EQ(view.IsPending(), drawMode == 0u);
            ASSERT_EQ(view.PrepareView(), 0);
            EXPECT_FALSE(view.IsPending());
            for (int32_t y = 0; y < 2; ++y)
                for (int32_t x = 0; x < 2; ++x)
                    EXPECT_EQ(Composed(view, x, y), c.expected)
                        << "mode " << c.mode << " draw " << drawMode;
        }
    }
}

TEST(EAnaglyphViewTest, PendingRectanglesMergeAndClip) {
    EAnaglyphView view(nullptr, 0);
    view.SetBufferSize(0, 0, 8, 4, 2);
    // The eyes differ in size, so the first pending rectangle is their common 2 by 1 part. Placed
    // at (1, 1), it ends at x1 = 3 and y1 = 2, which are exclusive.
    Eye a(2, 2, 0x102030), b(3, 1, 0x405060);
    const E3DViewBuffer* eyes[2] = {&a.desc, &b.desc};
    ASSERT_EQ(view.DrawBuffer(0, 1, 1, eyes, 2), 0);
    UvoRect r = view.GetPendingRect();
    EXPECT_EQ(r.x0, 1);
    EXPECT_EQ(r.y0, 1);
    EXPECT_EQ(r.x1, 3);
    EXPECT_EQ(r.y1, 2);
    // This draw starts one row above the image. The pending rectangle grows to take it in, but its
    // top stops at 0 and its left edge stays at 1.
    ASSERT_EQ(view.DrawBuffer(0, 6, -1, eyes, 2), 0);  // clipped to the image
    r = view.GetPendingRect();
    EXPECT_EQ(r.x0, 1);
    EXPECT_EQ(r.y0, 0);
    EXPECT_EQ(r.x1, 7);
    EXPECT_EQ(r.y1, 2);
    ASSERT_EQ(view.PrepareView(), 0);
    EXPECT_EQ(Composed(view, 0, 0), 0u);       // outside the rectangle
    EXPECT_NE(Composed(view, 1, 1), 0u);       // both eyes composed
}

TEST(EAnaglyphViewTest, AnUnknownModeFailsToCompose) {
    // The constructor accepts the unknown mode. The error appears when composing starts: in
    // DrawBuffer for draw mode 3, but not until PrepareView for draw mode 0.
    EAnaglyphView view(nullptr, 3);
    view.SetBufferSize(0, 0, 2, 2, 2);
    Eye first(2, 2, 1), second(2, 2, 2);
    const E3DViewBuffer* eyes[2] = {&first.desc, &second.desc};
    EXPECT_EQ(view.DrawBuffer(3, 0, 0, eyes, 2), kViewFailed);
    EXPECT_EQ(view.DrawBuffer(0, 0, 0, eyes, 2), 0);
    EXPECT_EQ(view.PrepareView(), kViewFailed);
}
