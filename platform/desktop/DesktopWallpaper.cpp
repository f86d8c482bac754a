/*
 * Shows a picture file as the desktop background by one of two services. One writes the picture's
 * URI and placement into the desktop's GSettings. The other draws the picture into a pixmap of the
 * screen's size and leaves that on the X root window after its connection closes. A static
 * initialiser registers a factory, which picks the route when it is called. Each service holds its
 * own mutex through a whole Show, so calls on one object run one after another.
 */
#include "platform/desktop/DesktopWallpaper.h"

#define G_SETTINGS_ENABLE_BACKEND
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/Debug.h"

namespace plat::desktop {
namespace {

constexpr const char* kBackgroundSchema = "org.gnome.desktop.background";

// Null when the schema is not installed; otherwise a reference the caller must release. Looking it
// up first matters because GSettings aborts the program when asked for a schema that does not
// exist.
GSettingsSchema* BackgroundSchema() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    return source ? g_settings_schema_source_lookup(source, kBackgroundSchema, TRUE) : nullptr;
}

class SettingsWallpaper : public WallpaperService {
public:
    bool Show(const WallpaperCall& call) override {
        std::lock_guard<std::mutex> lock(mutex_);
        GSettingsSchema* schema = BackgroundSchema();
        if (!schema) return false;
        GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
        // Only an absolute path converts; a relative one gives null, and Show fails before any
        // setting has changed.
        gchar* made = g_filename_to_uri(call.path.c_str(), nullptr, nullptr);
        if (!made) {
            g_settings_schema_unref(schema);
            return false;
        }
        const std::string uri = made;
        g_free(made);
        g_settings_set_string(settings, "picture-options", WallpaperPictureOption(call.mode));
        for (const char* key : {"picture-uri", "picture-uri-dark"}) {
            // Reading or writing a key that the schema lacks would abort the program, so a schema
            // without the dark variant skips it.
            if (!g_settings_schema_has_key(schema, key)) continue;
            // The desktop reads the picture again only when the setting
            // changes, so the file shown already is named anew.
            gchar* old = g_settings_get_string(settings, key);
            if (old && uri == old) g_settings_set_string(settings, key, "");
            g_free(old);
            g_settings_set_string(settings, key, uri.c_str());
        }
        // Writes are asynchronous; this waits until they have been handed to the backend.
        g_settings_sync();
        g_object_unref(settings);
        g_settings_schema_unref(schema);
        return true;
    }

private:
    std::mutex mutex_;
};

// Position of the mask's lowest set bit: 0xF800 gives 11. A zero mask gives 0 instead of looping
// for ever.
int Shift(unsigned long mask) {
    int s = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++s;
    }
    return s;
}

// Rounds an 8-bit channel to the mask's width and moves it into place. With mask 0xF800, max is
// 31, so 128 becomes (3968 + 127) / 255 = 16, shifted to 0x8000.
unsigned long Scale(unsigned v, unsigned long mask) {
    const int s = Shift(mask);
    const unsigned long max = mask >> s;
    return ((v * max + 127) / 255) << s;
}

