/*
 * Checks bitmaps, device contexts and the ways pixels reach a window, with the headless backend as
 * the screen. Tests fill a bitmap's memory or a row array, copy it through a context, and read the
 * resulting frame back from the backend. Window pixels arrive there when the context is released
 * or painting ends, so reads come after that step. Much of the checking concerns row order:
 * bitmaps with positive height store the bottom row first, while stored frames start at the top. A
 * bitmap has to be deselected before it can be deleted, which sets the order of the cleanup.
 */
#include "platform/Surface.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/HeadlessBackend.h"
#include "platform/Message.h"
#include "platform/Window.h"

namespace plat {
namespace {

LResult Proc(WindowHandle w, uint32_t m, WParam wp, LParam lp) {
    return DefWindowProc(w, m, wp, lp);
}

// A header with room for a colour table behind it.
struct Info {
    BitmapInfoHeader header;
    // Has to follow the header directly: calls receive only the header's address and find the
    // colours behind it.
    uint32_t colors[256];
};

// Everything not set here is zero, including the colour count and the table. A positive height
// means bottom-up rows, a negative one top-down.
Info MakeInfo(int32_t width, int32_t height, uint16_t bits) {
    Info i{};
    i.header.size = kBitmapInfoHeaderSize;
    i.header.width = width;
    i.header.height = height;
    i.header.planes = 1;
    i.header.bitCount = bits;
    i.header.compression = kBiRgb;
    return i;
}

// Frame rows are packed without padding, 4 bytes a pixel. In a frame 8 wide, pixel (6, 2) starts
// at byte (2 * 8 + 6) * 4 = 88. The copy avoids reading the byte buffer through a wider pointer
// type.
uint32_t PixelAt(const HeadlessBackend::StoredFrame& f, int32_t x, int32_t y) {
    uint32_t v;
    std::memcpy(&v, f.pixels.data() + (static_cast<size_t>(y) * f.width + x) * 4, 4);
    return v;
}

class SurfaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        WindowClass c{};
        c.proc = &Proc;
        c.className = "SurfaceTestClass";
        // SetUp runs before each test, so the same class name is registered repeatedly and the
        // result is not checked.
        RegisterClass(&c);
        headless = ActiveHeadlessBackend();
        ASSERT_NE(headless, nullptr);
    }
    // The window has no frame, so its client area is w by h. Its position (10, 20) is what the
    // layered test expects when it passes no new one.
    WindowHandle Make(uint32_t exStyle, int32_t w, int32_t h) {
        return CreateWindowEx(exStyle, "SurfaceTestClass", "s", kWsPopup | kWsVisible, 10, 20, w,
                              h, nullptr, nullptr, nullptr, nullptr);
    }
    HeadlessBackend* headless = nullptr;
};

