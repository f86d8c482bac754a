/*
 * Shows the engine's top-level windows as GTK windows on an X11 desktop, and passes pointer, key,
 * focus, expose and input-method events back to the window service. Engine threads call the
 * backend class, which forwards to one process-wide object; that copies its arguments and hands
 * closures to the GTK thread, where the widgets live. A mutex guards the state both sides touch:
 * parents, layered flags, waiting frames and screen sizes. The map of native windows belongs to
 * the GTK thread alone. Layered windows show whole frames, the newest replacing the last, while
 * ordinary windows gather painted pieces in a store that answers exposes. The factory starts GTK
 * once, before it hands out a backend.
 */
#include "platform/desktop/DesktopBackend.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Ime.h"
#include "platform/Input.h"
#include "platform/Message.h"
#include "platform/Window.h"
#include "platform/desktop/DesktopServices.h"
#include "platform/desktop/GtkThread.h"
#include "platform/desktop/Keys.h"
#include "platform/desktop/LayeredPixels.h"

namespace plat::desktop {
namespace {

// A top-level window as the GTK thread keeps it.
struct Native {
    // Stays usable as signal data because each Native sits behind its own unique_ptr, so its
    // address holds while the map around it changes.
    WindowHandle handle = nullptr;
    GtkWidget* widget = nullptr;
    NativeWindowState state{};
    // Set once in CreateOnGtk, since the visual that frames need is chosen there; later style
    // updates leave it alone.
    bool layered = false;
    cairo_surface_t* frame = nullptr;  // the layered window's pixels
    // False until ShowFrame has shaped the input from a frame, and again after ApplyStyle empties
    // that shape, so the next frame sets it even if its mask equals inputMask.
    bool hasInputMask = false;
    std::vector<uint8_t> inputMask;
    // True while a bounding shape is in force: the empty one before the first frame, or one cut
    // from a frame's alpha when there is no compositor.
    bool bounded = false;
    std::vector<uint8_t> boundMask;
    // Place skips a rectangle equal to this one, and OnConfigure reports only those that differ,
    // so our own moves do not come back as the user's.
    Rect placed{0, 0, 0, 0};  // the rectangle last asked of the desktop
    // The part of a wheel notch left over from earlier smooth events, between -1 and 1 once
    // OnScroll returns.
    double smoothScroll = 0;
    // What the engine painted of an ordinary window, and where it did.
    cairo_surface_t* kept = nullptr;
    // The part of `kept` painted so far, in window coordinates. Keep makes the two together, so
    // this is non-null whenever `kept` is.
    cairo_region_t* got = nullptr;
    // The window's input method, and what it did during the key it filters.
    GtkIMContext* im = nullptr;
    // True between the input method's preedit start and end. Repeated signals are dropped by it,
    // so the service sees starts and ends in pairs.
    bool preediting = false;
    // True only while OnKey is inside the input method's filter call. The signal handlers then
    // leave text and composition ends for OnKey to deliver in order.
    bool filtering = false;
    bool endedInFilter = false;
    // UTF-8 text committed during the filter call outside a composition. It is a string because
    // one key may commit more than once.
    std::string keyText;
};

// Delivered in place of the real key when the input method took the key and left no text for it,
// or when the key has no code of its own.
constexpr uint32_t kVkProcessKey = 0xE5;

// A frame handed over by an engine thread, tightly packed.
struct PendingFrame {
    // Rows run top to bottom, width * 4 bytes each, with no padding. For an ordinary window this
    // holds just the touched part, and the position is that part's place on the screen.
    int32_t width = 0;
    int32_t height = 0;
    Point position{0, 0};
    std::vector<uint8_t> pixels;
};

// Also decides whose moves count: OnConfigure reports moves for decorated windows and ignores the
// others.
bool Decorated(const NativeWindowState& s) {
    return !(s.style & kWsPopup);
}

// The caller destroys the region. No rectangles give an empty region, which shapes a window down
// to nothing; a null region would instead remove the shape.
cairo_region_t* RegionFromMask(const std::vector<uint8_t>& mask, int32_t w, int32_t h) {
    std::vector<Rect> rects = MaskRectangles(mask, w, h);
    std::vector<cairo_rectangle_int_t> cr(rects.size());
    for (size_t i = 0; i < rects.size(); i++) {
        cr[i] = cairo_rectangle_int_t{rects[i].left, rects[i].top, rects[i].Width(),
                                      rects[i].Height()};
    }
    return cairo_region_create_rectangles(cr.data(), static_cast<int>(cr.size()));
}

// X numbers the buttons left, middle, right, and uses 4 to 7 for scrolling, so the side buttons
// start at 8. Zero means the button is not delivered.
uint32_t ButtonKey(guint button) {
    switch (button) {
        case 1: return kVkLButton;
        case 2: return kVkMButton;
        case 3: return kVkRButton;
        case 8: return kVkXButton1;
        case 9: return kVkXButton2;
        default: return 0;
    }
}

// Process-wide: GTK runs once, so its windows live here, not in a backend
// object that a test may replace.
class Desktop {
public:
    // The object is not freed, so signal handlers and idle callbacks that hold its pointer stay
    // valid until the process ends.
    static Desktop& Get() {
        static Desktop* d = new Desktop;
        return *d;
    }

    // Engine side, any thread.
    Rect ScreenRect() {
        // UpdateScreen writes the rectangle on the GTK thread while engine threads read it here,
        // so it is copied out under the lock.
        std::lock_guard<std::mutex> lock(mutex_);
        return screen_;
    }
    Rect WorkArea() {
        std::lock_guard<std::mutex> lock(mutex_);
        return work_;
    }

    // The bookkeeping is done before this returns and the widget is built on the GTK thread.
    // Present and RootOf can therefore answer for the window at once, whether or not its widget
    // exists yet.
    void Create(WindowHandle h, const NativeWindowState& state) {
        // Children and message-only windows have no window of their own on
        // the desktop; a child's input arrives through its top-level one.
        if (state.parent || state.messageOnly) {
            std::lock_guard<std::mutex> lock(mutex_);
            // A message-only window without a parent maps to null, so RootOf gives null for it and
            // calls that go through RootOf find no native window.
            parents_[h] = state.parent;
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Present takes frames only where this is true, PresentPixels only where it is false.
            // Like Native::layered it keeps the value from creation.
            topLevel_[h] = (state.exStyle & kWsExLayered) != 0;
        }
        NativeWindowState s = state;
        // The class name's pointer belongs to the caller and may be gone when the closure runs.
        // The text travels as a converted copy, and the pointer in the copied state is cleared.
        std::string className = state.className ? SjisToUtf8(state.className) : "";
        s.className = nullptr;
        RunOnGtk([this, h, s, className] { CreateOnGtk(h, s, className); });
    }

    void Update(WindowHandle h, const NativeWindowState& state, uint32_t changed) {
        NativeWindowState s = state;
        s.className = nullptr;
        RunOnGtk([this, h, s, changed] {
            // Children, and windows already destroyed when this runs, have no Native, so the
            // update is dropped. Title and Restack rely on the same lookup.
            if (Native* n = Find(h)) Apply(n, s, changed);
        });
    }

    void Destroy(WindowHandle h) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            parents_.erase(h);
            topLevel_.erase(h);
            // A frame still waiting goes with the window. One that ApplyFrames has already taken
            // out is dropped there if its window can no longer be found.
            pending_.erase(h);
            // Without this, a later window with the same handle value could have its first frame
            // taken for a repeat and not shown.
            presented_.erase(h);
        }
        RunOnGtk([this, h] { DestroyOnGtk(h); });
    }

