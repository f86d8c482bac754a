/*
 * Shows small bitmaps through the wallpaper service and checks what becomes visible outside it. On
 * the root pixmap route the test reads pixels back from the pixmap that the root window's property
 * names; on the desktop settings route it watches the settings keys change. The fixture gives each
 * test its own temporary directory, and the picture is written there before Show gets its path.
 * The pixel test is skipped without an X display, the settings test without the background schema.
 */
#include <gtest/gtest.h>

#include "platform/desktop/DesktopWallpaper.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop/testing/XServer.h"

namespace {

using plat::WallpaperCall;
using plat::WallpaperMode;
using plat::desktop::CreateDesktopWallpaper;
using plat::desktop::WallpaperRoute;

// A 24-bit BMP of 2 x 2 pixels, 0xRRGGBB, rows top-down.
void WriteBmp(const std::string& path, const uint32_t (&rgb)[4]) {
    std::vector<uint8_t> b = {'B', 'M'};
    auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i))); };
    auto u16 = [&](uint16_t v) { b.push_back(uint8_t(v)); b.push_back(uint8_t(v >> 8)); };
    // The file header is 14 bytes and the info header 40, so pixels start at 54. Two rows of 8
    // bytes make the 16 added to the file size.
    u32(54 + 16); u32(0); u32(54);
    u32(40); u32(2); u32(2); u16(1); u16(24); u32(0); u32(16); u32(2835); u32(2835); u32(0); u32(0);
    // The height in the header is positive, which in a BMP means the last row is stored first.
    for (int row = 1; row >= 0; row--) {  // bottom-up
        for (int x = 0; x < 2; x++) {
            const uint32_t c = rgb[row * 2 + x];
            // Pixels are stored blue, green, red, so 0xFF0000 is written as 00 00 FF.
            b.push_back(uint8_t(c));
            b.push_back(uint8_t(c >> 8));
            b.push_back(uint8_t(c >> 16));
        }
        // Rows are padded to a multiple of four bytes: two pixels take 6, so two zeros bring the
        // row to 8.
        b.push_back(0);
        b.push_back(0);
    }
    FILE* f = fopen(path.c_str(), "wb");
    // A failed ASSERT returns from this helper only; the calling test carries on.
    ASSERT_NE(f, nullptr);
    fwrite(b.data(), 1, b.size(), f);
    fclose(f);
}

class DesktopWallpaperTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
        // string literal.
        char tmpl[] = "/tmp/pel-desk-wp-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        path_ = dir_ + "/wallpaper.bmp";
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    std::string dir_, path_;
};

// The root's background pixmap as published, and its pixels at points.
Pixmap RootPixmap(Display* dpy) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Pixmap p = None;
    // Asks for one item of type PIXMAP. Xlib hands out 32-bit property items as longs, which is
    // why the data can be read as a Pixmap. A property that is absent, of another type or of
    // another count leaves None.
    if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "_XROOTPMAP_ID", False), 0,
                           1, False, XA_PIXMAP, &type, &format, &count, &after, &data) == Success &&
        type == XA_PIXMAP && count == 1)
        p = *reinterpret_cast<Pixmap*>(data);
    if (data) XFree(data);
    return p;
}

uint32_t PixelAt(Display* dpy, Pixmap p, int x, int y) {
    XImage* image = XGetImage(dpy, p, x, y, 1, 1, AllPlanes, ZPixmap);
    // The masked result below has a zero top byte, so this value cannot be mistaken for a colour
    // when the fetch fails.
    if (!image) return 0xDEADBEEF;
    const uint32_t v = uint32_t(XGetPixel(image, 0, 0)) & 0xFFFFFF;
    XDestroyImage(image);
    return v;
}