TEST_F(SurfaceTest, DibSectionIsBottomUpWithAlignedBitsAndItsColourTable) {
    // Five one-byte pixels need rows of 8 bytes, because rows are padded to a multiple of 4.
    Info info = MakeInfo(5, 3, 8);
    info.header.colorsUsed = 2;
    info.colors[0] = 0x112233;
    info.colors[1] = 0xFF0000;
    void* bits = nullptr;
    DcHandle dc = CreateCompatibleDC(nullptr);
    BitmapHandle bm = CreateDIBSection(dc, &info.header, kDibRgbColors, &bits);
    ASSERT_NE(bm, nullptr);
    ASSERT_NE(bits, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(bits) % 16, 0u);
    SurfacePixels p{};
    EXPECT_FALSE(GetSurfacePixels(dc, &p));  // nothing selected yet
    EXPECT_EQ(SelectObject(dc, bm), nullptr);
    ASSERT_TRUE(GetSurfacePixels(dc, &p));
    EXPECT_EQ(p.stride, -8);  // 5 bytes padded to 8, rows running upwards
    // The top image row is the last of three in memory, so it starts two rows of 8 bytes in.
    EXPECT_EQ(p.top, static_cast<uint8_t*>(bits) + 16);
    EXPECT_EQ(p.bitCount, 8u);
    // The table has its full 256 entries even though the header announces 2; the rest are zero.
    ASSERT_EQ(p.colorCount, 256u);
    EXPECT_EQ(p.colors[0], 0x112233u);
    EXPECT_EQ(p.colors[1], 0xFF0000u);
    EXPECT_EQ(p.colors[2], 0u);
    const uint32_t ramp[3] = {0x010101, 0x020202, 0x030303};
    // Entries 254 to 256 are asked for, but the last index is 255, so two are set and the third
    // colour is dropped.
    EXPECT_EQ(SetDIBColorTable(dc, 254, 3, ramp), 2u);
    uint32_t back[2];
    EXPECT_EQ(GetDIBColorTable(dc, 254, 2, back), 2u);
    EXPECT_EQ(back[1], 0x020202u);

    EXPECT_FALSE(DeleteObject(bm));  // still selected
    DcHandle other = CreateCompatibleDC(dc);
    EXPECT_EQ(SelectObject(other, bm), nullptr);  // lives in one context at a time
    // Selecting null takes the bitmap out and returns it; from here on it can be deleted.
    EXPECT_EQ(SelectObject(dc, nullptr), bm);
    EXPECT_TRUE(DeleteDC(other));
    EXPECT_TRUE(DeleteDC(dc));
    EXPECT_TRUE(DeleteObject(bm));
    EXPECT_FALSE(DeleteObject(bm));
    EXPECT_FALSE(DeleteDC(dc));
}

TEST_F(SurfaceTest, BadBitmapHeadersAreRefused) {
    struct Case {
        const char* what;
        int32_t width, height;
        uint16_t bits, planes;
        uint32_t compression, size;
    } cases[] = {
        {"zero width", 0, 4, 32, 1, kBiRgb, 40},
        {"zero height", 4, 0, 32, 1, kBiRgb, 40},
        {"lowest height", 4, INT32_MIN, 32, 1, kBiRgb, 40},
        {"depth 2", 4, 4, 2, 1, kBiRgb, 40},
        {"two planes", 4, 4, 32, 2, kBiRgb, 40},
        {"compressed", 4, 4, 32, 1, 1, 40},
        {"short header", 4, 4, 32, 1, kBiRgb, 12},
        {"above a gigabyte", 65536, 65536, 32, 1, kBiRgb, 40},
    };
    // Two cases are about arithmetic: INT32_MIN has no positive counterpart in 32 bits, and 65536
    // * 65536 * 4 is 2^34, which would wrap to 0 in 32 bits and look like a tiny bitmap.
    for (const Case& c : cases) {
        Info info = MakeInfo(c.width, c.height, c.bits);
        info.header.planes = c.planes;
        info.header.compression = c.compression;
        info.header.size = c.size;
        // Starts as a non-null value so that the check below proves the failing call cleared it.
        void* bits = reinterpret_cast<void*>(1);
        EXPECT_EQ(CreateDIBSection(nullptr, &info.header, kDibRgbColors, &bits), nullptr)
            << c.what;
        EXPECT_EQ(bits, nullptr) << c.what;
    }
}