    void Title(WindowHandle h, const char* title) {
        // Converted on the caller's thread, so the closure owns the text. A null title becomes an
        // empty one.
        std::string t = SjisToUtf8(title ? title : "");
        RunOnGtk([this, h, t] {
            if (Native* n = Find(h)) gtk_window_set_title(GTK_WINDOW(n->widget), t.c_str());
        });
    }

    void Restack(WindowHandle h, WindowHandle behind) {
        RunOnGtk([this, h, behind] {
            Native* n = Find(h);
            GdkWindow* g = n ? gtk_widget_get_window(n->widget) : nullptr;
            if (!g) return;
            Native* b = behind ? Find(behind) : nullptr;
            GdkWindow* bg = b ? gtk_widget_get_window(b->widget) : nullptr;
            if (bg) {
                // FALSE puts the window directly below its sibling. With no sibling, or one that
                // has no native window, the window goes to the top instead.
                gdk_window_restack(g, bg, FALSE);
            } else {
                gdk_window_raise(g);
            }
        });
    }

    void Capture(WindowHandle h) {
        // Only top-level windows can hold the grab, so a child's capture is taken by its root. A
        // null handle stays null through RootOf, and Regrab then gives the capture up.
        WindowHandle root = RootOf(h);
        RunOnGtk([this, root] {
            captureWindow_ = root;
            Regrab();
        });
    }

    // The pointer's shape over our windows; null hides it. The image is
    // copied here, on the caller's thread.
    void SetPointerShape(const NativeCursorShape* shape) {
        // Owns everything the closure needs. There are three cases: hidden, an image when rgba is
        // not empty, or else a system shape chosen by its id.
        struct PointerImage {
            bool hidden = true;
            uint32_t systemId = 0;
            int32_t width = 0, height = 0;
            Point hot{0, 0};
            std::vector<uint8_t> rgba;
        } c;
        if (shape) {
            c.hidden = false;
            c.systemId = shape->systemId;
            if (shape->pixels && shape->width > 0 && shape->height > 0) {
                c.width = shape->width;
                c.height = shape->height;
                c.hot = shape->hotSpot;
                const size_t n = static_cast<size_t>(c.width) * c.height;
                c.rgba.resize(n * 4);
                // The source is premultiplied with blue first, while a pixbuf wants straight alpha
                // with red first. Each colour is divided by alpha with rounding: with alpha 128, a
                // stored 64 becomes (64 * 255 + 64) / 128 = 128. Alpha 0 gives 0 rather than a
                // division by zero, and the cap at 255 covers a colour larger than its alpha.
                for (size_t i = 0; i < n; i++) {
                    const uint8_t* p = shape->pixels + i * 4;
                    const uint8_t a = p[3];
                    auto un = [a](uint8_t v) {
                        return a ? static_cast<uint8_t>(std::min(255, (v * 255 + a / 2) / a))
                                 : uint8_t{0};
                    };
                    c.rgba[i * 4] = un(p[2]);
                    c.rgba[i * 4 + 1] = un(p[1]);
                    c.rgba[i * 4 + 2] = un(p[0]);
                    c.rgba[i * 4 + 3] = a;
                }
            }
        }
        RunOnGtk([this, c] {
            GdkDisplay* d = gdk_display_get_default();
            GdkCursor* cursor = nullptr;
            if (c.hidden) {
                cursor = gdk_cursor_new_for_display(d, GDK_BLANK_CURSOR);
            } else if (!c.rgba.empty()) {
                GBytes* bytes = g_bytes_new(c.rgba.data(), c.rgba.size());
                // The pixbuf keeps its own reference to the bytes, and the cursor takes what it
                // needs from the pixbuf, so both local references are dropped as soon as they have
                // been used.
                GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8,
                                                              c.width, c.height, c.width * 4);
                g_bytes_unref(bytes);
                cursor = gdk_cursor_new_from_pixbuf(d, pixbuf, c.hot.x, c.hot.y);
                g_object_unref(pixbuf);
            } else {
                cursor = gdk_cursor_new_from_name(d, CursorName(c.systemId));
                // A cursor theme may lack the name asked for, in which case GDK returns null.
                if (!cursor) cursor = gdk_cursor_new_from_name(d, "default");
            }
            // This drops only our reference; GDK windows still using the old cursor hold their own
            // until the loop below replaces it.
            if (cursor_) g_object_unref(cursor_);
            cursor_ = cursor;
            // Covers the windows that exist now. CreateOnGtk gives cursor_ to the ones made later.
            for (auto& [h, n] : natives_) {
                if (GdkWindow* g = gtk_widget_get_window(n->widget)) gdk_window_set_cursor(g, cursor_);
            }
        });
    }

    // Confines the pointer to a screen rectangle (null frees it).
    void ClipCursor(const Rect* rect) {
        // The rectangle is copied here, because the caller's pointer need not outlive the call.
        const bool clip = rect != nullptr;
        const Rect r = clip ? *rect : Rect{0, 0, 0, 0};
        RunOnGtk([this, clip, r] {
            if (confine_) {
                gdk_window_destroy(confine_);
                confine_ = nullptr;
            }
            // An empty rectangle leaves no confine window, so it frees the pointer just as null
            // does.
            if (clip && r.Width() > 0 && r.Height() > 0) {
                GdkWindowAttr a{};
                a.x = r.left;
                a.y = r.top;
                a.width = r.Width();
                a.height = r.Height();
                a.wclass = GDK_INPUT_ONLY;
                a.window_type = GDK_WINDOW_TEMP;
                // A child of the root window without a window manager's frame, so its place and
                // size are exactly the clip. Being input-only, it draws nothing.
                confine_ = gdk_window_new(gdk_get_default_root_window(), &a, GDK_WA_X | GDK_WA_Y);
                // It only bounds the pointer: input passes through it.
                cairo_region_t* none = cairo_region_create();
                gdk_window_input_shape_combine_region(confine_, none, 0, 0);
                cairo_region_destroy(none);
                // X confines a grab only to a window that is viewable, so this has to come before
                // Regrab.
                gdk_window_show(confine_);
            }
            // Needed when the clip is lifted too: a capture that is still on has to be taken again
            // without the confinement.
            Regrab();
        });
    }

    void CursorPos(Point p) {
        RunOnGtk([p] {
            GdkDisplay* d = gdk_display_get_default();
            GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(d));
            gdk_device_warp(pointer, gdk_display_get_default_screen(d), p.x, p.y);
        });
    }

    void Activate(WindowHandle h) {
        WindowHandle root = RootOf(h);
        RunOnGtk([this, root] {
            Native* n = Find(root);
            // Presenting a hidden GTK window would show it, so one that is not visible is left
            // alone.
            if (!n || !gtk_widget_get_visible(n->widget)) return;
            if (gtk_window_is_active(GTK_WINDOW(n->widget))) return;
            gtk_window_present_with_time(GTK_WINDOW(n->widget), GDK_CURRENT_TIME);
        });
    }

    // Returns false for an unusable frame or a window that is not a layered top-level one, and
    // true once the frame is queued or matches the last. Copying and scaling happen on the
    // caller's thread before the lock is taken, so other threads do not wait for them.
    bool Present(WindowHandle h, const LayeredFrame& f) {
        // `pixels` is the top row; a bottom-up surface steps back by its stride.
        const int64_t step = f.stride;
        // The stride may have either sign but must span a full row: a width of 100 needs at least
        // 400 or at most -400.
        if (f.width <= 0 || f.height <= 0 || !f.pixels || (step < 0 ? -step : step) < int64_t(f.width) * 4)
            return false;
        PendingFrame p;
        p.width = f.width;
        p.height = f.height;
        p.position = f.position;
        const size_t row = static_cast<size_t>(f.width) * 4;
        p.pixels.resize(row * static_cast<size_t>(f.height));
        for (int32_t y = 0; y < f.height; y++) {
            // With a stride of -400 the rows are read at 0, -400, -800 and so on from `pixels`,
            // which puts a bottom-up surface into top-down order.
            memcpy(p.pixels.data() + row * y, f.pixels + static_cast<ptrdiff_t>(step) * y, row);
        }
        // The constant alpha is worked in before the comparison below, so a fade over an unchanged
        // picture still counts as a new frame.
        ScaleByAlpha(p.pixels.data(), p.width, p.height, static_cast<int32_t>(row),
                     f.constantAlpha);
        bool schedule;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Only a window made layered has the visual for frames.
            auto it = topLevel_.find(h);
            if (it == topLevel_.end() || !it->second) return false;
            // A frame like the last one changes nothing on the screen: a
            // still face costs no conversion, shape or redraw.
            PendingFrame& last = presented_[h];
            // For a first frame the entry has just been made with width 0. The checks above
            // require a positive width, so it cannot match.
            if (last.width == p.width && last.height == p.height && last.position.x == p.position.x &&
                last.position.y == p.position.y && last.pixels == p.pixels)
                return true;
            // A copy has to stay here before `p` is moved into the queue; it is what the next
            // frame is compared with.
            last = p;
            pending_[h] = std::move(p);  // the newest frame wins
            // One ApplyFrames run serves all waiting frames. It clears the flag under the same
            // lock in which it takes them, so a frame arriving later schedules a new run.
            schedule = !framesScheduled_;
            framesScheduled_ = true;
        }
        // Done after the lock is released, since ApplyFrames takes the same mutex.
        if (schedule) RunOnGtk([this] { ApplyFrames(); });
        return true;
    }

    // Where the window's composition shows (client coordinates).
    void MoveComposition(WindowHandle h, Point client) {
        Point screen = client;
        if (!ClientToScreen(h, &screen)) return;
        WindowHandle root = RootOf(h);
        RunOnGtk([this, root, screen] {
            Native* n = Find(root);
            if (!n || !n->im) return;
            // The input method wants the place relative to its client window, the top-level one.
            // With that window at x 100 and the composition at screen x 130, it is told 30.
            GdkRectangle at{screen.x - n->state.rect.left, screen.y - n->state.rect.top, 1, 1};
            gtk_im_context_set_cursor_location(n->im, &at);
        });
    }

    // The painted pixels of an ordinary window (or a child's, drawn into its
    // top-level window), kept for exposes.
    bool PresentPixels(WindowHandle h, const LayeredFrame& f, const Rect& touched) {
        // Clipping to the frame's own size keeps the copy below inside the source pixels.
        Rect t = touched;
        t.left = std::max(t.left, 0);
        t.top = std::max(t.top, 0);
        t.right = std::min(t.right, f.width);
        t.bottom = std::min(t.bottom, f.height);
        // Rows must run downwards here: unlike in Present, a negative stride is turned away.
        if (t.IsEmpty() || !f.pixels || f.stride < f.width * 4) return false;
        const WindowHandle root = RootOf(h);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = topLevel_.find(root);
            if (it == topLevel_.end() || it->second) return false;  // layered windows show frames
        }
        PendingFrame p;
        p.width = t.Width();
        p.height = t.Height();
        // With the client area at (100, 200) on the screen and a touched part starting at (10,
        // 20), the piece is placed at (110, 220).
        p.position = Point{f.position.x + t.left, f.position.y + t.top};
        const size_t row = static_cast<size_t>(p.width) * 4;
        p.pixels.resize(row * p.height);
        for (int32_t y = 0; y < p.height; y++) {
            memcpy(p.pixels.data() + row * y,
                   f.pixels + static_cast<ptrdiff_t>(f.stride) * (t.top + y) + t.left * 4, row);
        }
        // Each piece is handed over by itself. Unlike layered frames, a newer piece does not stand
        // in for an older one, as they may cover different parts.
        RunOnGtk([this, root, p = std::move(p)] {
            if (Native* n = Find(root)) Keep(n, p);
        });
        return true;
    }

    // Reads natives_, so it has to run on the GTK thread; the exported function of the same name
    // goes there first.
    GtkIMContext* ImContextOf(WindowHandle h) {
        Native* n = Find(RootOf(h));
        return n ? n->im : nullptr;
    }

    // Has the same thread rule as ImContextOf. A child gives its top-level window's widget.
    GtkWidget* WidgetOf(WindowHandle h) {
        Native* n = Find(RootOf(h));
        return n ? n->widget : nullptr;
    }

    // The handle is looked up as it is, without RootOf, so a child gives 0. The caller waits for
    // the GTK thread's answer.
    unsigned long XWindowOf(WindowHandle h) {
        return CallOnGtk([this, h]() -> unsigned long {
            Native* n = Find(h);
            GdkWindow* g = n ? gtk_widget_get_window(n->widget) : nullptr;
            return g ? GDK_WINDOW_XID(g) : 0;
        });
    }

    // GTK thread.
    void Start() {
        GdkScreen* screen = gdk_screen_get_default();
        g_signal_connect(screen, "monitors-changed", G_CALLBACK(OnScreenChanged), this);
        g_signal_connect(screen, "size-changed", G_CALLBACK(OnScreenChanged), this);
        // Fills in the rectangles before any signal comes, so they are known once StartDesktop has
        // finished its call to Start.
        UpdateScreen();
    }

