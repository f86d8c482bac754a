// Tray icons as GtkStatusIcons in the desktop's XEmbed notification area;
// their presses and releases go to the callback.
#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Message.h"
#include "platform/Tray.h"
#include "platform/WindowInternal.h"
#include "platform/desktop/DesktopServices.h"
#include "platform/desktop/GtkThread.h"

namespace plat::desktop {
namespace {

// An icon's pixels as a GdkPixbuf takes them: red, green, blue, alpha, not
// premultiplied.
struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> rgba;
};

Picture PictureOf(IconHandle icon) {
    Picture p;
    IconImage image;
    if (!detail::IconImageOf(icon, &image) || image.width <= 0 || image.height <= 0) return p;
    p.width = image.width;
    p.height = image.height;
    const size_t n = static_cast<size_t>(p.width) * p.height;
    p.rgba.resize(n * 4);
    for (size_t i = 0; i < n; i++) {
        const uint8_t* s = image.pixels + i * 4;
        uint8_t* d = p.rgba.data() + i * 4;
        const uint8_t a = s[3];
        auto un = [a](uint8_t c) {
            return a ? static_cast<uint8_t>(std::min(255, (c * 255 + a / 2) / a)) : uint8_t{0};
        };
        d[0] = un(s[2]);
        d[1] = un(s[1]);
        d[2] = un(s[0]);
        d[3] = a;
    }
    return p;
}

// GTK thread: a pixbuf that owns a copy of the pixels.
GdkPixbuf* PixbufOf(const Picture& p) {
    if (p.rgba.empty()) return nullptr;
    GBytes* bytes = g_bytes_new(p.rgba.data(), p.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, p.width,
                                                  p.height, p.width * 4);
    g_bytes_unref(bytes);
    return pixbuf;
}

struct Icon {
    TrayIconView view;  // on the GTK thread
    GtkStatusIcon* status = nullptr;
};

using Key = std::pair<WindowHandle, uint32_t>;

uint32_t MouseMessage(guint button, GdkEventType type) {
    const bool down = type == GDK_BUTTON_PRESS;
    const bool twice = type == GDK_2BUTTON_PRESS;
    switch (button) {
        case 1: return down ? kWmLButtonDown : twice ? kWmLButtonDblClk : kWmLButtonUp;
        case 2: return down ? kWmMButtonDown : twice ? kWmMButtonDblClk : kWmMButtonUp;
        case 3: return down ? kWmRButtonDown : twice ? kWmRButtonDblClk : kWmRButtonUp;
        default: return 0;
    }
}

gboolean OnStatusButton(GtkStatusIcon*, GdkEventButton* e, gpointer data) {
    const Icon* icon = static_cast<Icon*>(data);
    if (e->type == GDK_3BUTTON_PRESS) return TRUE;
    if (const uint32_t m = MouseMessage(e->button, e->type)) {
        DeliverTrayEvent(icon->view.window, icon->view.id, m);
    }
    return TRUE;
}

void Show(Icon* icon) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_tooltip_text(icon->status, SjisToUtf8(icon->view.tip).c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
}

class DesktopTray : public TrayService {
public:
    bool Add(const TrayIconView& view) override {
        Picture picture = PictureOf(view.icon);
        RunOnGtk([this, view, picture] {
            auto& slot = icons_[Key{view.window, view.id}];
            slot = std::make_unique<Icon>();
            Icon* icon = slot.get();
            icon->view = view;
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            icon->status = gtk_status_icon_new();
            if (GdkPixbuf* p = PixbufOf(picture)) {
                gtk_status_icon_set_from_pixbuf(icon->status, p);
                g_object_unref(p);
            }
            g_signal_connect(icon->status, "button-press-event", G_CALLBACK(OnStatusButton), icon);
            g_signal_connect(icon->status, "button-release-event", G_CALLBACK(OnStatusButton),
                             icon);
            Show(icon);
            gtk_status_icon_set_visible(icon->status, TRUE);
            G_GNUC_END_IGNORE_DEPRECATIONS
        });
        return true;
    }

    bool Modify(const TrayIconView& view) override {
        Picture picture = PictureOf(view.icon);
        RunOnGtk([this, view, picture] {
            auto it = icons_.find(Key{view.window, view.id});
            if (it == icons_.end()) return;
            Icon* icon = it->second.get();
            const bool newPicture = view.icon != icon->view.icon;
            icon->view = view;
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            if (newPicture) {
                if (GdkPixbuf* p = PixbufOf(picture)) {
                    gtk_status_icon_set_from_pixbuf(icon->status, p);
                    g_object_unref(p);
                }
            }
            Show(icon);
            G_GNUC_END_IGNORE_DEPRECATIONS
        });
        return true;
    }

    void Remove(WindowHandle window, uint32_t id) override {
        RunOnGtk([this, window, id] {
            auto it = icons_.find(Key{window, id});
            if (it == icons_.end()) return;
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            gtk_status_icon_set_visible(it->second->status, FALSE);
            G_GNUC_END_IGNORE_DEPRECATIONS
            g_object_unref(it->second->status);
            icons_.erase(it);
        });
    }

    // GTK thread.
    bool Area(WindowHandle window, uint32_t id, Rect* area) {
        auto it = icons_.find(Key{window, id});
        if (it == icons_.end()) return false;
        GdkRectangle r;
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        if (!gtk_status_icon_is_embedded(it->second->status) ||
            !gtk_status_icon_get_geometry(it->second->status, nullptr, &r, nullptr)) {
            return false;
        }
        G_GNUC_END_IGNORE_DEPRECATIONS
        *area = Rect{r.x, r.y, r.x + r.width, r.y + r.height};
        return r.width > 0 && r.height > 0;
    }

private:
    std::map<Key, std::unique_ptr<Icon>> icons_;  // GTK thread
};

DesktopTray& TheTray() {
    static DesktopTray* tray = new DesktopTray;
    return *tray;
}

}  // namespace

void InstallDesktopTray() {
    SetTrayService(&TheTray());
}

GdkPixbuf* IconPixbuf(IconHandle icon) {
    return PixbufOf(PictureOf(icon));
}

bool TrayIconArea(WindowHandle window, uint32_t id, Rect* area) {
    return CallOnGtk([&] { return TheTray().Area(window, id, area); });
}

}  // namespace plat::desktop
