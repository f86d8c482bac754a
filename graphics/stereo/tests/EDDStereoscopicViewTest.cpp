/*
 * Exercises the view that keeps each eye in its own display surface, both in a window and in full
 * screen. In a window, drawing fills the eye surfaces and ShowView stretches the first eye into
 * the view rectangle. In full screen without stereo flipping, drawing goes into the presenter's
 * back buffer and waits for ShowView to flip it. The fixture resets the shared display state
 * around each test and checks that no surface is left alive.
 */
#include "graphics/stereo/EDDStereoscopicView.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "graphics/stereo/tests/StereoTestSupport.h"
#include "platform/Display.h"
#include "platform/DisplaySurface.h"
#include "platform/HeadlessBackend.h"

namespace {

class EDDStereoscopicViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The surfaces and the display mode are shared by the whole process, so each test starts
        // by clearing what an earlier one may have left.
        plat::ResetDisplaySurfaces();
        plat::ResetHeadlessDisplay();
        window = stereo_test::MakeTestWindow("EDDStereoscopicViewTest", 0, 0, 8, 4);
        ASSERT_NE(window, nullptr);
        a = stereo_test::DescribePixels(first.data(), 2, 2, 8);
        b = stereo_test::DescribePixels(second.data(), 2, 2, 8);
    }
    void TearDown() override {
        plat::DestroyWindow(window);
        // The views and presenters are locals of the test bodies and are already destroyed here,
        // so a live surface means that someone kept a reference.
        EXPECT_EQ(plat::LiveSurfaceCount(), 0u);
        plat::ScriptScanLinesForTesting({});
        plat::ResetHeadlessDisplay();
    }
    uint32_t Shown(int32_t x, int32_t y) { return stereo_test::ShownPixel(window, x, y); }
    plat::WindowHandle window = nullptr;
    std::vector<uint32_t> first = std::vector<uint32_t>(4, 0x203040);
    std::vector<uint32_t> second = std::vector<uint32_t>(4, 0x0A141E);
    // Both descriptors point into the vectors above, which must therefore keep their size during a
    // test.
    E3DViewBuffer a{}, b{};
};

}  // namespace

TEST_F(EDDStereoscopicViewTest, NotReadyWithoutAPresenterOrItsDisplayObject) {
    EDDStereoscopicView lone(nullptr);
    I3DImageView* i = lone.GetInterface();
    EXPECT_EQ(i->GetBufferFlags(i), 0x25u);
    EXPECT_EQ(i->GetViewFlags(i), 0x20u);
    const E3DViewBuffer* eyes[2] = {&a, &b};
    EXPECT_EQ(i->SetBufferSize(i, 0, 0, 2, 2, 2), kViewNotReady);
    EXPECT_EQ(i->DrawBuffer(i, 3, 0, 0, eyes, 2), kViewNotReady);
    EXPECT_EQ(i->ShowView(i, 0), kViewNotReady);
    // The result 0 means that no mode change took place; a real switch, as in the full-screen
    // test, gives 1.
    EXPECT_EQ(i->EnterFullScreen(i, nullptr, 640, 480, 0, 0), 0);
    EXPECT_EQ(i->LeaveFullScreen(i), 0);
    // With a presenter that has no display object, the size call fails in the same way as with
    // none at all, and no eye surfaces are made.
    UvoDrawImage presenter;  // never initialised
    EDDStereoscopicView view(&presenter);
    EXPECT_EQ(view.SetBufferSize(0, 0, 2, 2, 2), kViewNotReady);
    EXPECT_EQ(view.DrawBuffer(3, 0, 0, eyes, 2), kViewNotReady);  // no eye surfaces
}