private:
    // These are the CSS cursor names that GDK looks up in the theme. An id not listed here gets
    // the ordinary arrow.
    static const char* CursorName(uint32_t id) {
        switch (id) {
            case kIdcIBeam: return "text";
            case kIdcWait: return "wait";
            case kIdcCross: return "crosshair";
            case kIdcUpArrow: return "up-arrow";
            case kIdcSizeNwse: return "nwse-resize";
            case kIdcSizeNesw: return "nesw-resize";
            case kIdcSizeWe: return "ew-resize";
            case kIdcSizeNs: return "ns-resize";
            case kIdcSizeAll: return "move";
            case kIdcNo: return "not-allowed";
            case kIdcHand: return "pointer";
            case kIdcAppStarting: return "progress";
            case kIdcHelp: return "help";
            default: return "default";
        }
    }

    // GTK thread: one pointer grab serves capture and the cursor clip. The
    // capture window takes it (else the confine window), confined to the
    // clip's window while there is one.
    void Regrab() {
        // GDK marks the pointer grab calls as deprecated, but their replacement on GdkSeat has no
        // argument for a confine window, which the cursor clip depends on.
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        if (grabbed_) gdk_pointer_ungrab(GDK_CURRENT_TIME);
        // The state is rebuilt from nothing, so a refused grab, or no wish for one, leaves both
        // fields saying that nothing is held.
        grabbed_ = false;
        grabWindow_ = nullptr;
        Native* n = captureWindow_ ? Find(captureWindow_) : nullptr;
        GdkWindow* g = n ? gtk_widget_get_window(n->widget) : nullptr;
        // X refuses a grab on a window that is not viewable, so a hidden capture window gives way
        // to the confine window, if there is one.
        if (g && !gdk_window_is_viewable(g)) g = nullptr;
        GdkWindow* grab = g ? g : confine_;
        if (grab) {
            const GdkEventMask mask = static_cast<GdkEventMask>(
                GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK);
            // TRUE lets events over our own windows go to the window under the pointer as usual;
            // events elsewhere go to the grabbing window.
            if (gdk_pointer_grab(grab, TRUE, mask, confine_, nullptr, GDK_CURRENT_TIME) ==
                GDK_GRAB_SUCCESS) {
                grabbed_ = true;
                // Stays null when the confine window holds the grab, so DestroyOnGtk clears the
                // grab state only for the window that really had it.
                if (g) grabWindow_ = captureWindow_;
            }
        }
        G_GNUC_END_IGNORE_DEPRECATIONS
    }

    // Null for a child or an unknown handle. The pointer is good until DestroyOnGtk erases the
    // entry, so it must not be kept across closures.
    Native* Find(WindowHandle h) {
        auto it = natives_.find(h);
        return it == natives_.end() ? nullptr : it->second.get();
    }

    WindowHandle RootOf(WindowHandle h) {
        // The mutex is not recursive, so callers must not already hold it.
        std::lock_guard<std::mutex> lock(mutex_);
        // Climbs until a handle has no entry in parents_. A child whose parent is itself a child
        // of T takes two steps and gives T; a top-level or unknown handle gives itself. The depth
        // limit ends the climb even if the entries form a loop.
        for (int depth = 0; h && depth < 64; depth++) {
            auto it = parents_.find(h);
            if (it == parents_.end()) return h;
            h = it->second;
        }
        return h;
    }

    static void OnScreenChanged(GdkScreen*, gpointer self) {
        static_cast<Desktop*>(self)->UpdateScreen();
    }

    void UpdateScreen() {
        GdkScreen* screen = gdk_screen_get_default();
        Screen* x = gdk_x11_screen_get_xscreen(screen);
        Rect all{0, 0, WidthOfScreen(x), HeightOfScreen(x)};
        GdkDisplay* d = gdk_display_get_default();
        GdkMonitor* primary = gdk_display_get_primary_monitor(d);
        // Some setups name no primary monitor; the first one then stands in. With no monitor at
        // all, the work area stays the whole screen.
        if (!primary && gdk_display_get_n_monitors(d) > 0) primary = gdk_display_get_monitor(d, 0);
        Rect work = all;
        if (primary) {
            GdkRectangle r;
            gdk_monitor_get_workarea(primary, &r);
            work = Rect{r.x, r.y, r.x + r.width, r.y + r.height};
        }
        // The lock is taken after the GDK and X queries, so engine threads wait only for two
        // assignments.
        std::lock_guard<std::mutex> lock(mutex_);
        screen_ = all;
        work_ = work;
    }

    // Builds the widget in a fixed order: visual, signals and shapes come first, then style and
    // place, then realizing, which makes the GDK window the cursor and input method need. Showing
    // comes last, when the handlers can already serve it.
    void CreateOnGtk(WindowHandle h, const NativeWindowState& s, const std::string& className) {
        auto owned = std::make_unique<Native>();
        Native* n = owned.get();
        n->handle = h;
        n->state = s;
        n->layered = s.exStyle & kWsExLayered;
        GtkWidget* w = n->widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        GtkWindow* win = GTK_WINDOW(w);
        if (!className.empty()) {
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            gtk_window_set_wmclass(win, className.c_str(), className.c_str());
            G_GNUC_END_IGNORE_DEPRECATIONS
        }
        // Positions are those of the client area, as the engine gives them.
        gtk_window_set_gravity(win, GDK_GRAVITY_STATIC);
        // Showing a window does not take the focus; a program that wants it asks through Activate.
        gtk_window_set_focus_on_map(win, FALSE);
        if (n->layered) {
            // The visual has to be set before the widget is realized. A screen without an alpha
            // visual keeps the default one.
            if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(w))) {
                gtk_widget_set_visual(w, rgba);
            }
        }
        // A layered window shows its frames alone; others keep the theme's
        // background under what the engine paints.
        gtk_widget_set_app_paintable(w, n->layered);
        gtk_widget_add_events(w, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK |
                                     GDK_BUTTON_RELEASE_MASK | GDK_SCROLL_MASK |
                                     GDK_SMOOTH_SCROLL_MASK | GDK_KEY_PRESS_MASK |
                                     GDK_KEY_RELEASE_MASK | GDK_FOCUS_CHANGE_MASK |
                                     GDK_STRUCTURE_MASK | GDK_EXPOSURE_MASK);
        g_signal_connect(w, "draw", G_CALLBACK(OnDraw), n);
        g_signal_connect(w, "motion-notify-event", G_CALLBACK(OnMotion), n);
        g_signal_connect(w, "button-press-event", G_CALLBACK(OnButton), n);
        g_signal_connect(w, "button-release-event", G_CALLBACK(OnButton), n);
        g_signal_connect(w, "scroll-event", G_CALLBACK(OnScroll), n);
        g_signal_connect(w, "key-press-event", G_CALLBACK(OnKey), n);
        g_signal_connect(w, "key-release-event", G_CALLBACK(OnKey), n);
        g_signal_connect(w, "focus-in-event", G_CALLBACK(OnFocusIn), n);
        // This handler gets the Desktop rather than the Native, because its delayed check looks at
        // all windows and this one may be gone by then.
        g_signal_connect(w, "focus-out-event", G_CALLBACK(OnFocusOut), this);
        g_signal_connect(w, "configure-event", G_CALLBACK(OnConfigure), n);
        g_signal_connect(w, "delete-event", G_CALLBACK(OnDelete), n);
        if (s.owner) {
            // Tells the window manager which window this one belongs to. An owner without a native
            // window leaves the link unset.
            if (Native* o = Find(s.owner)) gtk_window_set_transient_for(win, GTK_WINDOW(o->widget));
        }
        if (n->layered) {
            // Nothing shows and nothing takes input before the first frame.
            cairo_region_t* none = cairo_region_create();
            gtk_widget_input_shape_combine_region(w, none);
            gtk_widget_shape_combine_region(w, none);
            cairo_region_destroy(none);
            // Records the empty bounding shape just set, so the first ShowFrame replaces or
            // removes it.
            n->bounded = true;
        }
        // Moving the unique_ptr leaves the object where it is, so `n` and the pointers given to
        // the signals stay valid.
        natives_[h] = std::move(owned);
        ApplyStyle(n);
        Place(n, s.rect);
        // Realized even when it is not to be shown, because the calls below and XWindowOf need a
        // GDK window.
        gtk_widget_realize(w);
        if (cursor_) gdk_window_set_cursor(gtk_widget_get_window(w), cursor_);
        n->im = gtk_im_multicontext_new();
        gtk_im_context_set_client_window(n->im, gtk_widget_get_window(w));
        g_signal_connect(n->im, "commit", G_CALLBACK(OnImCommit), n);
        g_signal_connect(n->im, "preedit-start", G_CALLBACK(OnPreeditStart), n);
        g_signal_connect(n->im, "preedit-end", G_CALLBACK(OnPreeditEnd), n);
        if (s.visible) gtk_widget_show(w);
    }

    void DestroyOnGtk(WindowHandle h) {
        auto it = natives_.find(h);
        if (it == natives_.end()) return;
        Native* n = it->second.get();
        // The server ends a grab whose window goes away.
        if (grabWindow_ == h) {
            grabWindow_ = nullptr;
            grabbed_ = false;
        }
        if (captureWindow_ == h) captureWindow_ = nullptr;
        // Windows owned by this one may live on, so their link to it is cut before the widget
        // goes.
        for (auto& other : natives_) {
            if (gtk_window_get_transient_for(GTK_WINDOW(other.second->widget)) ==
                GTK_WINDOW(n->widget)) {
                gtk_window_set_transient_for(GTK_WINDOW(other.second->widget), nullptr);
            }
        }
        if (n->im) {
            // Disconnected first: the context may signal a preedit end while it is being shut
            // down, and its handler would use `n`.
            g_signal_handlers_disconnect_by_data(n->im, n);
            gtk_im_context_set_client_window(n->im, nullptr);
            g_object_unref(n->im);
        }
        // Destroying the widget can still run handlers that use `n`, so its surfaces and the entry
        // itself are released afterwards.
        gtk_widget_destroy(n->widget);
        if (n->frame) cairo_surface_destroy(n->frame);
        if (n->kept) cairo_surface_destroy(n->kept);
        if (n->got) cairo_region_destroy(n->got);
        natives_.erase(it);
    }

    static void ApplyStyle(Native* n) {
        GtkWindow* win = GTK_WINDOW(n->widget);
        const NativeWindowState& s = n->state;
        gtk_window_set_decorated(win, Decorated(s));
        gtk_window_set_keep_above(win, (s.exStyle & kWsExTopmost) != 0);
        // A tool window stays off the taskbar and pager unless it also asks to be treated as an
        // application window.
        const bool skip = (s.exStyle & kWsExToolWindow) && !(s.exStyle & kWsExAppWindow);
        gtk_window_set_skip_taskbar_hint(win, skip);
        gtk_window_set_skip_pager_hint(win, skip);
        gtk_window_set_accept_focus(win, !(s.exStyle & kWsExNoActivate));
        // An empty input shape lets clicks through to whatever is below. ShowFrame leaves it so
        // while the flag is set, and clearing hasInputMask makes it set a shape again once the
        // flag is gone.
        if (n->layered && (s.exStyle & kWsExTransparent)) {
            cairo_region_t* none = cairo_region_create();
            gtk_widget_input_shape_combine_region(n->widget, none);
            cairo_region_destroy(none);
            n->hasInputMask = false;
        }
    }

    static void Place(Native* n, const Rect& r) {
        if (r == n->placed) return;
        // Stored before the desktop answers, so the configure event that echoes this request
        // compares equal and is not reported.
        n->placed = r;
        gtk_window_move(GTK_WINDOW(n->widget), r.left, r.top);
        // GTK windows cannot have a zero size, so an empty rectangle is shown as one pixel;
        // `placed` still holds what was asked.
        gtk_window_resize(GTK_WINDOW(n->widget), r.Width() > 0 ? r.Width() : 1,
                          r.Height() > 0 ? r.Height() : 1);
    }

    void Apply(Native* n, const NativeWindowState& s, uint32_t changed) {
        // Saved before the state is overwritten. XOR with the new style leaves the bits that
        // flipped, so a change elsewhere in the style does not minimize or maximize the window
        // again.
        const uint32_t oldStyle = n->state.style;
        n->state = s;
        if (changed & kNativeChangedStyle) {
            ApplyStyle(n);
            GtkWindow* win = GTK_WINDOW(n->widget);
            if ((s.style ^ oldStyle) & kWsMinimize) {
                if (s.style & kWsMinimize) {
                    gtk_window_iconify(win);
                } else {
                    gtk_window_deiconify(win);
                }
            }
            if ((s.style ^ oldStyle) & kWsMaximize) {
                if (s.style & kWsMaximize) {
                    gtk_window_maximize(win);
                } else {
                    gtk_window_unmaximize(win);
                }
            }
        }
        if (changed & kNativeChangedRect) Place(n, s.rect);
        // Compared with the widget itself and not with the change flags, so any update brings the
        // visibility into line.
        if (s.visible != gtk_widget_get_visible(n->widget)) {
            if (s.visible) {
                gtk_widget_show(n->widget);
            } else {
                gtk_widget_hide(n->widget);
            }
        }
    }

    void ApplyFrames() {
        std::map<WindowHandle, PendingFrame> frames;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Swapping empties the queue in one step, and the slower drawing below runs without
            // the lock.
            frames.swap(pending_);
            framesScheduled_ = false;
        }
        for (auto& [h, f] : frames) {
            if (Native* n = Find(h)) ShowFrame(n, f);
        }
    }

    // Puts one frame on the screen: pixels first, then place, then the input and bounding shapes.
    // The shapes are cut from the frame's own pixels, because the surface's copy may have been
    // unpremultiplied.
    void ShowFrame(Native* n, PendingFrame& f) {
        const bool composited = gdk_screen_is_composited(gtk_widget_get_screen(n->widget));
        const int32_t stride = f.width * 4;
        if (!n->frame || cairo_image_surface_get_width(n->frame) != f.width ||
            cairo_image_surface_get_height(n->frame) != f.height) {
            if (n->frame) cairo_surface_destroy(n->frame);
            n->frame = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, f.width, f.height);
        }
        // Cairo requires a flush before its pixels are touched directly and a dirty mark
        // afterwards; otherwise it may draw from stale data.
        cairo_surface_flush(n->frame);
        uint8_t* data = cairo_image_surface_get_data(n->frame);
        const int dstStride = cairo_image_surface_get_stride(n->frame);
        for (int32_t y = 0; y < f.height; y++) {
            // Copied row by row, since cairo chooses its own stride and it need not equal width *
            // 4.
            memcpy(data + static_cast<size_t>(dstStride) * y,
                   f.pixels.data() + static_cast<size_t>(stride) * y, static_cast<size_t>(stride));
        }
        // Without a compositor the screen shows the colour bits as they
        // are, so they must not be premultiplied.
        if (!composited) Unpremultiply(data, f.width, f.height, dstStride);
        cairo_surface_mark_dirty(n->frame);

        // A layered window takes its place and size from the frame, so moving it and redrawing it
        // are one step.
        Place(n, Rect{f.position.x, f.position.y, f.position.x + f.width, f.position.y + f.height});

        if (!(n->state.exStyle & kWsExTransparent)) {
            std::vector<uint8_t> input = AlphaMask(f.pixels.data(), f.width, f.height, stride, 1);
            // Shaping is a request to the X server, so it is skipped while the mask stays the
            // same, as it may through many frames of an animation.
            if (!n->hasInputMask || input != n->inputMask) {
                cairo_region_t* r = RegionFromMask(input, f.width, f.height);
                gtk_widget_input_shape_combine_region(n->widget, r);
                cairo_region_destroy(r);
                n->inputMask.swap(input);
                n->hasInputMask = true;
            }
        }
        // Without a compositor a pixel is either shown or not, so the window's outline is cut from
        // the alpha. Input uses the limit 1, this outline 0x80.
        if (!composited) {
            std::vector<uint8_t> bound = AlphaMask(f.pixels.data(), f.width, f.height, stride, 0x80);
            if (!n->bounded || bound != n->boundMask) {
                cairo_region_t* r = RegionFromMask(bound, f.width, f.height);
                gtk_widget_shape_combine_region(n->widget, r);
                cairo_region_destroy(r);
                n->boundMask.swap(bound);
                n->bounded = true;
            }
        } else if (n->bounded) {
            // With a compositor the alpha does the work. A null region removes the shape, whether
            // it is the empty one from creation or one left from before the compositor started.
            gtk_widget_shape_combine_region(n->widget, nullptr);
            n->boundMask.clear();
            n->bounded = false;
        }
        gtk_widget_queue_draw(n->widget);
    }

    // GTK thread: pixels at a screen position go into the window's store.
    static void Keep(Native* n, const PendingFrame& p) {
        // The store has the size the engine last gave the window, at least one pixel each way, so
        // cairo gets a valid surface.
        const int w = std::max(n->state.rect.Width(), 1);
        const int h = std::max(n->state.rect.Height(), 1);
        if (!n->kept || cairo_image_surface_get_width(n->kept) != w ||
            cairo_image_surface_get_height(n->kept) != h) {
            // A new size keeps what is still inside it.
            cairo_surface_t* bigger = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
            if (n->kept) {
                cairo_t* cr = cairo_create(bigger);
                cairo_set_source_surface(cr, n->kept, 0, 0);
                cairo_paint(cr);
                cairo_destroy(cr);
                cairo_surface_destroy(n->kept);
            }
            n->kept = bigger;
            if (!n->got) n->got = cairo_region_create();
            cairo_rectangle_int_t all{0, 0, w, h};
            // Parts outside the new size are forgotten. Growing from 200 to 300 wide leaves the
            // region 200 wide, so the new strip on the right counts as unpainted and OnDraw asks
            // for it.
            cairo_region_intersect_rectangle(n->got, &all);
        }
        // From screen to window coordinates. A child's piece lands at the child's offset inside
        // the top-level window.
        const int x = p.position.x - n->state.rect.left;
        const int y = p.position.y - n->state.rect.top;
        // Borrows the piece's memory without copying, so the surface is destroyed before `p` goes
        // away. The cast is sound because the surface is only read from.
        cairo_surface_t* src = cairo_image_surface_create_for_data(
            const_cast<uint8_t*>(p.pixels.data()), CAIRO_FORMAT_RGB24, p.width, p.height,
            p.width * 4);
        cairo_t* cr = cairo_create(n->kept);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(cr, src, x, y);
        cairo_rectangle(cr, x, y, p.width, p.height);
        cairo_fill(cr);
        cairo_destroy(cr);
        cairo_surface_destroy(src);
        cairo_rectangle_int_t r{x, y, p.width, p.height};
        cairo_region_union_rectangle(n->got, &r);
        gtk_widget_queue_draw_area(n->widget, x, y, p.width, p.height);
    }

    // Answers an expose from stored pixels. A layered window paints its frame whole; an ordinary
    // one paints its known region and passes the rest on as expose rectangles.
    static gboolean OnDraw(GtkWidget*, cairo_t* cr, gpointer data) {
        Native* n = static_cast<Native*>(data);
        if (n->layered) {
            cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
            if (n->frame) {
                cairo_set_source_surface(cr, n->frame, 0, 0);
            } else {
                // Before the first frame the window is painted fully transparent.
                cairo_set_source_rgba(cr, 0, 0, 0, 0);
            }
            cairo_paint(cr);
            return TRUE;
        }
        // Other windows show what the engine painted; only what it never
        // painted is asked of it.
        GdkRectangle clip;
        if (!gdk_cairo_get_clip_rectangle(cr, &clip)) return FALSE;
        // Starts as everything asked for and loses what the store can supply. With a clip 300 wide
        // and 200 already painted, one rectangle from 200 to 300 is left to deliver.
        cairo_region_t* missing = cairo_region_create_rectangle(&clip);
        if (n->kept) {
            cairo_save(cr);
            gdk_cairo_region(cr, n->got);
            cairo_clip(cr);
            cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
            cairo_set_source_surface(cr, n->kept, 0, 0);
            cairo_paint(cr);
            cairo_restore(cr);
            cairo_region_subtract(missing, n->got);
        }
        for (int i = 0; i < cairo_region_num_rectangles(missing); i++) {
            cairo_rectangle_int_t r;
            cairo_region_get_rectangle(missing, i, &r);
            DeliverExpose(n->handle, Rect{r.x, r.y, r.x + r.width, r.y + r.height});
        }
        cairo_region_destroy(missing);
        // FALSE until something has been kept, so GTK draws its background. After that TRUE stops
        // it from painting over the stored pixels.
        return n->kept != nullptr;
    }

    static gboolean OnMotion(GtkWidget*, GdkEventMotion* e, gpointer) {
        // Rounding down rather than towards zero keeps positions left of or above the origin
        // right: -0.5 becomes -1, where a plain cast gives 0.
        DeliverMouseMove(Point{static_cast<int32_t>(std::floor(e->x_root)),
                               static_cast<int32_t>(std::floor(e->y_root))});
        return TRUE;
    }

    static gboolean OnButton(GtkWidget*, GdkEventButton* e, gpointer) {
        // GTK adds its own double- and triple-click events; the service
        // makes double clicks itself.
        if (e->type != GDK_BUTTON_PRESS && e->type != GDK_BUTTON_RELEASE) return TRUE;
        const uint32_t vk = ButtonKey(e->button);
        if (!vk) return TRUE;
        // The move is delivered first, so the service has the button's position when the button
        // itself arrives.
        DeliverMouseMove(Point{static_cast<int32_t>(std::floor(e->x_root)),
                               static_cast<int32_t>(std::floor(e->y_root))});
        DeliverMouseButton(vk, e->type == GDK_BUTTON_PRESS);
        return TRUE;
    }

    static gboolean OnScroll(GtkWidget*, GdkEventScroll* e, gpointer data) {
        Native* n = static_cast<Native*>(data);
        DeliverMouseMove(Point{static_cast<int32_t>(std::floor(e->x_root)),
                               static_cast<int32_t>(std::floor(e->y_root))});
        switch (e->direction) {
            case GDK_SCROLL_UP:
                DeliverMouseWheel(kWheelDelta);
                break;
            case GDK_SCROLL_DOWN:
                DeliverMouseWheel(-kWheelDelta);
                break;
            // Three events of 0.4 add up to 1.2: one notch down is delivered on the third and 0.2
            // carries over. A single large delta can deliver several notches.
            case GDK_SCROLL_SMOOTH: {
                // Smooth deltas add up to whole notches; down is positive.
                n->smoothScroll += e->delta_y;
                while (n->smoothScroll >= 1.0) {
                    n->smoothScroll -= 1.0;
                    DeliverMouseWheel(-kWheelDelta);
                }
                while (n->smoothScroll <= -1.0) {
                    n->smoothScroll += 1.0;
                    DeliverMouseWheel(kWheelDelta);
                }
                break;
            }
            default:
                break;
        }
        return TRUE;
    }

    // Offers the key to the input method first, then delivers exactly what came of it. Presses and
    // releases both pass through, as input methods may follow either.
    static gboolean OnKey(GtkWidget* w, GdkEventKey* e, gpointer data) {
        Native* n = static_cast<Native*>(data);
        const bool down = e->type == GDK_KEY_PRESS;
        const uint32_t scan = ScanCodeFromKeycode(e->hardware_keycode);
        guint keyval = 0;
        GdkKeymap* keymap = gdk_keymap_get_for_display(gtk_widget_get_display(w));
        // Looked up with no modifiers in the first layout group, so Shift+A still gives the key
        // for A and switching layouts does not change it. The event's own symbol is tried if that
        // one has no code.
        gdk_keymap_translate_keyboard_state(keymap, e->hardware_keycode,
                                            static_cast<GdkModifierType>(0), 0, &keyval,
                                            nullptr, nullptr, nullptr);
        uint32_t vk = VirtualKeyFromKeysym(keyval);
        if (!vk) vk = VirtualKeyFromKeysym(e->keyval);
        n->filtering = true;
        n->endedInFilter = false;
        n->keyText.clear();
        const bool taken = n->im && gtk_im_context_filter_keypress(n->im, e);
        n->filtering = false;
        // A key that finishes a composition has its result delivered by OnImCommit during the
        // filter call. keyText is then empty, so the process key follows, and the composition's
        // end comes last.
        if (taken) {
            if (!n->keyText.empty()) {
                // Text without a composition rides on its key.
                DeliverKeyWithText(vk ? vk : kVkProcessKey, scan, down, n->keyText);
            } else {
                DeliverKey(kVkProcessKey, scan, down);
            }
            if (n->endedInFilter) DeliverImeCompositionEnd();
            return TRUE;
        }
        // A key with no code is dropped. TRUE keeps GTK from using the key for its own bindings.
        if (vk) DeliverKey(vk, scan, down);
        return TRUE;
    }

    static void OnImCommit(GtkIMContext*, const gchar* text, gpointer data) {
        Native* n = static_cast<Native*>(data);
        if (!text || !*text) return;
        // The second test covers input methods that end the preedit before they commit: the text
        // still belongs to the composition.
        if (n->preediting || n->endedInFilter) {
            DeliverImeCompositionResult(text);
        } else if (n->filtering) {
            n->keyText += text;
        } else {
            // Text that comes outside both a key and a composition, such as a pick made with the
            // mouse, is delivered on its own.
            DeliverImeCommit(text);
        }
    }

    static void OnPreeditStart(GtkIMContext*, gpointer data) {
        Native* n = static_cast<Native*>(data);
        if (n->preediting) return;
        n->preediting = true;
        DeliverImeCompositionStart();
    }

    // The end comes after a commit of the same key, whichever order the
    // input method gives them in.
    static void OnPreeditEnd(GtkIMContext*, gpointer data) {
        Native* n = static_cast<Native*>(data);
        if (!n->preediting) return;
        n->preediting = false;
        if (n->filtering) {
            n->endedInFilter = true;
        } else {
            DeliverImeCompositionEnd();
        }
    }

    static gboolean OnFocusIn(GtkWidget*, GdkEventFocus*, gpointer data) {
        Native* n = static_cast<Native*>(data);
        if (n->im) gtk_im_context_focus_in(n->im);
        DeliverActivation(n->handle);
        // FALSE lets GTK's own handler run and update the focus state that CheckFocusLeft reads
        // later.
        return FALSE;
    }

    // Focus may only be moving to another of our windows: look once the
    // events that came with it are handled.
    static gboolean OnFocusOut(GtkWidget* w, GdkEventFocus*, gpointer self) {
        Desktop* d = static_cast<Desktop*>(self);
        // The handler's data is the Desktop, so the window's Native is looked up by its widget.
        for (auto& [h, n] : d->natives_) {
            if (n->widget == w && n->im) gtk_im_context_focus_out(n->im);
        }
        // The low priority lets a focus-in event already waiting for another of our windows be
        // handled first.
        g_idle_add_full(G_PRIORITY_LOW, CheckFocusLeft, self, nullptr);
        return FALSE;
    }

    static gboolean CheckFocusLeft(gpointer self) {
        Desktop* d = static_cast<Desktop*>(self);
        for (auto& [h, n] : d->natives_) {
            // If one of our windows now has the focus, its focus-in handler reports the
            // activation, so nothing is sent here. The callback runs once for each focus-out.
            if (gtk_window_has_toplevel_focus(GTK_WINDOW(n->widget))) return G_SOURCE_REMOVE;
        }
        DeliverActivation(nullptr);
        return G_SOURCE_REMOVE;
    }

    static gboolean OnConfigure(GtkWidget*, GdkEventConfigure* e, gpointer data) {
        Native* n = static_cast<Native*>(data);
        // Only a window manager moves and sizes a decorated window on its
        // own; what we asked for comes back as it was asked.
        if (!Decorated(n->state)) return FALSE;
        Rect r{e->x, e->y, e->x + e->width, e->y + e->height};
        if (!(r == n->placed)) {
            // Updated before delivery, so if the service answers with an update to the same
            // rectangle, Place has nothing to do.
            n->placed = r;
            DeliverMovedByUser(n->handle, r);
        }
        return FALSE;
    }

    static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
        DeliverCloseRequest(static_cast<Native*>(data)->handle);
        // TRUE stops GTK from destroying the widget. The window stays until the program destroys
        // it through the backend.
        return TRUE;
    }

    std::mutex mutex_;  // guards what engine threads touch
    Rect screen_{0, 0, 0, 0};
    Rect work_{0, 0, 0, 0};
    std::map<WindowHandle, WindowHandle> parents_;  // children and their parents
    std::map<WindowHandle, bool> topLevel_;  // and whether each is layered
    std::map<WindowHandle, PendingFrame> pending_;
    std::map<WindowHandle, PendingFrame> presented_;  // the last frame handed on, per window
    bool framesScheduled_ = false;

    // GTK thread only.
    std::map<WindowHandle, std::unique_ptr<Native>> natives_;
    WindowHandle grabWindow_ = nullptr;  // holds the pointer grab
    WindowHandle captureWindow_ = nullptr;  // what the program captured
    // True for a grab by either the capture window or the confine window, while grabWindow_ names
    // only the former.
    bool grabbed_ = false;
    GdkWindow* confine_ = nullptr;  // while the cursor is clipped
    GdkCursor* cursor_ = nullptr;   // null: the desktop's own
};

