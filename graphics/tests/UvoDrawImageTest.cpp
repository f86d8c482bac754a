#include "graphics/UvoDrawImage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/HeadlessBackend.h"
#include "platform/Message.h"
#include "platform/Surface.h"
#include "platform/Window.h"

namespace {

plat::LResult Proc(plat::WindowHandle w, uint32_t m, plat::WParam wp, plat::LParam lp) {
    return plat::DefWindowProc(w, m, wp, lp);
}

struct Recorder : UvoDrawImage::EListener {
    Recorder(std::vector<std::string>* log, std::string name) : log(log), name(std::move(name)) {}
    void OnReleaseDrawImage(UvoDrawImage* p) override {
        log->push_back(name + " release");
        if (onRelease) onRelease(p);
    }
    void OnCreateDrawImage(UvoDrawImage*) override { log->push_back(name + " create"); }
    std::vector<std::string>* log;
    std::string name;
    std::function<void(UvoDrawImage*)> onRelease;
};

class UvoDrawImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::WindowClass c{};
        c.proc = &Proc;
        c.className = "UvoDrawImageTest";
        plat::RegisterClass(&c);
        headless = plat::ActiveHeadlessBackend();
        ASSERT_NE(headless, nullptr);
        window = plat::CreateWindowEx(0, "UvoDrawImageTest", "t", plat::kWsPopup | plat::kWsVisible,
                                      0, 0, 8, 4, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        image = uvoCreateImageBuffer(kUvoFormatRGB, 2, 2, 32, 0);
        for (int32_t y = 0; y < 2; ++y)
            for (int32_t x = 0; x < 2; ++x) uvoSetPixel(image, x, y, 0x10 * (y + 1) + x + 1);
    }
    void TearDown() override {
        uvoDeleteImage(image);
        plat::DestroyWindow(window);
    }
    uint32_t Shown(int32_t x, int32_t y) {
        plat::HeadlessBackend::StoredFrame f;
        if (!headless->GetLastWindowPixels(window, &f)) return 0xDEADBEEF;
        uint32_t v;
        std::memcpy(&v, f.pixels.data() + (static_cast<size_t>(y) * f.width + x) * 4, 4);
        return v & 0xFFFFFF;
    }
    plat::HeadlessBackend* headless = nullptr;
    plat::WindowHandle window = nullptr;
    UvoImageBuffer* image = nullptr;
};

}  // namespace

TEST_F(UvoDrawImageTest, DisplayObjectsAndTheDeviceReportAbsent) {
    UvoDrawImage p;
    EXPECT_STREQ(p.GetClassName(), "UvoDrawImage");
    EXPECT_EQ(p.Initialize(nullptr), 1);
    EXPECT_EQ(p.SetFullScreen(window, 640, 480, 0, 0, true), 1);
    EXPECT_FALSE(UvoDrawImage::IsD3D9Available());
    EXPECT_FALSE(p.IsStereoDisplayAvailable());
    EXPECT_EQ(p.CreateD3D9Device(window, 640, 480, 0), 1);
    EXPECT_EQ(p.ResetD3D9Device(), 1);
    EXPECT_EQ(p.Flip(), 1);
    EXPECT_EQ(p.WaitVerticalBlank(), 1);
    EXPECT_EQ(p.ReleaseSurfaces(), 0);
}

TEST_F(UvoDrawImageTest, ImagesReachTheWindowThroughItsContext) {
    UvoDrawImage p;
    ASSERT_EQ(p.DrawImageToWindow(window, image, 1, 1, nullptr, nullptr, 0), 0);
    // A plain record shows its row 0 at the bottom.
    EXPECT_EQ(Shown(1, 1), 0x21u);
    EXPECT_EQ(Shown(2, 2), 0x12u);
    // The right column, clamped from a rectangle past the image, doubled.
    const UvoRect right{1, -5, 9, 9};
    const UvoPoint size{2, 4};
    ASSERT_EQ(p.DrawImageToWindow(window, image, 4, 0, &size, &right, 0), 0);
    EXPECT_EQ(Shown(4, 0), 0x22u);
    EXPECT_EQ(Shown(5, 1), 0x22u);
    EXPECT_EQ(Shown(5, 3), 0x12u);
    EXPECT_EQ(Shown(6, 0), 0u);
}

TEST_F(UvoDrawImageTest, NothingToDrawAnswersZeroAndDrawsNothing) {
    UvoDrawImage p;
    ASSERT_EQ(p.DrawImageToWindow(window, image, 0, 0, nullptr, nullptr, 0), 0);
    const UvoRect left{-4, 0, -1, 1};
    const UvoRect inverted{1, 1, 0, 0};
    for (const UvoRect* r : {&left, &inverted}) {
        EXPECT_EQ(p.DrawImageToWindow(window, image, 4, 0, nullptr, r, 0), 0);
        EXPECT_EQ(Shown(4, 0), 0u);
    }
    EXPECT_EQ(p.DrawImageToWindow(window, nullptr, 0, 0, nullptr, nullptr, 0), 0);
    EXPECT_EQ(p.DrawImageToWindow(nullptr, image, 0, 0, nullptr, nullptr, 0), 1);
}

TEST_F(UvoDrawImageTest, ListenersHearTheReleaseOnceEach) {
    std::vector<std::string> log;
    Recorder a(&log, "a"), b(&log, "b"), c(&log, "c");
    {
        UvoDrawImage p;
        p.AddListener(&a);
        p.AddListener(&a);  // kept once
        p.AddListener(&b);
        p.AddListener(&c);
        p.RemoveListener(&c);
        p.RemoveListener(&c);  // absent: nothing changes
        EXPECT_EQ(p.GetListenerCount(), 2u);
        p.AddListener(&c);
        // a removes b during the call: b is not called, c (moved down) is
        // beyond the count and is not called either.
        a.onRelease = [&](UvoDrawImage* presenter) { presenter->RemoveListener(&b); };
        EXPECT_EQ(p.Release(), 0);
        EXPECT_EQ(log, (std::vector<std::string>{"a release", "c release"}));
        a.onRelease = nullptr;
        log.clear();
        p.RemoveListener(&a);
        p.RemoveListener(&c);
    }
    EXPECT_TRUE(log.empty());  // the destructor's release has no one to tell
}
