/*
 * Checks a view that lays two eye pictures side by side on one surface, with a row for a header
 * below them. The tests call it directly and through its function table, whose entries take the
 * interface pointer again as first argument. Making a surface needs an initialized presenter;
 * showing it needs an attached window and full screen. Results are read back as surface bytes or
 * as the pixels the headless display last showed.
 */
#include "graphics/stereo/ENVStereoBLTView.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "graphics/stereo/tests/StereoTestSupport.h"
#include "platform/Display.h"
#include "platform/DisplaySurface.h"
#include "platform/HeadlessBackend.h"

namespace {

class ENVStereoBLTViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::ResetDisplaySurfaces();
        plat::ResetHeadlessDisplay();
        window = stereo_test::MakeTestWindow("ENVStereoBLTViewTest", 0, 0, 8, 4);
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override {
        plat::DestroyWindow(window);
        // The presenter and view are locals of the test body and already gone here, so a surface
        // still counted has been leaked.
        EXPECT_EQ(plat::LiveSurfaceCount(), 0u);
        plat::ResetHeadlessDisplay();
    }
    // The surface's bytes, row by row.
    static std::vector<uint8_t> Bytes(plat::DdSurface* s) {
        plat::DdSurfaceDesc d{};
        if (s->Lock(nullptr, &d, 0) != plat::kDdOk) return {};
        const auto* p = static_cast<const uint8_t*>(d.surface);
        // Copied before Unlock, because the pointer belongs to the lock. A failed lock gives an
        // empty vector, which the callers' size checks turn into a failure.
        std::vector<uint8_t> out(p, p + d.pitch * d.height);
        s->Unlock(nullptr);
        return out;
    }
    uint32_t Shown(int32_t x, int32_t y) { return stereo_test::ShownPixel(window, x, y); }
    plat::WindowHandle window = nullptr;
};

}  // namespace

TEST_F(ENVStereoBLTViewTest, NotReadyWithoutAPresenterOrASurface) {
    ENVStereoBLTView lone(nullptr);
    I3DImageView* i = lone.GetInterface();
    EXPECT_EQ(i->GetBufferFlags(i), 1u);
    EXPECT_EQ(i->GetViewFlags(i), 0x20u);
    EXPECT_EQ(i->SetBufferSize(i, 0, 0, 3, 2, 2), kViewNotReady);
    EXPECT_EQ(lone.CreateSurfaces(3, 2), kViewNotReady);
    EXPECT_EQ(i->DrawBuffer(i, 3, 0, 0, nullptr, 2), kViewNotReady);
    EXPECT_EQ(i->ShowView(i, 0), kViewNotReady);
    EXPECT_EQ(i->EnterFullScreen(i, nullptr, 640, 480, 0, 0), 0);
    UvoDrawImage presenter;
    ENVStereoBLTView view(&presenter);
    EXPECT_EQ(view.SetBufferSize(0, 0, 3, 2, 2), kViewNotReady);  // no display object
    EXPECT_EQ(view.DrawBuffer(3, 0, 0, nullptr, 2), kViewNotReady);
}

TEST_F(ENVStereoBLTViewTest, EyesSideBySideWithTheHeaderInTheLastRow) {
    UvoDrawImage presenter;
    ASSERT_EQ(presenter.Initialize(nullptr), 0);
    ENVStereoBLTView view(&presenter);
    ASSERT_EQ(view.SetBufferSize(0, 0, 3, 2, 2), 0);
    ASSERT_EQ(view.CreateSurfaces(3, 2), 0);
    ASSERT_NE(view.GetSurface(), nullptr);
    // Two eyes of width 3 make 6 columns; 2 picture rows and the header row make 3.
    EXPECT_EQ(view.GetSurface()->GetWidth(), 6);
    EXPECT_EQ(view.GetSurface()->GetHeight(), 3);
    std::vector<uint32_t> first(6, 0x203040), second(6, 0x0A141E);
    E3DViewBuffer a = stereo_test::DescribePixels(first.data(), 3, 2, 12);
    E3DViewBuffer b = stereo_test::DescribePixels(second.data(), 3, 2, 12);
    const E3DViewBuffer* eyes[2] = {&a, &b};
    // The array holds two entries, so a count of 3 has to be refused before a third is read.
    EXPECT_EQ(view.DrawBuffer(3, 0, 0, eyes, 3), kViewBadArguments);
    ASSERT_EQ(view.DrawBuffer(3, 0, 0, eyes, 2), 0);
    plat::DdSurface* s = view.GetSurface();
    EXPECT_EQ(s->PixelAt(2, 1) & 0xFFFFFF, 0x203040u);
    EXPECT_EQ(s->PixelAt(3, 0) & 0xFFFFFF, 0x0A141Eu);
    const std::vector<uint8_t> bytes = Bytes(s);
    ASSERT_EQ(bytes.size(), 72u);
    // The header begins at byte 48, after two rows of 6 * 4 = 24 bytes. Its numbers are 32-bit,
    // low byte first: 6 equals the width of both eyes, 2 the height without this row.
    const uint8_t header[20] = {'N', 'V', '3', 'D', 6, 0, 0, 0, 2,  0, 0, 0,
                                32,  0,   0,   0,   1, 0, 0, 0};
    EXPECT_EQ(std::memcmp(bytes.data() + 48, header, 20), 0);
    EXPECT_EQ(bytes[68], 0);
    // One descriptor shows the same picture to both eyes.
    const E3DViewBuffer* one[1] = {&b};
    ASSERT_EQ(view.DrawBuffer(3, 0, 0, one, 1), 0);
    EXPECT_EQ(s->PixelAt(0, 0) & 0xFFFFFF, 0x0A141Eu);
    // The presenter's release drops the surface.
    presenter.Release();
    EXPECT_EQ(view.GetSurface(), nullptr);
}

