/*
 * Checks a two-eye OpenGL view where no stereo pixel format is available, so drawing can be
 * observed only in the eye records kept in memory. SetBufferSize allocates the records, DrawBuffer
 * fills them, and the paths that need a context must answer with an error code.
 */
#include "graphics/stereo/EOpenGLQuadBufferView.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "graphics/stereo/tests/StereoTestSupport.h"

using stereo_test::DescribePixels;

TEST(EOpenGLQuadBufferViewTest, EyeRecordsAreZeroedBuffersOfTheSize) {
    EOpenGLQuadBufferView view;
    EXPECT_FALSE(EOpenGLQuadBufferView::IsStereoSupported());
    ASSERT_EQ(view.SetBufferSize(0, 0, 3, 2, 2), 0);
    for (int eye = 0; eye < 2; ++eye) {
        const UvoImageBuffer& r = view.GetEyeRecord(eye);
        EXPECT_EQ(r.headerSize, 48u);
        EXPECT_EQ(r.format, 0x4000001u);
        EXPECT_EQ(r.width, 3);
        EXPECT_EQ(r.height, 2);
        EXPECT_EQ(r.bitsPerPixel, 32u);
        EXPECT_EQ(r.stride, 12);
        EXPECT_EQ(r.imageSize, 24);
        ASSERT_NE(r.pixels, nullptr);
        for (int i = 0; i < 24; ++i) EXPECT_EQ(r.pixels[i], 0);
    }
}

TEST(EOpenGLQuadBufferViewTest, AttachFailsWithoutAStereoPixelFormat) {
    plat::WindowHandle w = stereo_test::MakeTestWindow("EOpenGLQuadBufferViewTest", 0, 0, 4, 4);
    ASSERT_NE(w, nullptr);
    EOpenGLQuadBufferView view;
    I3DImageView* i = view.GetInterface();
    // A real window without a usable format is a failure, while a null window is reported as not
    // ready. Detach must work after either, since it also follows an Attach that failed.
    EXPECT_EQ(i->Attach(i, w), kViewFailed);
    EXPECT_EQ(i->Detach(i), 0);
    EXPECT_EQ(i->Attach(i, nullptr), kViewNotReady);
    i->Detach(i);
    plat::DestroyWindow(w);
}

TEST(EOpenGLQuadBufferViewTest, BuffersGoBottomUpIntoTheEyeRecords) {
    EOpenGLQuadBufferView view;
    view.SetBufferSize(0, 0, 2, 2, 2);
    std::vector<uint32_t> first{0x11, 0x12, 0x21, 0x22}, second{0x31, 0x32, 0x41, 0x42};
    E3DViewBuffer a = DescribePixels(first.data(), 2, 2, 8), b = DescribePixels(second.data(), 2, 2, 8);
    // The third entry is valid, so the refusal of 3 below can come only from the count.
    const E3DViewBuffer* eyes[3] = {&a, &b, &b};
    EXPECT_EQ(view.DrawBuffer(3, 0, 0, eyes, 0), kViewBadArguments);
    EXPECT_EQ(view.DrawBuffer(3, 0, 0, eyes, 3), kViewBadArguments);
    ASSERT_EQ(view.DrawBuffer(3, 0, 0, eyes, 2), 0);  // top-down: not direct
    auto px = [&](int eye, int x, int y) {
        uint32_t v;
        const UvoImageBuffer& r = view.GetEyeRecord(eye);
        std::memcpy(&v, r.pixels + y * r.stride + x * 4, 4);
        return v & 0xFFFFFF;
    };
    // The picture's rows are 0x11 0x12 and 0x21 0x22; record row 0 holds the second of them.
    EXPECT_EQ(px(0, 0, 0), 0x21u);  // the picture's bottom row first
    EXPECT_EQ(px(0, 1, 1), 0x12u);
    EXPECT_EQ(px(1, 0, 0), 0x41u);
    // One buffer shows to both eyes.
    const E3DViewBuffer* one[1] = {&b};
    ASSERT_EQ(view.DrawBuffer(3, 0, 0, one, 1), 0);
    EXPECT_EQ(px(0, 0, 0), 0x41u);
    // Bottom-up buffers of the eye size would go straight to the context,
    // which does not exist.
    E3DViewBuffer up = DescribePixels(first.data(), 2, 2, -8);
    const E3DViewBuffer* direct[2] = {&up, &up};
    EXPECT_EQ(view.DrawBuffer(3, 0, 0, direct, 2), kViewNotReady);
    EXPECT_EQ(view.ShowView(0), kViewNotReady);
}
