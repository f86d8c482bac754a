// A small engine program for the desktop: a per-pixel-alpha window with a
// soft disc and a ring that is click-through where it is transparent, and a
// plain window with a caption. It ends after the seconds given (default 5)
// or when the plain window is closed. With PEL_DEMO_WAIT set it prints
// "ending" when the time is up and ends after the next line on its input.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "platform/Message.h"
#include "platform/Surface.h"
#include "platform/Window.h"
#include "platform/WindowBackend.h"
#include "platform/desktop/DesktopBackend.h"

namespace {

using namespace plat;

LResult Proc(WindowHandle w, uint32_t message, WParam wParam, LParam lParam) {
    switch (message) {
        case kWmTimer:
            // Says it is about to end and waits for a line on its input,
            // so that a screenshot can be taken of it running.
            printf("ending\n");
            fflush(stdout);
            if (getenv("PEL_DEMO_WAIT")) {
                char line[8];
                if (!fgets(line, sizeof line, stdin)) line[0] = 0;
            }
            PostQuitMessage(0);
            return 0;
        case kWmClose:
            PostQuitMessage(0);
            return 0;
        case kWmPaint: {
            // The class has no background brush: the window paints its own
            // light grey, which the backend keeps for later exposes.
            PaintStruct ps;
            const DcHandle dc = BeginPaint(w, &ps);
            SurfacePixels px{};
            if (dc && GetSurfacePixels(dc, &px) && px.bitCount == 32) {
                const Rect& r = ps.paint;
                for (int32_t y = std::max(r.top, 0); y < std::min(r.bottom, px.height); y++) {
                    uint32_t* row = reinterpret_cast<uint32_t*>(px.top + int64_t(y) * px.stride);
                    for (int32_t x = std::max(r.left, 0); x < std::min(r.right, px.width); x++)
                        row[x] = 0xFFF2F0EC;
                }
                MarkSurfaceTouched(dc, r);
            }
            EndPaint(w, &ps);
            return 0;
        }
        default:
            return DefWindowProc(w, message, wParam, lParam);
    }
}

// A disc fading out towards its edge inside an opaque ring, premultiplied.
std::vector<uint8_t> Picture(int size) {
    std::vector<uint8_t> px(static_cast<size_t>(size) * size * 4);
    const double c = (size - 1) / 2.0;
    for (int y = 0; y < size; y++) {
        for (int x = 0; x < size; x++) {
            const double r = hypot(x - c, y - c) / c;
            double a = 0, red = 0, green = 0, blue = 0;
            if (r < 0.7) {
                a = 1.0 - r / 0.7 * 0.6;
                red = 0.95, green = 0.55, blue = 0.2;
            } else if (r > 0.85 && r <= 1.0) {
                a = 1.0;
                red = 0.2, green = 0.4, blue = 0.9;
            }
            uint8_t* p = &px[(static_cast<size_t>(y) * size + x) * 4];
            p[0] = static_cast<uint8_t>(lround(blue * a * 255));
            p[1] = static_cast<uint8_t>(lround(green * a * 255));
            p[2] = static_cast<uint8_t>(lround(red * a * 255));
            p[3] = static_cast<uint8_t>(lround(a * 255));
        }
    }
    return px;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? atoi(argv[1]) : 5;
    WindowBackend& backend = ActiveBackend();
    printf("backend: %s\n", backend.Name());
    WindowClass wc{};
    wc.proc = Proc;
    wc.className = "PellamorDesktopDemo";
    if (!RegisterClass(&wc)) return 1;
    WindowHandle plain = CreateWindowEx(0, "PellamorDesktopDemo", "Pellamor desktop demo",
                                        kWsOverlappedWindow | kWsVisible, 80, 80, 320, 200,
                                        nullptr, nullptr, nullptr, nullptr);
    const int size = 240;
    WindowHandle layered = CreateWindowEx(kWsExLayered | kWsExTopmost | kWsExToolWindow,
                                          "PellamorDesktopDemo", "", kWsPopup | kWsVisible, 300,
                                          160, size, size, nullptr, nullptr, nullptr, nullptr);
    if (!plain || !layered) return 1;
    std::vector<uint8_t> px = Picture(size);
    backend.PresentLayeredFrame(layered,
                                LayeredFrame{size, size, size * 4, px.data(), {300, 160}, 255});
    // The time starts once the desktop has the windows.
    if (strcmp(backend.Name(), "desktop") == 0) plat::desktop::FlushGtkThread();
    SetTimer(plain, 1, static_cast<uint32_t>(seconds > 0 ? seconds : 1) * 1000, nullptr);
    Msg msg;
    while (GetMessage(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    DestroyWindow(layered);
    DestroyWindow(plain);
    return 0;
}
