/*
 * Checks that a composed red-cyan picture arrives in a headless window, by reading back the last
 * stored frame. Both tests follow the same path through the C-style interface: attach a window,
 * set the buffer size, draw two eyes, then show. The first uses a presenter that was never
 * initialised, the second an initialised one whose release and return change whether the view has
 * an off-screen surface.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "graphics/stereo/EAnaglyphView.h"
#include "graphics/stereo/tests/StereoTestSupport.h"
#include "platform/HeadlessBackend.h"

namespace {

// Reads one 32-bit pixel of the window's last frame and drops its top byte. The failure value has
// a non-zero top byte, so it can't equal a masked colour.
uint32_t Shown(plat::HeadlessBackend* headless, plat::WindowHandle w, int32_t x, int32_t y) {
    plat::HeadlessBackend::StoredFrame f;
    if (!headless->GetLastWindowPixels(w, &f)) return 0xDEADBEEF;
    uint32_t v;
    std::memcpy(&v, f.pixels.data() + (static_cast<size_t>(y) * f.width + x) * 4, 4);
    return v & 0xFFFFFF;
}

}  // namespace

// The composed picture reaches the window at buffer size, then stretched
// into the view rectangle through the presenter.
TEST(EAnaglyphViewShowTest, ShowsTheComposedPictureInTheWindow) {
    plat::HeadlessBackend* headless = plat::ActiveHeadlessBackend();
    ASSERT_NE(headless, nullptr);
    plat::WindowHandle w = stereo_test::MakeTestWindow("EAnaglyphViewShowTest", 0, 0, 8, 4);
    ASSERT_NE(w, nullptr);
    UvoDrawImage presenter;
    EAnaglyphView view(&presenter, 0);
    I3DImageView* i = view.GetInterface();
    ASSERT_EQ(i->Attach(i, w), 0);
    i->SetBufferSize(i, 0, 0, 2, 2, 2);
    std::vector<uint32_t> first(4, 0x203040), second(4, 0x0A141E);
    E3DViewBuffer a = stereo_test::DescribePixels(first.data(), 2, 2, 8);
    E3DViewBuffer b = stereo_test::DescribePixels(second.data(), 2, 2, 8);
    const E3DViewBuffer* eyes[2] = {&a, &b};
    ASSERT_EQ(i->BeginDraw(i), 0);
    ASSERT_EQ(i->DrawBuffer(i, 3, 0, 0, eyes, 2), 0);
    ASSERT_EQ(i->PrepareView(i), 0);
    ASSERT_EQ(i->ShowView(i, 0), 0);
    ASSERT_EQ(i->EndDraw(i), 0);
    // Red is built from the second eye: 0x1E and 0x14 average to 0x19, and that with 0x0A gives
    // 0x11. Green 0x30 and blue 0x40 are the first eye's.
    EXPECT_EQ(Shown(headless, w, 1, 1), 0x113040u);
    // The picture is 2 pixels wide and unstretched here, so column 2 lies just outside it.
    EXPECT_EQ(Shown(headless, w, 2, 0), 0u);

    // The rectangle is x, y, width, height, so the 2 by 2 picture now fills columns 4 to 7, and
    // (7, 3) is its last pixel.
    i->SetViewRect(i, 4, 0, 4, 4);
    ASSERT_EQ(i->ShowView(i, 0), 0);
    EXPECT_EQ(Shown(headless, w, 4, 0), 0x113040u);
    EXPECT_EQ(Shown(headless, w, 7, 3), 0x113040u);
    ASSERT_EQ(i->Detach(i), 0);
    // The window still exists at this point; it is the detached view that has nowhere to show.
    EXPECT_EQ(i->ShowView(i, 0), kViewNotReady);
    plat::DestroyWindow(w);
}

// With display objects the stretched picture goes through the view's
// off-screen surface, which the presenter's release takes away until the
// next buffer size; meanwhile the window's context serves.
TEST(EAnaglyphViewShowTest, StretchedOutputGoesThroughTheSurfaceWhileItLasts) {
    plat::HeadlessBackend* headless = plat::ActiveHeadlessBackend();
    ASSERT_NE(headless, nullptr);
    plat::WindowHandle w = stereo_test::MakeTestWindow("EAnaglyphViewSurfaceTest", 0, 0, 8, 4);
    ASSERT_NE(w, nullptr);
    UvoDrawImage presenter;
    ASSERT_EQ(presenter.Initialize(nullptr), 0);
    {
        // The inner scope ends the view before the presenter, so the listener count can be checked
        // after the view has gone.
        EAnaglyphView view(&presenter, 0);
        I3DImageView* i = view.GetInterface();
        ASSERT_EQ(i->Attach(i, w), 0);
        i->SetBufferSize(i, 0, 0, 2, 2, 2);
        ASSERT_NE(view.GetSurface(), nullptr);
        std::vector<uint32_t> first(4, 0x203040), second(4, 0x0A141E);
        E3DViewBuffer a = stereo_test::DescribePixels(first.data(), 2, 2, 8);
        E3DViewBuffer b = stereo_test::DescribePixels(second.data(), 2, 2, 8);
        const E3DViewBuffer* eyes[2] = {&a, &b};
        ASSERT_EQ(i->DrawBuffer(i, 1, 0, 0, eyes, 2), 0);  // composed at once
        i->SetViewRect(i, 4, 0, 4, 4);
        ASSERT_EQ(i->ShowView(i, 0), 0);
        EXPECT_EQ(view.GetSurface()->PixelAt(1, 1) & 0xFFFFFF, 0x113040u);
        EXPECT_EQ(Shown(headless, w, 7, 3), 0x113040u);
        presenter.Release();
        EXPECT_EQ(view.GetSurface(), nullptr);
        // The rectangle moves to the left half so that (3, 3), which the earlier one did not
        // cover, proves that new output arrived without the surface.
        i->SetViewRect(i, 0, 0, 4, 4);
        ASSERT_EQ(i->ShowView(i, 0), 0);
        EXPECT_EQ(Shown(headless, w, 3, 3), 0x113040u);
        ASSERT_EQ(presenter.Initialize(nullptr), 0);
        EXPECT_EQ(view.GetSurface(), nullptr);  // back at the next buffer size
        i->SetBufferSize(i, 0, 0, 2, 2, 2);
        EXPECT_NE(view.GetSurface(), nullptr);
    }
    EXPECT_EQ(presenter.GetListenerCount(), 0u);
    plat::DestroyWindow(w);
}
