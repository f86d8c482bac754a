/*
 * Checks image buffers backed by platform bitmaps, using the headless backend in place of a real
 * screen. One group of tests creates a buffer, reaches the bitmap through its DC and compares the
 * raw surface with what uvoSetPixel wrote. Another makes bitmap creation fail and expects an
 * ordinary heap buffer. The last blits buffers to a window and reads back the frame the backend
 * stored, which ties row order in memory to row order on screen.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "graphics/UvoDibSurface.h"
#include "graphics/UvoImageBuffer.h"
#include "platform/HeadlessBackend.h"
#include "platform/Message.h"
#include "platform/Surface.h"
#include "platform/Window.h"

namespace {

plat::LResult Proc(plat::WindowHandle w, uint32_t m, plat::WParam wp, plat::LParam lp) {
    return plat::DefWindowProc(w, m, wp, lp);
}

// Reads a pixel by display line, counted from the top. The stride is negative for a bottom-up
// bitmap, hence the signed offset. Copying just the pixel's bytes suits 24-bit pixels and
// unaligned addresses; the unread upper bytes stay 0. Depths below 8 bits would copy nothing.
uint32_t Read(const plat::SurfacePixels& p, int32_t x, int32_t y) {
    uint32_t v = 0;
    const uint8_t* row = p.top + static_cast<ptrdiff_t>(p.stride) * y;
    std::memcpy(&v, row + x * p.bitCount / 8, p.bitCount / 8);
    return v;
}

class UvoPlatformDibSurfaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::WindowClass c{};
        c.proc = &Proc;
        c.className = "UvoPlatformDibSurfaceTest";
        // The result is not checked, because every test in the fixture registers the same class
        // name again.
        plat::RegisterClass(&c);
        headless = plat::ActiveHeadlessBackend();
        ASSERT_NE(headless, nullptr);
    }
    // Runs even after a failed assertion has left a test early, so forced bitmap failures cannot
    // leak into the next test.
    void TearDown() override { plat::SetDibSectionsFailForTesting(false); }
    plat::WindowHandle Make(int32_t w, int32_t h) {
        return plat::CreateWindowEx(0, "UvoPlatformDibSurfaceTest", "t",
                                    plat::kWsPopup | plat::kWsVisible, 0, 0, w, h, nullptr, nullptr,
                                    nullptr, nullptr);
    }
    // The client pixels the window last showed, top row first.
    uint32_t Shown(plat::WindowHandle w, int32_t x, int32_t y) {
        plat::HeadlessBackend::StoredFrame f;
        // No pixel expected in these tests has this value, so a window without a stored frame
        // fails the comparison.
        if (!headless->GetLastWindowPixels(w, &f)) return 0xDEADBEEF;
        uint32_t v;
        std::memcpy(&v, f.pixels.data() + (static_cast<size_t>(y) * f.width + x) * 4, 4);
        return v;
    }
    plat::HeadlessBackend* headless = nullptr;
};

TEST_F(UvoPlatformDibSurfaceTest, TheServiceIsInstalledAtStart) {
    // Nothing in the test installs the service, so it has to be in place already.
    EXPECT_EQ(uvoGetDibSurfaceService(), &kUvoPlatformDibSurfaces);
}

TEST_F(UvoPlatformDibSurfaceTest, RowZeroOfABitmapBufferIsTheSecondLineFromTheBottom) {
    for (uint32_t bpp : {8u, 32u}) {
        SCOPED_TRACE(bpp);
        UvoImageBuffer* image = uvoCreateImageBuffer(kUvoFormatRGB, 3, 4, bpp, kUvoImageDibSection);
        ASSERT_NE(image, nullptr);
        // A buffer that had fallen back to the heap would have flags 0 and no DC, and the checks
        // below would mean nothing.
        EXPECT_EQ(image->flags, kUvoImageDibSection);
        void* dc = uvoGetImageDC(image);
        ASSERT_NE(dc, nullptr);
        plat::SurfacePixels p{};
        ASSERT_TRUE(plat::GetSurfacePixels(static_cast<plat::DcHandle>(dc), &p));
        EXPECT_EQ(p.height, 5);  // with the spare row
        // The bitmap is as wide as the padded stride, which can be more than the 3 pixels asked
        // for.
        EXPECT_EQ(p.width * static_cast<int32_t>(bpp), image->stride * 8);
        EXPECT_EQ(p.stride, -image->stride);  // bottom-up
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p.bits) % 16, 0u);
        EXPECT_EQ(image->pixels, p.bits + image->stride);

        ASSERT_EQ(uvoSetPixel(image, 1, 0, 0xA5), 0);
        ASSERT_EQ(uvoSetPixel(image, 2, 3, 0x5A), 0);
        EXPECT_EQ(Read(p, 1, p.height - 2), 0xA5u);  // second line from the bottom
        EXPECT_EQ(Read(p, 2, 0), 0x5Au);             // the last row is the top line
        if (bpp == 8) {
            // The record's palette is the bitmap's colour table.
            ASSERT_EQ(p.colorCount, 256u);
            EXPECT_EQ(p.colors[0x80], 0x808080u);
            EXPECT_EQ(p.colors[0xFF], 0xFFFFFFu);
        }
        EXPECT_EQ(uvoDeleteImage(image), 0);
        // The DC handle was taken before the deletion, to show that the buffer takes its DC with
        // it.
        EXPECT_FALSE(plat::GetSurfacePixels(static_cast<plat::DcHandle>(dc), &p));  // deleted
    }
}

TEST_F(UvoPlatformDibSurfaceTest, FallsBackToTheHeapWhenBitmapsFail) {
    plat::SetDibSectionsFailForTesting(true);
    UvoImageBuffer* image = uvoCreateImageBuffer(kUvoFormatRGB, 3, 4, 32, kUvoImageDibSection);
    ASSERT_NE(image, nullptr);
    // The flag is cleared on fallback, so callers can tell from the record which kind of memory
    // they got.
    EXPECT_EQ(image->flags, 0u);
    EXPECT_EQ(uvoGetImageDC(image), nullptr);
    // Three 32-bit pixels take 12 bytes, padded here to 16.
    EXPECT_EQ(image->stride, 16);
    EXPECT_EQ(uvoSetPixel(image, 2, 3, 7), 0);
    EXPECT_EQ(uvoGetPixel(image, 2, 3), 7u);
    uvoDeleteImage(image);
    // Bitmaps must work again at this point, or the next buffer would fall back because of the
    // switch and not because of its depth.
    plat::SetDibSectionsFailForTesting(false);

    // A depth the platform has no bitmaps for falls back the same way.
    UvoImageBuffer* twoBit = uvoCreateImageBuffer(kUvoFormatGrey, 8, 2, 2, kUvoImageDibSection);
    ASSERT_NE(twoBit, nullptr);
    EXPECT_EQ(twoBit->flags, 0u);
    uvoDeleteImage(twoBit);
}

TEST_F(UvoPlatformDibSurfaceTest, BlitsToAHeadlessWindowShowRowZeroAtTheTop) {
    struct Case {
        const char* what;
        uint32_t flags;
        uint32_t bpp;
        bool reversed;
    } cases[] = {
        {"heap record, negative stride", 0, 32, true},
        {"heap record, positive stride", 0, 32, false},
        {"bitmap record, reversed by its owner", kUvoImageDibSection, 32, true},
        {"palette record, negative stride", 0, 8, true},
        {"24-bit bitmap record, reversed", kUvoImageDibSection, 24, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UvoImageBuffer* image = uvoCreateImageBuffer(kUvoFormatRGB, 3, 2, c.bpp, c.flags);
        ASSERT_NE(image, nullptr);
        // Guards against a bitmap case silently running on heap memory.
        ASSERT_EQ(image->flags, c.flags);
        // Reversal comes before the pixels are written, so the row numbers below already follow
        // the reversed order.
        if (c.reversed) uvoReverseImageRows(image);
        for (int32_t y = 0; y < 2; y++)
            for (int32_t x = 0; x < 3; x++)
                uvoSetPixel(image, x, y, static_cast<uint32_t>(0x10 * y + x + 1));
        // Row 0 at the top when reversed, at the bottom otherwise; the grey
        // ramp gives palette index v the colour 0x010101 * v.
        auto expected = [&](int32_t x, int32_t shownRow) {
            const int32_t row = c.reversed ? shownRow : 1 - shownRow;
            const uint32_t v = static_cast<uint32_t>(0x10 * row + x + 1);
            return c.bpp == 8 ? v * 0x010101u : v;
        };
        plat::WindowHandle w = Make(6, 4);
        plat::DcHandle dc = plat::GetDC(w);
        ASSERT_EQ(uvoBlitImageToDC(dc, image, 0, 0, nullptr, nullptr), 0);
        // Row 1's right two pixels, twice as large, at (2, 2).
        const UvoRect part{1, 1, 2, 1};
        const UvoPoint size{4, 2};
        ASSERT_EQ(uvoBlitImageToDC(dc, image, 2, 2, &size, &part), 0);
        plat::ReleaseDC(w, dc);
        for (int32_t y = 0; y < 2; y++)
            for (int32_t x = 0; x < 3; x++)
                EXPECT_EQ(Shown(w, x, y), expected(x, y)) << x << "," << y;
        // The rectangle's two pixels are 0x12 and 0x13, and each becomes a 2 by 2 block: 0x12 in
        // columns 2 and 3, 0x13 in columns 4 and 5.
        const uint32_t row1x1 = c.bpp == 8 ? 0x12u * 0x010101u : 0x12u;
        const uint32_t row1x2 = c.bpp == 8 ? 0x13u * 0x010101u : 0x13u;
        // For the heap record with positive stride, the stretched blit is checked by its return
        // code alone.
        if (c.reversed || (c.flags & kUvoImageDibSection)) {
            // Record row 1 is what the rectangle names.
            EXPECT_EQ(Shown(w, 2, 2), row1x1);
            EXPECT_EQ(Shown(w, 3, 3), row1x1);
            EXPECT_EQ(Shown(w, 4, 2), row1x2);
            EXPECT_EQ(Shown(w, 5, 3), row1x2);
        }
        plat::DestroyWindow(w);
        uvoDeleteImage(image);
    }
}

}  // namespace