class RootPixmapWallpaper : public WallpaperService {
public:
    bool Show(const WallpaperCall& call) override {
        std::lock_guard<std::mutex> lock(mutex_);
        GError* error = nullptr;
        GdkPixbuf* picture = gdk_pixbuf_new_from_file(call.path.c_str(), &error);
        if (!picture) {
            std::string line = "wallpaper: ";
            line += error && error->message ? error->message : "the picture cannot be read";
            line += "\n";
            OutputDebugText(line.c_str());
            if (error) g_error_free(error);
            return false;
        }
        // A connection for this picture alone: the close-down mode set in Paint then keeps only
        // this picture's resources, and killing that client later frees just them.
        Display* dpy = XOpenDisplay(nullptr);
        if (!dpy) {
            g_object_unref(picture);
            return false;
        }
        const bool ok = Paint(dpy, picture, call.mode);
        g_object_unref(picture);
        XCloseDisplay(dpy);
        return ok;
    }

private:
    static bool Paint(Display* dpy, GdkPixbuf* picture, WallpaperMode mode) {
        const int screen = DefaultScreen(dpy);
        const Window root = RootWindow(dpy, screen);
        Visual* visual = DefaultVisual(dpy, screen);
        const int depth = DefaultDepth(dpy, screen);
        // Pixels are composed from the visual's colour masks, which needs TrueColor; no colormap
        // is consulted.
        if (visual->c_class != TrueColor || depth < 15) return false;
        const int w = DisplayWidth(dpy, screen), h = DisplayHeight(dpy, screen);
        XImage* image = XCreateImage(dpy, visual, depth, ZPixmap, 0, nullptr, w, h, 32, 0);
        if (!image) return false;
        // Zeroed memory leaves black wherever the picture does not reach. XDestroyImage releases
        // this buffer with free, so it must come from the malloc family.
        image->data = static_cast<char*>(calloc(size_t(image->bytes_per_line) * h, 1));
        if (!image->data) {
            XDestroyImage(image);
            return false;
        }
        const int pw = gdk_pixbuf_get_width(picture), ph = gdk_pixbuf_get_height(picture);
        const int channels = gdk_pixbuf_get_n_channels(picture);
        const int stride = gdk_pixbuf_get_rowstride(picture);
        const guchar* pixels = gdk_pixbuf_read_pixels(picture);
        const bool tiled = mode == WallpaperMode::kTiled;
        // Every mode but tiled centres the picture unscaled. On a width of 1920, an 800-wide
        // picture starts at 560, while a 2000-wide one gets -40 and loses 40 columns on each side.
        // Tiling starts at 0, so the remainders below are never negative.
        const int ox = tiled ? 0 : (w - pw) / 2, oy = tiled ? 0 : (h - ph) / 2;
        for (int y = 0; y < h; y++) {
            int sy = y - oy;
            if (tiled) sy %= ph;
            if (sy < 0 || sy >= ph) continue;
            for (int x = 0; x < w; x++) {
                int sx = x - ox;
                if (tiled) sx %= pw;
                if (sx < 0 || sx >= pw) continue;
                const guchar* p = pixels + size_t(sy) * stride + size_t(sx) * channels;
                unsigned r = p[0], g = p[1], b = p[2];
                if (channels == 4) {  // over black
                    r = r * p[3] / 255;
                    g = g * p[3] / 255;
                    b = b * p[3] / 255;
                }
                XPutPixel(image, x, y,
                          Scale(r, visual->red_mask) | Scale(g, visual->green_mask) |
                              Scale(b, visual->blue_mask));
            }
        }
        const Pixmap pixmap = XCreatePixmap(dpy, root, w, h, depth);
        GC gc = XCreateGC(dpy, pixmap, 0, nullptr);
        XPutImage(dpy, pixmap, gc, image, 0, 0, 0, 0, w, h);
        XFreeGC(dpy, gc);
        XDestroyImage(image);

        // The pixmap that an earlier run left is freed with its client.
        const Atom rootId = XInternAtom(dpy, "_XROOTPMAP_ID", False);
        const Atom setrootId = XInternAtom(dpy, "ESETROOT_PMAP_ID", False);
        // Stays set only if both properties name the same pixmap; a missing or differing one
        // resets it. XKillClient closes down the whole client that made the pixmap, so one
        // property alone is not enough.
        Pixmap previous = None;
        for (Atom a : {rootId, setrootId}) {
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(dpy, root, a, 0, 1, False, XA_PIXMAP, &type, &format, &count,
                                   &after, &data) == Success &&
                type == XA_PIXMAP && format == 32 && count == 1 && data) {
                // Xlib returns format 32 data as an array of longs, even where a long has 64 bits,
                // so a Pixmap can be read directly.
                const Pixmap p = *reinterpret_cast<Pixmap*>(data);
                if (a == rootId) previous = p;
                else if (p != previous) previous = None;
            } else if (a == setrootId) {
                previous = None;
            }
            if (data) XFree(data);
        }
        if (previous != None) XKillClient(dpy, previous);

        // Setting the background does not repaint the window; the clear does.
        XSetWindowBackgroundPixmap(dpy, root, pixmap);
        XClearWindow(dpy, root);
        XChangeProperty(dpy, root, rootId, XA_PIXMAP, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&pixmap), 1);
        XChangeProperty(dpy, root, setrootId, XA_PIXMAP, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&pixmap), 1);
        // The pixmap outlives this connection; the next picture frees it.
        XSetCloseDownMode(dpy, RetainPermanent);
        XSync(dpy, False);
        return true;
    }

    std::mutex mutex_;
};

WallpaperService* MakeDefault() { return CreateDesktopWallpaper(DefaultWallpaperRoute()); }

// Exists only for its initialiser, which registers the factory as the program loads. No settings
// or display are touched until the factory is called.
[[maybe_unused]] const bool g_registered = [] {
    RegisterDesktopWallpaper(&MakeDefault);
    return true;
}();

}  // namespace

WallpaperService* CreateDesktopWallpaper(WallpaperRoute route) {
    if (route == WallpaperRoute::kDesktopSettings) return new SettingsWallpaper;
    return new RootPixmapWallpaper;
}

WallpaperRoute DefaultWallpaperRoute() {
    GSettingsSchema* schema = BackgroundSchema();
    if (!schema) return WallpaperRoute::kRootPixmap;
    g_settings_schema_unref(schema);
    // Settings that live only in this process would change nothing.
    GSettingsBackend* backend = g_settings_backend_get_default();
    // The memory backend's type is not in GIO's public headers, so it is recognised by name,
    // before the reference is dropped.
    const bool kept = backend && std::strcmp(G_OBJECT_TYPE_NAME(backend), "GMemorySettingsBackend") != 0;
    if (backend) g_object_unref(backend);
    return kept ? WallpaperRoute::kDesktopSettings : WallpaperRoute::kRootPixmap;
}

}  // namespace plat::desktop