TEST_F(EDDStereoscopicViewTest, WindowedEyesGoThroughTheirSurfaces) {
    UvoDrawImage presenter;
    ASSERT_EQ(presenter.Initialize(nullptr), 0);
    {
        EDDStereoscopicView view(&presenter);
        I3DImageView* i = view.GetInterface();
        ASSERT_EQ(i->Attach(i, window), 0);
        ASSERT_EQ(i->SetBufferSize(i, 0, 0, 2, 2, 2), 0);
        ASSERT_TRUE(view.GetEyeSurface(0) && view.GetEyeSurface(1));
        const E3DViewBuffer* eyes[2] = {&a, &b};
        EXPECT_EQ(i->DrawBuffer(i, 3, 0, 0, eyes, 0), kViewBadArguments);
        const E3DViewBuffer* withNull[2] = {&a, nullptr};
        EXPECT_EQ(i->DrawBuffer(i, 3, 0, 0, withNull, 2), kViewBadArguments);
        ASSERT_EQ(i->DrawBuffer(i, 3, 0, 0, eyes, 2), 0);
        // Each eye is checked in its own surface, which shows that the two pictures were neither
        // mixed nor exchanged.
        EXPECT_EQ(view.GetEyeSurface(0)->PixelAt(1, 1) & 0xFFFFFF, 0x203040u);
        EXPECT_EQ(view.GetEyeSurface(1)->PixelAt(0, 0) & 0xFFFFFF, 0x0A141Eu);
        EXPECT_FALSE(view.IsFlipPending());
        // Not flipping stereo: the first eye is shown in the view rectangle.
        i->SetViewRect(i, 2, 0, 4, 4);
        plat::ScriptScanLinesForTesting({-1});
        ASSERT_EQ(i->ShowView(i, 0), 0);
        // The rectangle starts at column 2 and is 4 wide, so columns 2 and 5 are its edges and
        // column 1 stays black.
        EXPECT_EQ(Shown(2, 0), 0x203040u);
        EXPECT_EQ(Shown(5, 3), 0x203040u);
        EXPECT_EQ(Shown(1, 0), 0u);
        // A descriptor that carries a surface is blitted from it.
        plat::DdSurface* source = presenter.CreateOffscreenSurface(2, 2);
        ASSERT_NE(source, nullptr);
        plat::DdSurfaceDesc d{};
        ASSERT_EQ(source->Lock(nullptr, &d, 0), plat::kDdOk);
        // Sixteen bytes are the four 32-bit pixels of the 2 by 2 surface. The comparisons below
        // use no mask, so the top byte has to be copied too.
        std::memset(d.surface, 0x55, 16);
        source->Unlock(nullptr);
        E3DViewBuffer s{};
        s.flags = kViewBufferSurface;
        s.width = 2;
        s.height = 2;
        s.surface = source;
        const E3DViewBuffer* one[1] = {&s};
        // One descriptor is enough for both eyes, so both surfaces must end up with the source's
        // pixels.
        ASSERT_EQ(i->DrawBuffer(i, 3, 0, 0, one, 1), 0);
        EXPECT_EQ(view.GetEyeSurface(0)->PixelAt(0, 0), 0x55555555u);
        EXPECT_EQ(view.GetEyeSurface(1)->PixelAt(1, 1), 0x55555555u);
        // The test holds its own reference to the source and gives it back here; otherwise
        // TearDown would count a live surface.
        source->Release();
        // The presenter's release drops the eyes; its next primary brings them back.
        presenter.Release();
        EXPECT_EQ(view.GetEyeSurface(0), nullptr);
        ASSERT_EQ(presenter.Initialize(nullptr), 0);
        EXPECT_NE(view.GetEyeSurface(0), nullptr);
    }
    EXPECT_EQ(presenter.GetListenerCount(), 0u);
}

TEST_F(EDDStereoscopicViewTest, FullScreenWithoutStereoFlippingDrawsIntoTheBackBuffer) {
    UvoDrawImage presenter;
    ASSERT_EQ(presenter.Initialize(nullptr), 0);
    // Declared after the presenter, the view is destroyed first, while the presenter it is
    // registered with still exists.
    EDDStereoscopicView view(&presenter);
    I3DImageView* i = view.GetInterface();
    ASSERT_EQ(i->Attach(i, window), 0);
    ASSERT_EQ(i->SetBufferSize(i, 0, 0, 2, 2, 2), 0);
    ASSERT_EQ(i->EnterFullScreen(i, nullptr, 640, 480, 0, 0), 1);
    EXPECT_TRUE(presenter.IsFullScreen());
    EXPECT_FALSE(presenter.IsStereoFlipping());
    const E3DViewBuffer* eyes[2] = {&a, &b};
    ASSERT_EQ(i->DrawBuffer(i, 3, 1, 1, eyes, 2), 0);
    EXPECT_TRUE(view.IsFlipPending());
    // Drawn at (1, 1), the 2 by 2 picture ends at (2, 2). The back buffer holds the first eye's
    // colour there, since there is no stereo flipping to carry the second.
    EXPECT_EQ(presenter.GetBackBuffer7()->PixelAt(2, 2) & 0xFFFFFF, 0x203040u);
    ASSERT_EQ(i->ShowView(i, 0), 0);
    EXPECT_FALSE(view.IsFlipPending());
    EXPECT_EQ(Shown(1, 1), 0x203040u);
    EXPECT_EQ(Shown(0, 0), 0u);
    EXPECT_EQ(i->LeaveFullScreen(i), 1);
    EXPECT_FALSE(presenter.IsFullScreen());
    // Leaving again changes nothing, so the result is 0.
    EXPECT_EQ(i->LeaveFullScreen(i), 0);
    plat::DisplayMode m{};
    // The size field is set before the call, as the Win32 function of this name requires. The
    // width must be the desktop's 1920 again, not 640.
    m.size = plat::kDisplayModeRecordSize;
    ASSERT_TRUE(plat::EnumDisplaySettings(nullptr, plat::kEnumCurrentSettings, &m));
    EXPECT_EQ(m.width, 1920u);
}
