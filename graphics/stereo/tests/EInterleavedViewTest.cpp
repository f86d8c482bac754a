/*
 * Tests the view that weaves two eyes into alternating columns or rows. The eye pictures encode
 * eye, row and column in the pixel value, so a composed pixel tells where it came from. The tests
 * set a buffer size and then a view rectangle, draw, and compare against the expected source
 * pixel, covering swapping, scaling, very wide pictures and bad arguments. The last one moves a
 * real window, because the choice of eye follows the screen column and not the window column.
 */
#include "graphics/stereo/EInterleavedView.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "graphics/stereo/tests/StereoTestSupport.h"
#include "platform/HeadlessBackend.h"

namespace {

// An eye picture whose pixel (x, y) is eye * 0x100000 + y * 0x1000 + x.
struct Eye {
    Eye(int32_t w, int32_t h, uint32_t eye) : pixels(size_t(w) * h) {
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) pixels[size_t(y) * w + x] = Value(eye, x, y);
        // The descriptor points into this object's vector, so the Eye has to stay alive and in
        // place while it is drawn from.
        desc = stereo_test::DescribePixels(pixels.data(), w, h, 4 * w);
    }
    static uint32_t Value(uint32_t eye, int32_t x, int32_t y) {
        // Counting the eye from 1 keeps the first eye's pixels distinct from black. Eye 1 at (1,
        // 0) gives 0x200001, and eye 0 at (1, 1) gives 0x101001.
        return (eye + 1) * 0x100000 + uint32_t(y) * 0x1000 + uint32_t(x);
    }
    std::vector<uint32_t> pixels;
    E3DViewBuffer desc;
};

uint32_t At(const EInterleavedView& v, int32_t x, int32_t y) {
    return uvoGetPixel(v.GetComposedImage(), x, y) & 0xFFFFFF;
}

// Which eye a composed pixel should come from, with the picture at (0, 0).
uint32_t EyeOf(bool rows, bool swap, int32_t x, int32_t y) {
    // Odd lines belong to the second eye and a swap inverts that: for columns with swap, x = 2
    // gives 0 ^ 1 = 1, the second eye.
    return uint32_t(((rows ? y : x) & 1) ^ (swap ? 1 : 0));
}

}  // namespace

// Every composed pixel comes once from the right eye, composed at once
// (mode 3) and through the pending rectangle (mode 0) alike.
TEST(EInterleavedViewTest, ColumnsAndRowsWithAndWithoutSwap) {
    for (bool rows : {false, true})
        for (bool swap : {false, true})
            for (uint32_t mode : {3u, 0u}) {
                // A new view for each combination keeps pixels of an earlier pass from satisfying
                // a later one.
                EInterleavedView view(nullptr, rows, swap);
                // Odd sizes leave the last column and the last row without a partner, so the ends
                // of both patterns are tested. The equal view rectangle rules out scaling.
                view.SetBufferSize(0, 0, 5, 3, 2);
                view.SetViewRect(0, 0, 5, 3);
                Eye first(5, 3, 0), second(5, 3, 1);
                const E3DViewBuffer* eyes[2] = {&first.desc, &second.desc};
                ASSERT_EQ(view.DrawBuffer(mode, 0, 0, eyes, 2), 0);
                ASSERT_EQ(view.PrepareView(), 0);
                for (int32_t y = 0; y < 3; ++y)
                    for (int32_t x = 0; x < 5; ++x)
                        EXPECT_EQ(At(view, x, y), Eye::Value(EyeOf(rows, swap, x, y), x, y))
                            << rows << swap << mode << " at " << x << "," << y;
            }
}

TEST(EInterleavedViewTest, ScalesTheEyesToTheViewRectangle) {
    EInterleavedView view(nullptr, false, false);
    view.SetBufferSize(0, 0, 2, 1, 2);
    view.SetViewRect(0, 0, 4, 2);
    Eye first(2, 1, 0), second(2, 1, 1);
    const E3DViewBuffer* eyes[2] = {&first.desc, &second.desc};
    ASSERT_EQ(view.DrawBuffer(3, 0, 0, eyes, 2), 0);
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 4; ++x)
            EXPECT_EQ(At(view, x, y), Eye::Value(uint32_t(x & 1), x / 2, 0)) << x << "," << y;
}