// Handles of other programs' windows: slots of this table, each naming
// the X window it was last given for.
constexpr size_t kForeignSlots = 64;
// Only the addresses are used, not the bytes: a handle points at its slot, and the distance from
// the start of the array is the index into g_foreignWindows.
char g_foreignSlots[kForeignSlots];
std::mutex g_foreignMutex;
unsigned long g_foreignWindows[kForeignSlots];
// Counts up and is reduced by the table size, so the 65th different window takes over slot 0, and
// the handle first given for that slot now names the new window.
size_t g_nextForeign = 0;

// GTK thread: the text of a window property (UTF-8 or Latin-1 text).
std::string TextProperty(Display* dpy, ::Window w, Atom property) {
    std::string out;
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    // The length is counted in 4-byte units, so at most 16384 bytes are read. A missing property
    // gives an empty string.
    if (XGetWindowProperty(dpy, w, property, 0, 4096, False, AnyPropertyType, &type, &format, &n,
                           &after, &data) == Success &&
        data) {
        if (format == 8) out.assign(reinterpret_cast<char*>(data), n);
        // Xlib allocated the data whatever its format, so it is freed even when the text was not
        // taken.
        XFree(data);
    }
    return out;
}

// Folds only ASCII letters and does not depend on the locale; other bytes have to match exactly.
bool SameClass(const char* a, const char* b) {
    return g_ascii_strcasecmp(a, b) == 0;
}