TEST_F(SurfaceTest, BlitIntoWindowContextPresentsTouchedPixelsTopRowFirst) {
    WindowHandle w = Make(0, 8, 4);
    // A 2 x 2 palette image, bottom-up: the lowest row in memory is the bottom one.
    Info info = MakeInfo(2, 2, 8);
    info.header.colorsUsed = 2;
    info.colors[0] = 0x0000FF;
    info.colors[1] = 0x00FF00;
    void* bits = nullptr;
    DcHandle mem = CreateCompatibleDC(nullptr);
    BitmapHandle bm = CreateDIBSection(mem, &info.header, kDibRgbColors, &bits);
    SelectObject(mem, bm);
    auto* b = static_cast<uint8_t*>(bits);
    b[0] = 1;  // bottom-left
    b[4] = 0;  // top-left (rows are 4 bytes)
    b[5] = 1;  // top-right

    DcHandle dc = GetDC(w);
    ASSERT_NE(dc, nullptr);
    // The window is 8 by 4, so from (6, 2) only two columns and two rows remain of the 4 by 4
    // asked for.
    EXPECT_TRUE(BitBlt(dc, 6, 2, 4, 4, mem, 0, 0, kSrcCopy));  // clipped to 2 x 2
    // Releasing the context is what hands the touched pixels to the backend. A second release of
    // the same context returns 0.
    EXPECT_EQ(ReleaseDC(w, dc), 1);
    EXPECT_EQ(ReleaseDC(w, dc), 0);

    HeadlessBackend::StoredFrame f;
    ASSERT_TRUE(headless->GetLastWindowPixels(w, &f));
    EXPECT_EQ(f.width, 8);
    EXPECT_EQ(PixelAt(f, 6, 2), 0x0000FFu);
    EXPECT_EQ(PixelAt(f, 7, 2), 0x00FF00u);
    EXPECT_EQ(PixelAt(f, 6, 3), 0x00FF00u);
    // Taking the list also empties it, so the later check sees only what the second context did.
    auto touched = headless->TakeTouchedRects(w);
    ASSERT_EQ(touched.size(), 1u);
    // Right and bottom are exclusive: columns 6 and 7, rows 2 and 3.
    EXPECT_EQ(touched[0], (Rect{6, 2, 8, 4}));

    // A context that touched nothing presents nothing.
    dc = GetDC(w);
    ReleaseDC(w, dc);
    EXPECT_TRUE(headless->TakeTouchedRects(w).empty());
    SelectObject(mem, nullptr);
    DeleteObject(bm);
    DeleteDC(mem);
    DestroyWindow(w);
}

TEST_F(SurfaceTest, StretchDIBitsOfBottomUpRowsShowsRowZeroAtTheTop) {
    WindowHandle w = Make(0, 4, 4);
    Info info = MakeInfo(1, 2, 32);
    const uint32_t rows[2] = {0x000001, 0x000002};  // lowest address: the bottom row
    DcHandle dc = GetDC(w);
    // Returns the number of source rows used, 2, not the 4 rows drawn. Each source row covers two
    // window rows, with the second one in memory on top.
    EXPECT_EQ(StretchDIBits(dc, 0, 0, 2, 4, 0, 0, 1, 2, rows, &info.header, kDibRgbColors,
                            kSrcCopy),
              2);
    ReleaseDC(w, dc);
    HeadlessBackend::StoredFrame f;
    ASSERT_TRUE(headless->GetLastWindowPixels(w, &f));
    EXPECT_EQ(PixelAt(f, 0, 0), 0x000002u);
    EXPECT_EQ(PixelAt(f, 1, 1), 0x000002u);
    EXPECT_EQ(PixelAt(f, 1, 3), 0x000001u);
    EXPECT_EQ(StretchDIBits(dc, 0, 0, 1, 1, 0, 0, 1, 1, rows, &info.header, kDibRgbColors,
                            kSrcCopy),
              kGdiError);  // the context is gone
    DestroyWindow(w);
}

TEST_F(SurfaceTest, StretchMirrorsWithNegativeDestinationWidth) {
    Info info = MakeInfo(3, -1, 32);  // top-down
    void* bits = nullptr;
    DcHandle a = CreateCompatibleDC(nullptr);
    BitmapHandle ba = CreateDIBSection(a, &info.header, kDibRgbColors, &bits);
    SelectObject(a, ba);
    const uint32_t src[3] = {1, 2, 3};
    std::memcpy(bits, src, sizeof src);
    void* out = nullptr;
    DcHandle b = CreateCompatibleDC(nullptr);
    BitmapHandle bb = CreateDIBSection(b, &info.header, kDibRgbColors, &out);
    SelectObject(b, bb);
    // Starting at 3 with width -3 covers columns 2 down to 0, so source pixel 0 lands in column 2
    // and the row comes out reversed.
    EXPECT_TRUE(StretchBlt(b, 3, 0, -3, 1, a, 0, 0, 3, 1, kSrcCopy));
    const auto* o = static_cast<const uint32_t*>(out);
    EXPECT_EQ(o[0], 3u);
    EXPECT_EQ(o[1], 2u);
    EXPECT_EQ(o[2], 1u);
    EXPECT_FALSE(BitBlt(b, 0, 0, 1, 1, a, 0, 0, 0x00EE0086));  // no other raster operation
    DeleteDC(a);
    DeleteDC(b);
    DeleteObject(ba);
    DeleteObject(bb);
}