// Wide pictures are handled in strips of two rows; the rows below the
// first strip sample the right source rows.
TEST(EInterleavedViewTest, WidePicturesGoInStrips) {
    // At this width the column number spills into the row digits of the pixel value. The largest
    // first-eye value is 0x11516F, still below the second eye's 0x200000, so the eyes remain
    // distinguishable and a wrong row still changes the value.
    constexpr int32_t kWidth = 70000;
    EInterleavedView view(nullptr, false, false);
    // Five rows are an odd number, so strips of two rows leave a last strip with a single row.
    view.SetBufferSize(0, 0, kWidth, 5, 2);
    view.SetViewRect(0, 0, kWidth, 5);
    Eye first(kWidth, 5, 0), second(kWidth, 5, 1);
    const E3DViewBuffer* eyes[2] = {&first.desc, &second.desc};
    ASSERT_EQ(view.DrawBuffer(3, 0, 0, eyes, 2), 0);
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x : {0, 1, 2, kWidth - 2, kWidth - 1}) {
            const Eye& from = (x & 1) ? second : first;
            EXPECT_EQ(At(view, x, y), from.pixels[size_t(y) * kWidth + x] & 0xFFFFFF)
                << x << "," << y;
        }
}

TEST(EInterleavedViewTest, NotReadyAndBadCounts) {
    EInterleavedView view(nullptr, false, false);
    Eye eye(2, 2, 0);
    const E3DViewBuffer* eyes[3] = {&eye.desc, &eye.desc, &eye.desc};
    // The view has no image yet, so these two results also show that the count is checked before
    // readiness.
    EXPECT_EQ(view.DrawBuffer(3, 0, 0, eyes, 0), kViewBadArguments);
    EXPECT_EQ(view.DrawBuffer(3, 0, 0, eyes, 3), kViewBadArguments);
    EXPECT_EQ(view.DrawBuffer(3, 0, 0, eyes, 1), kViewNotReady);  // no composed image yet
    EXPECT_EQ(view.ShowView(0), kViewNotReady);
    view.SetBufferSize(0, 0, 2, 2, 2);
    view.SetViewRect(0, 0, 2, 2);
    EXPECT_EQ(view.DrawBuffer(3, 0, 0, eyes, 1), 0);
    // Column 1 would belong to the second eye, but with a single buffer it comes from that buffer,
    // giving 0x101001.
    EXPECT_EQ(At(view, 1, 1), Eye::Value(0, 1, 1));
}

TEST(EInterleavedViewTest, MovingTheWindowFlipsTheParityOnOddSteps) {
    plat::WindowHandle w = stereo_test::MakeTestWindow("EInterleavedViewTest", 10, 10, 4, 2);
    ASSERT_NE(w, nullptr);
    EInterleavedView view(nullptr, false, false);
    view.Attach(w);
    view.SetBufferSize(0, 0, 4, 2, 2);
    view.SetViewRect(0, 0, 4, 2);
    EXPECT_TRUE(view.GetParity());  // screen x 10: even
    struct Step {
        int32_t x;
        bool parity;
    } steps[] = {{11, false}, {13, false}, {14, true}, {16, true}};
    for (const Step& s : steps) {
        plat::SetWindowPos(w, nullptr, s.x, 10, 0, 0, plat::kSwpNoSize | plat::kSwpNoZOrder);
        // The test hands the move message to the view itself, since that call is where the view
        // gets to update its parity.
        view.OnWindowMessage(w, plat::kWmMove, 0, 0, nullptr);
        EXPECT_EQ(view.GetParity(), s.parity) << s.x;
    }
    // The picture reaches the window; the first eye fills the even screen
    // columns.
    Eye first(4, 2, 0), second(4, 2, 1);
    const E3DViewBuffer* eyes[2] = {&first.desc, &second.desc};
    ASSERT_EQ(view.DrawBuffer(3, 0, 0, eyes, 2), 0);
    ASSERT_EQ(view.ShowView(0), 0);
    plat::HeadlessBackend::StoredFrame f;
    ASSERT_TRUE(plat::ActiveHeadlessBackend()->GetLastWindowPixels(w, &f));
    uint32_t v;
    // Four bytes in is pixel 1 of the top row. The last step left the window at x = 16.
    std::memcpy(&v, f.pixels.data() + 4, 4);
    EXPECT_EQ(v & 0xFFFFFF, Eye::Value(1, 1, 0));  // screen x 17 is odd: the second eye
    plat::DestroyWindow(w);
}
