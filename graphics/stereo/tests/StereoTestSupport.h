// Eye pictures and windows for the view tests.
#pragma once

#include <cstdint>
#include <cstring>

#include "graphics/stereo/E3DImageView.h"
#include "platform/HeadlessBackend.h"
#include "platform/Message.h"
#include "platform/Window.h"

namespace stereo_test {

// A descriptor of 32-bit pixels, rows `stride` bytes apart; a negative
// stride stores the rows bottom-up.
inline E3DViewBuffer DescribePixels(uint32_t* pixels, int32_t w, int32_t h, int32_t stride) {
    E3DViewBuffer d{};
    d.flags = kViewBufferPixels;
    d.width = w;
    d.height = h;
    d.bitsPerPixel = 32;
    d.stride = stride;
    d.pixels = reinterpret_cast<uint8_t*>(pixels) + (stride < 0 ? (h - 1) * -stride : 0);
    return d;
}

inline plat::LResult TestWindowProc(plat::WindowHandle w, uint32_t m, plat::WParam wp,
                                    plat::LParam lp) {
    return plat::DefWindowProc(w, m, wp, lp);
}

// A visible popup window of its own class on the headless backend.
inline plat::WindowHandle MakeTestWindow(const char* className, int32_t x, int32_t y, int32_t w,
                                         int32_t h) {
    plat::WindowClass c{};
    c.proc = &TestWindowProc;
    c.className = className;
    plat::RegisterClass(&c);
    return plat::CreateWindowEx(0, className, "t", plat::kWsPopup | plat::kWsVisible, x, y, w, h,
                                nullptr, nullptr, nullptr, nullptr);
}

// The colour (without alpha) last shown at (x, y) of a window's client area.
inline uint32_t ShownPixel(plat::WindowHandle window, int32_t x, int32_t y) {
    plat::HeadlessBackend::StoredFrame f;
    if (!plat::ActiveHeadlessBackend()->GetLastWindowPixels(window, &f)) return 0xDEADBEEF;
    uint32_t v;
    std::memcpy(&v, f.pixels.data() + (static_cast<size_t>(y) * f.width + x) * 4, 4);
    return v & 0xFFFFFF;
}

}  // namespace stereo_test