TEST_F(DesktopWallpaperTest, TheRootPixmapShowsThePictureCentredOrTiled) {
    std::string error;
    Display* dpy = plat::desktop::testing::TestDisplay(&error);
    if (!dpy) GTEST_SKIP() << error;
    const int w = DisplayWidth(dpy, DefaultScreen(dpy)), h = DisplayHeight(dpy, DefaultScreen(dpy));
    std::unique_ptr<plat::WallpaperService> service(CreateDesktopWallpaper(WallpaperRoute::kRootPixmap));
    WriteBmp(path_, {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF});

    ASSERT_TRUE(service->Show({path_, WallpaperMode::kCentered, 3}));
    Pixmap centred = RootPixmap(dpy);
    ASSERT_NE(centred, Pixmap(None));
    // The same halving for both axes: a width of 1280 puts the picture's left column at 639 and
    // its right one at 640. The screen's corners lie outside the picture and are expected black.
    const int cx = (w - 2) / 2, cy = (h - 2) / 2;
    struct Point { int x, y; uint32_t rgb; };
    for (const Point& p : {Point{cx, cy, 0xFF0000}, Point{cx + 1, cy, 0x00FF00},
                           Point{cx, cy + 1, 0x0000FF}, Point{cx + 1, cy + 1, 0xFFFFFF},
                           Point{0, 0, 0}, Point{w - 1, h - 1, 0}})
        EXPECT_EQ(PixelAt(dpy, centred, p.x, p.y), p.rgb) << p.x << "," << p.y;

    ASSERT_TRUE(service->Show({path_, WallpaperMode::kTiled, 3}));
    // The property is read again because the pixmap it names may change with each Show.
    Pixmap tiled = RootPixmap(dpy);
    // Tiling from the origin shows picture pixel (x mod 2, y mod 2): (3, 1) is the white one at
    // (1, 1), and (0, 5) the blue one at (0, 1).
    for (const Point& p : {Point{0, 0, 0xFF0000}, Point{2, 0, 0xFF0000}, Point{3, 1, 0xFFFFFF},
                           Point{0, 5, 0x0000FF}})
        EXPECT_EQ(PixelAt(dpy, tiled, p.x, p.y), p.rgb) << p.x << "," << p.y;

    // The same file rewritten is read again.
    WriteBmp(path_, {0x123456, 0x123456, 0x123456, 0x123456});
    ASSERT_TRUE(service->Show({path_, WallpaperMode::kTiled, 3}));
    EXPECT_EQ(PixelAt(dpy, RootPixmap(dpy), 0, 0), 0x123456u);
}

TEST_F(DesktopWallpaperTest, AnUnreadablePictureIsRefused) {
    std::unique_ptr<plat::WallpaperService> service(CreateDesktopWallpaper(WallpaperRoute::kRootPixmap));
    // The BMP signature is right but no valid header follows, so a check of the first two bytes
    // alone would not pass this test.
    FILE* f = fopen(path_.c_str(), "wb");
    fputs("BMnot a picture", f);
    fclose(f);
    EXPECT_FALSE(service->Show({path_, WallpaperMode::kCentered, 3}));
    EXPECT_FALSE(service->Show({dir_ + "/missing.bmp", WallpaperMode::kCentered, 3}));
}

TEST_F(DesktopWallpaperTest, TheDesktopSettingsNameThePictureAnewEachTime) {
    // GIO chooses its default backend once per process, so this has to come before the first
    // settings object is made.
    setenv("GSETTINGS_BACKEND", "memory", 1);
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    // The lookup answers null for a schema that is not installed, whereas g_settings_new would
    // abort the process.
    GSettingsSchema* schema =
        source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.background", TRUE) : nullptr;
    if (!schema) GTEST_SKIP() << "no background settings schema";
    EXPECT_EQ(plat::desktop::DefaultWallpaperRoute(), WallpaperRoute::kRootPixmap)
        << "settings kept only in memory change nothing";
    WriteBmp(path_, {0, 0, 0, 0});
    // The null backend selects the default one, so this object sees changes made through other
    // settings objects in the process.
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    std::vector<std::string> seen;
    // A lambda without captures converts to the plain function pointer GObject needs; the vector
    // therefore travels as user data.
    g_signal_connect(settings, "changed::picture-uri",
                     G_CALLBACK(+[](GSettings* s, const gchar* key, gpointer user) {
                         gchar* v = g_settings_get_string(s, key);
                         static_cast<std::vector<std::string>*>(user)->push_back(v);
                         g_free(v);
                     }),
                     &seen);
    std::unique_ptr<plat::WallpaperService> service(
        CreateDesktopWallpaper(WallpaperRoute::kDesktopSettings));
    gchar* uri = g_filename_to_uri(path_.c_str(), nullptr, nullptr);
    ASSERT_TRUE(service->Show({path_, WallpaperMode::kTiled, 3}));
    // Runs the default context without blocking until nothing is pending, so queued change notices
    // reach the handler before the comparison.
    while (g_main_context_iteration(nullptr, FALSE)) {}
    EXPECT_EQ(seen, std::vector<std::string>({uri}));
    gchar* option = g_settings_get_string(settings, "picture-options");
    EXPECT_STREQ(option, "wallpaper");
    g_free(option);
    ASSERT_TRUE(service->Show({path_, WallpaperMode::kCentered, 3}));
    while (g_main_context_iteration(nullptr, FALSE)) {}
    // The path is the same as before, so its URI alone would be no change. The empty value in
    // between makes the second Show noticeable.
    EXPECT_EQ(seen, std::vector<std::string>({uri, "", uri}));
    option = g_settings_get_string(settings, "picture-options");
    EXPECT_STREQ(option, "centered");
    g_free(option);
    g_free(uri);
    g_object_unref(settings);
    g_settings_schema_unref(schema);
}

}  // namespace