TEST_F(ENVStereoBLTViewTest, ARowTooNarrowForTheHeaderKeepsItsPixels) {
    UvoDrawImage presenter;
    ASSERT_EQ(presenter.Initialize(nullptr), 0);
    ENVStereoBLTView view(&presenter);
    ASSERT_EQ(view.SetBufferSize(0, 0, 2, 1, 2), 0);  // a row of 16 bytes
    std::vector<uint32_t> eye(2, 0x010203);
    E3DViewBuffer a = stereo_test::DescribePixels(eye.data(), 2, 1, 8);
    const E3DViewBuffer* eyes[1] = {&a};
    ASSERT_EQ(view.DrawBuffer(3, 0, 0, eyes, 1), 0);
    const std::vector<uint8_t> bytes = Bytes(view.GetSurface());
    ASSERT_EQ(bytes.size(), 32u);
    EXPECT_EQ(bytes[0], 0x03);
    // The header takes 20 bytes and the row has 2 * 2 * 4 = 16, so none of it is written, not even
    // the part that would fit.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 16, bytes.end()), std::vector<uint8_t>(16, 0));
}

TEST_F(ENVStereoBLTViewTest, FullScreenStretchesTheSurfaceToTheBackBuffer) {
    UvoDrawImage presenter;
    ASSERT_EQ(presenter.Initialize(nullptr), 0);
    ENVStereoBLTView view(&presenter);
    I3DImageView* i = view.GetInterface();
    ASSERT_EQ(i->Attach(i, window), 0);
    ASSERT_EQ(i->SetBufferSize(i, 0, 0, 3, 2, 2), 0);
    EXPECT_EQ(i->ShowView(i, 0), kViewNotReady);  // windowed: no back buffer
    ASSERT_EQ(i->EnterFullScreen(i, nullptr, 640, 480, 0, 0), 1);
    ASSERT_NE(view.GetSurface(), nullptr);  // made again after the mode change
    std::vector<uint32_t> first(6, 0x203040), second(6, 0x0A141E);
    E3DViewBuffer a = stereo_test::DescribePixels(first.data(), 3, 2, 12);
    E3DViewBuffer b = stereo_test::DescribePixels(second.data(), 3, 2, 12);
    const E3DViewBuffer* eyes[2] = {&a, &b};
    ASSERT_EQ(i->DrawBuffer(i, 3, 0, 0, eyes, 2), 0);
    // The rectangle is as large as the surface, so pixels map one to one: (4, 1) is column 1 of
    // the second eye, and (6, 0) lies outside and stays black.
    i->SetViewRect(i, 0, 0, 6, 3);
    ASSERT_EQ(i->ShowView(i, 0), 0);
    EXPECT_EQ(Shown(0, 0), 0x203040u);
    EXPECT_EQ(Shown(4, 1), 0x0A141Eu);
    EXPECT_EQ(Shown(6, 0), 0u);
    // The answer is 1 when full screen was left and 0 when there was nothing to leave.
    EXPECT_EQ(i->LeaveFullScreen(i), 1);
    EXPECT_EQ(i->LeaveFullScreen(i), 0);
}
