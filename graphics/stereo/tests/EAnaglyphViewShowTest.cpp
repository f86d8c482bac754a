#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "graphics/stereo/EAnaglyphView.h"
#include "platform/HeadlessBackend.h"
#include "platform/Message.h"
#include "platform/Window.h"

namespace {

plat::LResult Proc(plat::WindowHandle w, uint32_t m, plat::WParam wp, plat::LParam lp) {
    return plat::DefWindowProc(w, m, wp, lp);
}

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
    plat::WindowClass c{};
    c.proc = &Proc;
    c.className = "EAnaglyphViewShowTest";
    plat::RegisterClass(&c);
    plat::HeadlessBackend* headless = plat::ActiveHeadlessBackend();
    ASSERT_NE(headless, nullptr);
    plat::WindowHandle w = plat::CreateWindowEx(0, "EAnaglyphViewShowTest", "t",
                                                plat::kWsPopup | plat::kWsVisible, 0, 0, 8, 4,
                                                nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    UvoDrawImage presenter;
    EAnaglyphView view(&presenter, 0);
    I3DImageView* i = view.GetInterface();
    ASSERT_EQ(i->Attach(i, w), 0);
    i->SetBufferSize(i, 0, 0, 2, 2, 2);
    std::vector<uint32_t> first(4, 0x203040), second(4, 0x0A141E);
    E3DViewBuffer a{}, b{};
    for (auto [d, p] : {std::pair{&a, &first}, std::pair{&b, &second}}) {
        d->flags = kViewBufferPixels;
        d->width = d->height = 2;
        d->bitsPerPixel = 32;
        d->stride = 8;
        d->pixels = reinterpret_cast<uint8_t*>(p->data());
    }
    const E3DViewBuffer* eyes[2] = {&a, &b};
    ASSERT_EQ(i->BeginDraw(i), 0);
    ASSERT_EQ(i->DrawBuffer(i, 3, 0, 0, eyes, 2), 0);
    ASSERT_EQ(i->PrepareView(i), 0);
    ASSERT_EQ(i->ShowView(i, 0), 0);
    ASSERT_EQ(i->EndDraw(i), 0);
    EXPECT_EQ(Shown(headless, w, 1, 1), 0x113040u);
    EXPECT_EQ(Shown(headless, w, 2, 0), 0u);

    i->SetViewRect(i, 4, 0, 4, 4);
    ASSERT_EQ(i->ShowView(i, 0), 0);
    EXPECT_EQ(Shown(headless, w, 4, 0), 0x113040u);
    EXPECT_EQ(Shown(headless, w, 7, 3), 0x113040u);
    ASSERT_EQ(i->Detach(i), 0);
    EXPECT_EQ(i->ShowView(i, 0), kViewNotReady);
    plat::DestroyWindow(w);
}