// GTK thread: another client's top-level window of the class and title.
unsigned long FindForeignX(const std::string& className, bool anyClass, const std::string& title,
                           bool anyTitle) {
    GdkDisplay* gd = gdk_display_get_default();
    Display* dpy = gdk_x11_get_default_xdisplay();
    ::Window root = DefaultRootWindow(dpy);
    std::vector<::Window> candidates;
    // A window manager lists the clients' windows; without one they are
    // the root's children.
    Atom type;
    int format;
    unsigned long n = 0, after;
    unsigned char* data = nullptr;
    // Another program's window can vanish between being listed and being read, and an untrapped X
    // error would end the process. All later paths reach the pop at the end, so the two stay
    // paired.
    gdk_x11_display_error_trap_push(gd);
    if (XGetWindowProperty(dpy, root, XInternAtom(dpy, "_NET_CLIENT_LIST", False), 0, 4096,
                           False, XA_WINDOW, &type, &format, &n, &after, &data) == Success &&
        data && format == 32) {
        // Xlib returns 32-bit properties as an array of long, which is 8 bytes wide on 64-bit
        // systems, so the list is read with that type.
        auto* list = reinterpret_cast<unsigned long*>(data);
        for (unsigned long i = n; i-- > 0;) candidates.push_back(list[i]);  // front first
    }
    if (data) XFree(data);
    if (candidates.empty()) {
        ::Window r, parent, *children = nullptr;
        unsigned count = 0;
        if (XQueryTree(dpy, root, &r, &parent, &children, &count)) {
            // The X server lists children from bottom to top, so walking backwards tries the
            // topmost first.
            for (unsigned i = count; i-- > 0;) candidates.push_back(children[i]);
            if (children) XFree(children);
        }
    }
    const Atom netName = XInternAtom(dpy, "_NET_WM_NAME", False);
    unsigned long found = 0;
    for (::Window w : candidates) {
        if (found) break;
        if (gdk_x11_window_lookup_for_display(gd, w)) continue;  // ours
        XWindowAttributes a;
        // Passes over windows that have gone or are not on the screen, such as unmapped ones.
        if (!XGetWindowAttributes(dpy, w, &a) || a.map_state != IsViewable) continue;
        if (!anyClass) {
            XClassHint hint{};
            if (!XGetClassHint(dpy, w, &hint)) continue;
            // X keeps two names per window, an instance name and a class name; either may match,
            // as either may be missing.
            const bool same = (hint.res_class && SameClass(hint.res_class, className.c_str())) ||
                              (hint.res_name && SameClass(hint.res_name, className.c_str()));
            if (hint.res_class) XFree(hint.res_class);
            if (hint.res_name) XFree(hint.res_name);
            if (!same) continue;
        }
        if (!anyTitle) {
            std::string name = TextProperty(dpy, w, netName);
            // The older property is read only if the newer one has no text. The title must then
            // match exactly, while the class ignores case.
            if (name.empty()) name = TextProperty(dpy, w, XA_WM_NAME);
            if (name != title) continue;
        }
        found = w;
    }
    gdk_x11_display_error_trap_pop_ignored(gd);
    return found;
}