TEST_F(SurfaceTest, PaintContextPresentsThePaintRectangle) {
    WindowHandle w = Make(0, 16, 16);
    Rect r{2, 3, 5, 7};
    // Clears whatever is already waiting to be painted, so that the paint rectangle is exactly r
    // and not a larger union.
    ValidateRect(w, nullptr);
    InvalidateRect(w, &r, false);
    PaintStruct ps{};
    DcHandle dc = BeginPaint(w, &ps);
    ASSERT_NE(dc, nullptr);
    SurfacePixels p{};
    ASSERT_TRUE(GetSurfacePixels(dc, &p));
    EXPECT_EQ(p.window, w);
    // A positive stride: window pixels run top-down, unlike the bottom-up bitmaps above.
    EXPECT_EQ(p.stride, 16 * 4);
    EXPECT_EQ(p.bitCount, 32u);
    EXPECT_TRUE(EndPaint(w, &ps));
    auto touched = headless->TakeTouchedRects(w);
    ASSERT_EQ(touched.size(), 1u);
    // Nothing was drawn, yet the whole paint rectangle is presented. A context from GetDC presents
    // only what was touched.
    EXPECT_EQ(touched[0], r);
    DestroyWindow(w);
}

TEST_F(SurfaceTest, LayeredFrameFromBottomUpBitmapIsReadBackTopRowFirst) {
    WindowHandle w = Make(kWsExLayered, 2, 2);
    Info info = MakeInfo(2, 3, 32);  // one spare row beyond the frame
    void* bits = nullptr;
    DcHandle mem = CreateCompatibleDC(nullptr);
    BitmapHandle bm = CreateDIBSection(mem, &info.header, kDibRgbColors, &bits);
    SelectObject(mem, bm);
    auto* px = static_cast<uint32_t*>(bits);
    // Memory rows, lowest first: the spare bottom row, then image rows 1 and 0.
    const uint32_t content[6] = {0xEE, 0xEE, 0x80000010, 0x80000011, 0xFF000000, 0xFF000001};
    // Image row 0 is the last pair in memory. The 2 by 2 frame is taken from the top of the image,
    // so the 0xEE pair must not show up in it.
    std::memcpy(px, content, sizeof content);
    SurfacePixels p{};
    ASSERT_TRUE(GetSurfacePixels(mem, &p));
    EXPECT_LT(p.stride, 0);

    BlendFunction blend{kAcSrcOver, 0, 0xFF, kAcSrcAlpha};
    Size size{2, 2};
    Point from{0, 0};
    // With no position given the window stays at (10, 20). Pixels keep their alpha byte, as the
    // 0x80 values read back below show.
    ASSERT_TRUE(UpdateLayeredWindow(w, nullptr, nullptr, &size, mem, &from, 0, &blend, kUlwAlpha));
    HeadlessBackend::StoredFrame f;
    ASSERT_TRUE(headless->GetLastLayeredFrame(w, &f));
    EXPECT_EQ(f.position, (Point{10, 20}));
    EXPECT_EQ(PixelAt(f, 0, 0), 0xFF000000u);
    EXPECT_EQ(PixelAt(f, 1, 0), 0xFF000001u);
    EXPECT_EQ(PixelAt(f, 0, 1), 0x80000010u);

    // A new position and size move and size the window.
    Point at{50, 60};
    Size one{1, 1};
    ASSERT_TRUE(UpdateLayeredWindow(w, nullptr, &at, &one, mem, nullptr, 0, &blend, kUlwAlpha));
    Rect wr;
    GetWindowRect(w, &wr);
    EXPECT_EQ(wr, (Rect{50, 60, 51, 61}));

    // Four rows are more than the three the bitmap has, so the update is refused.
    Size tooBig{2, 4};
    EXPECT_FALSE(UpdateLayeredWindow(w, nullptr, nullptr, &tooBig, mem, nullptr, 0, &blend,
                                     kUlwAlpha));
    // Made without the layered style, which alone is enough for the update to fail.
    WindowHandle plain = Make(0, 2, 2);
    EXPECT_FALSE(
        UpdateLayeredWindow(plain, nullptr, nullptr, &size, mem, nullptr, 0, &blend, kUlwAlpha));
    SelectObject(mem, nullptr);
    DeleteObject(bm);
    DeleteDC(mem);
    DestroyWindow(w);
    DestroyWindow(plain);
}