// Forwards without state of its own. The call may name a child window; MoveComposition finds the
// top-level one whose input method is meant.
class DesktopIme : public ImeService {
public:
    void CompositionMoved(WindowHandle window, Point clientPoint) override {
        Desktop::Get().MoveComposition(window, clientPoint);
    }
};

// Holds no state, so a replaced instance goes on with the same windows. The work and the thread
// rules are those of Desktop.
class DesktopBackend : public WindowBackend {
public:
    const char* Name() const override { return "desktop"; }
    Rect ScreenRect() override { return Desktop::Get().ScreenRect(); }
    Rect WorkArea() override { return Desktop::Get().WorkArea(); }
    void CreateNativeWindow(WindowHandle window, const NativeWindowState& state) override {
        Desktop::Get().Create(window, state);
    }
    void UpdateNativeWindow(WindowHandle window, const NativeWindowState& state,
                            uint32_t changed) override {
        Desktop::Get().Update(window, state, changed);
    }
    void DestroyNativeWindow(WindowHandle window) override { Desktop::Get().Destroy(window); }
    void SetNativeTitle(WindowHandle window, const char* title) override {
        Desktop::Get().Title(window, title);
    }
    void RestackNativeWindow(WindowHandle window, WindowHandle behind) override {
        Desktop::Get().Restack(window, behind);
    }
    void SetNativeCapture(WindowHandle window) override { Desktop::Get().Capture(window); }
    void SetNativeCursorPos(Point screenPoint) override { Desktop::Get().CursorPos(screenPoint); }
    void ActivateNativeWindow(WindowHandle window) override { Desktop::Get().Activate(window); }
    bool PresentLayeredFrame(WindowHandle window, const LayeredFrame& frame) override {
        return Desktop::Get().Present(window, frame);
    }
    void SetNativeCursorShape(const NativeCursorShape* shape) override {
        Desktop::Get().SetPointerShape(shape);
    }
    void ClipNativeCursor(const Rect* rect) override { Desktop::Get().ClipCursor(rect); }
    WindowHandle FindForeignWindow(const char* className, const char* title) override {
        const std::string cls = className ? SjisToUtf8(className) : "";
        const std::string name = title ? SjisToUtf8(title) : "";
        // A null argument matches anything, and that is passed as a flag because an empty title is
        // itself something to match. Capturing by reference works because CallOnGtk returns only
        // with the result.
        const unsigned long x = CallOnGtk([&] {
            return FindForeignX(cls, !className, name, !title);
        });
        if (!x) return nullptr;
        std::lock_guard<std::mutex> lock(g_foreignMutex);
        for (size_t i = 0; i < kForeignSlots; i++) {
            // A window still in the table gets the same handle again, so callers can compare
            // handles.
            if (g_foreignWindows[i] == x) return reinterpret_cast<WindowHandle>(&g_foreignSlots[i]);
        }
        const size_t slot = g_nextForeign++ % kForeignSlots;
        g_foreignWindows[slot] = x;
        return reinterpret_cast<WindowHandle>(&g_foreignSlots[slot]);
    }
    bool ActivateForeignWindow(WindowHandle window) override {
        const char* p = reinterpret_cast<const char*>(window);
        // The address alone tells a foreign handle from one of the engine's own windows, for which
        // this returns false.
        if (p < g_foreignSlots || p >= g_foreignSlots + kForeignSlots) return false;
        unsigned long x;
        {
            std::lock_guard<std::mutex> lock(g_foreignMutex);
            x = g_foreignWindows[p - g_foreignSlots];
        }
        RunOnGtk([x] {
            // The window manager's request, as a pager sends it.
            Display* dpy = gdk_x11_get_default_xdisplay();
            XClientMessageEvent m{};
            m.type = ClientMessage;
            m.window = x;
            m.message_type = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
            m.format = 32;
            m.data.l[0] = 2;  // from a pager: the user asked
            m.data.l[1] = CurrentTime;
            // Sent to the root window with these masks because the window manager is the client
            // listening for them there.
            XSendEvent(dpy, DefaultRootWindow(dpy), False,
                       SubstructureRedirectMask | SubstructureNotifyMask,
                       reinterpret_cast<XEvent*>(&m));
            XFlush(dpy);
        });
        // Says that the request was handed over; the window manager decides whether to follow it.
        return true;
    }
    bool PresentWindowPixels(WindowHandle window, const LayeredFrame& client,
                             const Rect& touched) override {
        return Desktop::Get().PresentPixels(window, client, touched);
    }
};

bool StartDesktop() {
    // Nothing else is installed when the GTK thread cannot start.
    if (!StartGtkThread()) return false;
    // Waits for the GTK thread, so the screen rectangles are filled in before a backend is handed
    // out.
    CallOnGtk([] {
        Desktop::Get().Start();
        return 0;
    });
    InstallDesktopServices();
    static DesktopIme* ime = new DesktopIme;
    SetImeService(ime);
    return true;
}

// Registers the backend with the window service when this is linked in,
// and sets GDK's environment before any thread can read it: the backend may
// start on a thread of its own while others run.
[[maybe_unused]] const bool g_registered = [] {
    // Comes before the registration, so no backend can be asked for while the environment is still
    // unset. The initializer runs as the program or library is loaded.
    SetGtkEnvironment();
    RegisterDesktopBackend(&CreateDesktopBackend);
    return true;
}();

}  // namespace

std::unique_ptr<WindowBackend> CreateDesktopBackend() {
    // Runs once even if several threads arrive together. The result is remembered, so after a
    // failed start later calls give null without trying again.
    static const bool started = StartDesktop();
    if (!started) return nullptr;
    return std::make_unique<DesktopBackend>();
}

// Gives 0 for a child, an unknown handle or a destroyed window, and waits for the GTK thread.
unsigned long NativeXWindow(WindowHandle window) {
    return Desktop::Get().XWindowOf(window);
}

// The pointer is borrowed: DestroyOnGtk gives up the context's reference with the window, so use
// it on the GTK thread while the window exists.
GtkIMContext* ImContextOf(WindowHandle window) {
    return CallOnGtk([window] { return Desktop::Get().ImContextOf(window); });
}

// Makes no switch of thread, so it has to be called on the GTK thread, where natives_ may be read.
GtkWidget* GtkWindowOf(WindowHandle window) {
    return Desktop::Get().WidgetOf(window);
}

void FlushGtkThread() {
    // The display is synced as well: what the GTK thread asked of the X
    // server (a grab given up, a window mapped) has been done when this
    // returns, before requests on other connections arrive.
    CallOnGtk([] {
        gdk_display_sync(gdk_display_get_default());
        return 0;
    });
}

}  // namespace plat::desktop