TEST_F(SurfaceTest, TestSwitchMakesDibSectionsFail) {
    Info info = MakeInfo(4, 4, 32);
    void* bits = reinterpret_cast<void*>(1);
    // The switch outlives the call, so it must be turned off again or later bitmap creations in
    // this process would fail too.
    SetDibSectionsFailForTesting(true);
    EXPECT_EQ(CreateDIBSection(nullptr, &info.header, kDibRgbColors, &bits), nullptr);
    EXPECT_EQ(bits, nullptr);
    SetDibSectionsFailForTesting(false);
    BitmapHandle bm = CreateDIBSection(nullptr, &info.header, kDibRgbColors, &bits);
    ASSERT_NE(bm, nullptr);
    EXPECT_NE(bits, nullptr);
    EXPECT_TRUE(DeleteObject(bm));
}

TEST_F(SurfaceTest, StretchDIBitsOfEveryDepthOntoAWindowByNearestPixel) {
    // Two pixels, stretched to four: p0 p0 p1 p1 on the 32-bit client.
    struct Case {
        uint16_t bits;
        std::vector<uint8_t> row;
        uint32_t p0, p1;
    } cases[] = {
        {1, {0x80, 0, 0, 0}, 0x00FF00, 0x0000FF},
        {4, {0x10, 0, 0, 0}, 0x00FF00, 0x0000FF},
        {8, {1, 0, 0, 0}, 0x00FF00, 0x0000FF},
        {16, {0x00, 0x7C, 0x1F, 0x00}, 0xFF0000, 0x0000FF},  // 5-5-5
        {24, {0x56, 0x34, 0x12, 0xEF, 0xCD, 0xAB, 0, 0}, 0x123456, 0xABCDEF},
        {32, {0x56, 0x34, 0x12, 0x80, 0xEF, 0xCD, 0xAB, 0xFF}, 0x80123456, 0xFFABCDEF},
    };
    WindowHandle w = Make(0, 4, 1);
    // Packed pixels start at the high bits: 0x80 at depth 1 and 0x10 at depth 4 both mean index 1,
    // then 0. At depth 16 the bytes 00 7C form 0x7C00, five full red bits that widen to 0xFF.
    // Depths 24 and 32 store blue first, so 56 34 12 reads as 0x123456, and depth 32 keeps its top
    // byte.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        Info info = MakeInfo(2, 1, c.bits);
        // Used by depths 1, 4 and 8 only; the deeper rows carry their colours themselves.
        info.colors[0] = 0x0000FF;
        info.colors[1] = 0x00FF00;
        DcHandle dc = GetDC(w);
        EXPECT_EQ(StretchDIBits(dc, 0, 0, 4, 1, 0, 0, 2, 1, c.row.data(), &info.header,
                                kDibRgbColors, kSrcCopy),
                  1);
        ReleaseDC(w, dc);
        HeadlessBackend::StoredFrame f;
        ASSERT_TRUE(headless->GetLastWindowPixels(w, &f));
        EXPECT_EQ(PixelAt(f, 0, 0), c.p0);
        EXPECT_EQ(PixelAt(f, 1, 0), c.p0);
        EXPECT_EQ(PixelAt(f, 2, 0), c.p1);
        EXPECT_EQ(PixelAt(f, 3, 0), c.p1);
    }
    DestroyWindow(w);
}

}  // namespace
}  // namespace plat
