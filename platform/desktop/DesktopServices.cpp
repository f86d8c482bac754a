/*
 * Answers display, monitor, message box and file chooser requests with GTK, GDK and the X RandR
 * extension. Public methods hand their work to the GTK thread: display queries use CallOnGtk and
 * return its result, while dialogs are built inside RunOnGtk. Message boxes and the save dialog
 * then block their caller, which keeps serving its messages until OnResponse signals the shared
 * Answer; the open and folder choosers reply through a ModalAnswer link instead. Modes and
 * monitors are read afresh for each request, and just the stored mode is kept between calls, under
 * a mutex. InstallDesktopServices creates the service objects and registers them.
 */
#include "platform/desktop/DesktopServices.h"

#include <X11/extensions/Xrandr.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Chooser.h"
#include "platform/CodePage.h"
#include "platform/Dialog.h"
#include "platform/Display.h"
#include "platform/Message.h"
#include "platform/Sync.h"
#include "platform/Time.h"
#include "platform/Window.h"
#include "platform/desktop/DesktopBackend.h"
#include "platform/desktop/GtkThread.h"

namespace plat::desktop {

GtkWidget* GtkWindowOf(WindowHandle window);  // DesktopBackend.cpp, GTK thread

namespace {

// ---- Display modes and monitors ----

constexpr size_t kMaxMonitors = 16;

// The address of a slot serves as a monitor's handle, so handles are non-null and stay the same
// for the life of the process. A handle stands for a position in ReadMonitors' list, with 0 the
// primary monitor when GDK names one.
struct MonitorSlot {
    int index;
};
MonitorSlot g_monitorSlots[kMaxMonitors] = {{0}, {1}, {2},  {3},  {4},  {5},  {6},  {7},
                                             {8}, {9}, {10}, {11}, {12}, {13}, {14}, {15}};

// The index must be below kMaxMonitors; ReadMonitors keeps to that by cutting its list at the same
// limit.
MonitorHandle HandleOf(int index) {
    return reinterpret_cast<MonitorHandle>(&g_monitorSlots[index]);
}

struct MonitorRecord {
    DisplayRect bounds;
    DisplayRect work;
};

// Turns a size into edges, with right and bottom one past the last pixel: x 1920 and width 1280
// give left 1920 and right 3200.
DisplayRect ToDisplayRect(const GdkRectangle& r) {
    return DisplayRect{r.x, r.y, r.x + r.width, r.y + r.height};
}

// GTK thread: the monitors, the primary one first.
std::vector<MonitorRecord> ReadMonitors() {
    GdkDisplay* d = gdk_display_get_default();
    GdkMonitor* primary = gdk_display_get_primary_monitor(d);
    const int n = gdk_display_get_n_monitors(d);
    std::vector<GdkMonitor*> order;
    // GDK may name no primary monitor, and then the first one it lists takes index 0. The loop
    // below skips the primary so that it is not listed twice.
    if (primary) order.push_back(primary);
    for (int i = 0; i < n; i++) {
        GdkMonitor* m = gdk_display_get_monitor(d, i);
        if (m != primary) order.push_back(m);
    }
    std::vector<MonitorRecord> out;
    for (GdkMonitor* m : order) {
        if (out.size() == kMaxMonitors) break;
        GdkRectangle g, w;
        gdk_monitor_get_geometry(m, &g);
        gdk_monitor_get_workarea(m, &w);
        out.push_back(MonitorRecord{ToDisplayRect(g), ToDisplayRect(w)});
    }
    return out;
}

// Names count from 1 while indexes count from 0, so index 0 is DISPLAY1. DeviceIndex undoes this
// by comparing names.
std::string DeviceName(size_t index) {
    return "\\\\.\\DISPLAY" + std::to_string(index + 1);
}

struct RandrMode {
    RRMode id;
    uint32_t width;
    uint32_t height;
    uint32_t frequency;
};

// A snapshot of the driven output. When ok is false the CRTC fields hold nothing usable, so
// callers test it before anything else.
struct RandrState {
    bool ok = false;
    RRCrtc crtc = 0;
    RROutput output = 0;
    RRMode current = 0;
    int x = 0;
    int y = 0;
    Rotation rotation = RR_Rotate_0;
    std::vector<RandrMode> modes;
};

// The refresh rate in whole hertz: pixel clock over pixels per refresh. 148500000 / (2200 * 1125)
// is 60. Double scan draws each line twice and so doubles the lines; interlace sends half of them
// per field, so 74250000 / (2200 * 562.5) is 60 as well.
uint32_t Frequency(const XRRModeInfo& m) {
    double v = static_cast<double>(m.vTotal);
    if (m.modeFlags & RR_DoubleScan) v *= 2;
    if (m.modeFlags & RR_Interlace) v /= 2;
    // Modes without timings would divide by zero, so they count as 60 Hz.
    if (m.hTotal == 0 || v == 0) return 60;
    return static_cast<uint32_t>(std::lround(static_cast<double>(m.dotClock) / (m.hTotal * v)));
}

// GTK thread: the modes of the primary output and the one in force.
RandrState ReadRandr() {
    RandrState s;
    Display* dpy = gdk_x11_get_default_xdisplay();
    ::Window root = DefaultRootWindow(dpy);
    // Takes what the server already knows and does not probe the hardware again, which keeps the
    // frequent reads quick.
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy, root);
    if (!res) return s;
    RROutput output = XRRGetOutputPrimary(dpy, root);
    XRROutputInfo* info = nullptr;
    // On success the output's record stays in info, to be freed at the end of ReadRandr; a
    // rejected record is freed at once. An output that is connected but has no CRTC is switched
    // off and does not count.
    auto usable = [&](RROutput o) {
        XRROutputInfo* i = XRRGetOutputInfo(dpy, res, o);
        if (i && i->connection == RR_Connected && i->crtc) {
            info = i;
            return true;
        }
        if (i) XRRFreeOutputInfo(i);
        return false;
    };
    // With no primary output set, or one that is unplugged or off, the first connected output with
    // a CRTC stands in for it.
    if (!output || !usable(output)) {
        output = 0;
        for (int i = 0; i < res->noutput && !output; i++) {
            if (usable(res->outputs[i])) output = res->outputs[i];
        }
    }
    if (info) {
        XRRCrtcInfo* crtc = XRRGetCrtcInfo(dpy, res, info->crtc);
        if (crtc) {
            s.ok = true;
            s.crtc = info->crtc;
            s.output = output;
            s.current = crtc->mode;
            s.x = crtc->x;
            s.y = crtc->y;
            s.rotation = crtc->rotation;
            XRRFreeCrtcInfo(crtc);
        }
        for (int i = 0; i < info->nmode; i++) {
            // The output lists mode ids alone; sizes and timings are in the screen's resources, so
            // each id is looked up there.
            for (int j = 0; j < res->nmode; j++) {
                const XRRModeInfo& m = res->modes[j];
                if (m.id != info->modes[i]) continue;
                RandrMode r{m.id, m.width, m.height, Frequency(m)};
                bool seen = false;
                // Modes that agree in size and rounded rate look the same to callers, so the first
                // one is kept. 59.94 Hz and 60 Hz at one size both round to 60 and make a single
                // entry.
                for (const RandrMode& o : s.modes) {
                    seen = seen || (o.width == r.width && o.height == r.height &&
                                    o.frequency == r.frequency);
                }
                if (!seen) s.modes.push_back(r);
            }
        }
        XRRFreeOutputInfo(info);
    }
    XRRFreeScreenResources(res);
    return s;
}

// Reports 32 bits per pixel and display flags of 0 for each mode, the same values
// ChangeDisplaySettings insists on, so a record obtained here can be passed back to it.
DisplayMode ModeRecord(const RandrMode& m) {
    return DisplayMode{
        kDisplayModeRecordSize,
        kDmBitsPerPel | kDmPelsWidth | kDmPelsHeight | kDmDisplayFlags | kDmDisplayFrequency,
        32,
        m.width,
        m.height,
        0,
        m.frequency};
}

// GTK thread: turns the CRTC off, sizes the screen to the mode and puts
// the mode in force on it; false on any refusal.
bool ApplyRandrMode(const RandrState& s, RRMode id, uint32_t width, uint32_t height) {
    Display* dpy = gdk_x11_get_default_xdisplay();
    ::Window root = DefaultRootWindow(dpy);
    GdkDisplay* gd = gdk_display_get_default();
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy, root);
    if (!res) return false;
    const int screen = DefaultScreen(dpy);
    // Measured before the resize, so that the new physical size keeps the present density. A
    // screen 1920 pixels and 508 mm wide that goes to 1280 pixels is declared 339 mm wide.
    const double mmPerPixelX = static_cast<double>(DisplayWidthMM(dpy, screen)) /
                               DisplayWidth(dpy, screen);
    const double mmPerPixelY = static_cast<double>(DisplayHeightMM(dpy, screen)) /
                               DisplayHeight(dpy, screen);
    // X errors raised until the matching pop are collected rather than ending the program, which
    // is what GDK's default handler would do.
    gdk_x11_display_error_trap_push(gd);
    // Off first, so that the screen may shrink or grow around it.
    Status off = XRRSetCrtcConfig(dpy, res, s.crtc, CurrentTime, 0, 0, None, RR_Rotate_0,
                                  nullptr, 0);
    Status on = RRSetConfigFailed;
    if (off == RRSetConfigSuccess) {
        XRRSetScreenSize(dpy, root, static_cast<int>(width), static_cast<int>(height),
                         static_cast<int>(std::lround(width * mmPerPixelX)),
                         static_cast<int>(std::lround(height * mmPerPixelY)));
        XSync(dpy, False);
        RROutput output = s.output;
        on = XRRSetCrtcConfig(dpy, res, s.crtc, CurrentTime, 0, 0, id, s.rotation, &output, 1);
    }
    // Waits until the server has handled the requests, so that their errors arrive while the trap
    // is still in place.
    XSync(dpy, False);
    const int error = gdk_x11_display_error_trap_pop(gd);
    XRRFreeScreenResources(res);
    // XRRSetScreenSize returns no status, so its refusal shows up through the trapped error alone;
    // the two CRTC calls report their own.
    return off == RRSetConfigSuccess && on == RRSetConfigSuccess && !error;
}

// GTK thread: puts a mode in force, or leaves the one before in force and
// answers the failure.
int32_t SetRandrMode(const RandrState& s, const RandrMode& m) {
    if (ApplyRandrMode(s, m.id, m.width, m.height)) {
        // Some servers answer success and keep their mode.
        RandrState after = ReadRandr();
        if (after.ok && after.current == m.id) return kDispChangeSuccessful;
    }
    // A failed attempt may have left the CRTC off, so the mode from the snapshot taken before the
    // change is applied again. Its result is not looked at, as the caller is told of a failure
    // either way.
    for (const RandrMode& old : s.modes) {
        if (old.id == s.current) ApplyRandrMode(s, old.id, old.width, old.height);
    }
    return kDispChangeFailed;
}

class DesktopDisplay : public DisplayService {
public:
    // The mode in force at start-up becomes the stored one, which a later ChangeDisplaySettings
    // without a mode returns to.
    DesktopDisplay() {
        CallOnGtk([this] {
            RandrState s = ReadRandr();
            for (const RandrMode& m : s.modes) {
                if (m.id == s.current) stored_ = ModeRecord(m), hasStored_ = true;
            }
            return 0;
        });
    }

    // Gives the zero-based index of a device name: null or empty means the primary, "\\.\DISPLAY3"
    // gives 2, and a name that matches none gives -1.
    static int DeviceIndex(const char* device) {
        if (!device || !*device) return 0;
        for (size_t i = 0; i < kMaxMonitors; i++) {
            if (DeviceName(i) == device) return static_cast<int>(i);
        }
        return -1;
    }

    bool EnumDisplaySettings(const char* device, uint32_t index, DisplayMode* mode) override {
        // Modes are those of the primary output.
        if (!mode || DeviceIndex(device) != 0) return false;
        RandrState s = CallOnGtk(ReadRandr);
        if (!s.ok) return false;
        if (index == kEnumCurrentSettings) {
            for (const RandrMode& m : s.modes) {
                if (m.id == s.current) {
                    *mode = ModeRecord(m);
                    return true;
                }
            }
            return false;
        }
        if (index == kEnumRegistrySettings) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!hasStored_) return false;
            *mode = stored_;
            return true;
        }
        // An index past the end answers false, which is how a caller counting up from 0 learns
        // that the list is finished.
        if (index >= s.modes.size()) return false;
        *mode = ModeRecord(s.modes[index]);
        return true;
    }

    int32_t ChangeDisplaySettings(const char* device, const DisplayMode* mode,
                                  uint32_t flags) override {
        if (DeviceIndex(device) != 0) return kDispChangeBadParam;
        if (flags & ~(kCdsUpdateRegistry | kCdsTest | kCdsFullScreen)) return kDispChangeBadFlags;
        // Held by the calling thread for the whole change. The closure runs on the GTK thread
        // while this call waits for its result, so it may touch stored_ and hasStored_ without
        // locking again.
        std::lock_guard<std::mutex> lock(mutex_);
        return CallOnGtk([&]() -> int32_t {
            RandrState s = ReadRandr();
            if (!s.ok) return kDispChangeFailed;
            const RandrMode* current = nullptr;
            for (const RandrMode& m : s.modes) {
                if (m.id == s.current) current = &m;
            }
            DisplayMode wanted = hasStored_ ? stored_ : DisplayMode{};
            if (mode) {
                if (!current) return kDispChangeFailed;
                // Fields the caller does not flag keep their present value. At 1920x1080 and 60
                // Hz, a request naming just a width of 1280 and a height of 720 looks for 1280x720
                // at 60 Hz and fails if that size exists at 75 Hz alone.
                wanted = ModeRecord(*current);
                if (mode->fields & kDmBitsPerPel) wanted.bitsPerPixel = mode->bitsPerPixel;
                if (mode->fields & kDmPelsWidth) wanted.width = mode->width;
                if (mode->fields & kDmPelsHeight) wanted.height = mode->height;
                if (mode->fields & kDmDisplayFlags) wanted.displayFlags = mode->displayFlags;
                if (mode->fields & kDmDisplayFrequency) wanted.frequency = mode->frequency;
            } else if (!hasStored_) {
                // No mode was given and none is stored, so there is nothing to go back to and the
                // call succeeds without a change.
                return kDispChangeSuccessful;
            }
            const RandrMode* target = nullptr;
            for (const RandrMode& m : s.modes) {
                // A frequency of 0 or 1 means the device's default.
                const bool hz = wanted.frequency <= 1 || m.frequency == wanted.frequency;
                // The first match in list order wins, which settles the choice when the frequency
                // is left to the device.
                if (!target && m.width == wanted.width && m.height == wanted.height && hz) {
                    target = &m;
                }
            }
            if (!target || wanted.bitsPerPixel != 32 || wanted.displayFlags != 0) {
                return kDispChangeBadMode;
            }
            if (flags & kCdsTest) return kDispChangeSuccessful;
            // Asking for the mode already in force skips SetRandrMode, and with it the switching
            // off and on of the CRTC.
            int32_t result = target->id == s.current ? kDispChangeSuccessful
                                                     : SetRandrMode(s, *target);
            // Stored only after a change that succeeded and that named a mode, so a refused
            // request or a return to the stored mode leaves the stored one as it was.
            if (result == kDispChangeSuccessful && mode && (flags & kCdsUpdateRegistry)) {
                stored_ = ModeRecord(*target);
                hasStored_ = true;
            }
            return result;
        });
    }

    uint32_t ScreenBitsPerPixel() override {
        return CallOnGtk([]() -> uint32_t {
            Display* dpy = gdk_x11_get_default_xdisplay();
            const int depth = DefaultDepth(dpy, DefaultScreen(dpy));
            // A depth of 24 counts colour bits, while such pixels normally take up 32 bits, the
            // figure ModeRecord gives too. Smaller depths are passed on unchanged.
            return depth >= 24 ? 32 : static_cast<uint32_t>(depth);
        });
    }

    // Picks the monitor sharing the largest area with the rectangle. One from x 1800 to 2200
    // across monitors that meet at x 1920 has 120 columns on the first and 280 on the second, so
    // the second wins. The flags matter when nothing overlaps.
    MonitorHandle MonitorFromRect(const DisplayRect& rect, uint32_t flags) override {
        std::vector<MonitorRecord> ms = CallOnGtk(ReadMonitors);
        if (ms.empty()) return nullptr;
        int best = -1;
        int64_t bestArea = 0;
        for (size_t i = 0; i < ms.size(); i++) {
            const DisplayRect& b = ms[i].bounds;
            const int64_t w = std::min(rect.right, b.right) - std::max(rect.left, b.left);
            const int64_t h = std::min(rect.bottom, b.bottom) - std::max(rect.top, b.top);
            // Both extents are tested because a rectangle apart from the monitor in both
            // directions gives two negative values, whose product would pass for an area.
            if (w > 0 && h > 0 && w * h > bestArea) {
                bestArea = w * h;
                best = static_cast<int>(i);
            }
        }
        if (best >= 0) return HandleOf(best);
        if (flags == kMonitorDefaultToPrimary) return HandleOf(0);
        if (flags != kMonitorDefaultToNearest) return nullptr;
        int64_t bestDistance = INT64_MAX;
        for (size_t i = 0; i < ms.size(); i++) {
            const DisplayRect& b = ms[i].bounds;
            // The gap along one axis, 0 where the ranges meet. Since right edges are exclusive, a
            // rectangle ending at 1920 beside a monitor starting there is 1 away, not 0. An empty
            // rectangle inside a monitor has no area in common with it but gets distance 0 here.
            const int64_t dx = rect.right <= b.left ? b.left - rect.right + 1
                               : rect.left >= b.right ? rect.left - b.right + 1
                                                      : 0;
            const int64_t dy = rect.bottom <= b.top ? b.top - rect.bottom + 1
                               : rect.top >= b.bottom ? rect.top - b.bottom + 1
                                                      : 0;
            // Squared distances order the same way as real ones and need no root. The strict
            // comparison leaves a tie with the earlier monitor, which favours the primary.
            if (dx * dx + dy * dy < bestDistance) {
                bestDistance = dx * dx + dy * dy;
                best = static_cast<int>(i);
            }
        }
        return HandleOf(best);
    }

    bool GetMonitorInfo(MonitorHandle monitor, MonitorInfo* info) override {
        // The caller must set size beforehand; it tells which of the two record layouts the memory
        // behind info has.
        if (!info || (info->size != kMonitorInfoSize && info->size != kMonitorInfoExSize)) {
            return false;
        }
        int index = -1;
        for (size_t i = 0; i < kMaxMonitors; i++) {
            // The handle is compared with the known slots and not dereferenced, so a value that is
            // no monitor handle fails the index check below.
            if (HandleOf(static_cast<int>(i)) == monitor) index = static_cast<int>(i);
        }
        std::vector<MonitorRecord> ms = CallOnGtk(ReadMonitors);
        // The monitor list may have become shorter since the handle was given out.
        if (index < 0 || static_cast<size_t>(index) >= ms.size()) return false;
        info->monitor = ms[index].bounds;
        info->work = ms[index].work;
        info->flags = index == 0 ? kMonitorInfoPrimary : 0;
        // The smaller record has no room for a device name, so the name is written for the larger
        // size alone. Clearing the field first supplies the terminator that memcpy leaves out.
        if (info->size == kMonitorInfoExSize) {
            memset(info->deviceName, 0, sizeof info->deviceName);
            std::string name = DeviceName(static_cast<size_t>(index));
            memcpy(info->deviceName, name.c_str(), name.size());
        }
        return true;
    }

    bool HasMonitorFunctions() override { return true; }
    bool HasDeviceModeChange() override { return true; }
    // There is no DirectDraw library here.
    bool EnumerateDirectDrawDevices(std::vector<DirectDrawDevice>*) override { return false; }

private:
    std::mutex mutex_;  // one change at a time; guards the stored mode
    DisplayMode stored_{};
    bool hasStored_ = false;
};

// ---- Dialogs ----

std::mutex g_hookMutex;
// Guarded by g_hookMutex and copied out before use, so the hook runs without the lock held.
std::function<void(GtkDialog*)> g_hook;

// What a dialog on the GTK thread answers to the engine thread waiting.
struct Answer {
    Handle done = CreateEvent(true, false);
    // Stays 0 until the dialog responds. Message box buttons use their own ids as responses, while
    // GTK's built-in responses are negative.
    int response = 0;
    std::string path;
    // The event goes with the Answer, so both the waiting thread and the dialog hold a shared_ptr
    // to it.
    ~Answer() { CloseHandle(done); }
};

}  // namespace

void OfferDialogToTestHook(GtkWidget* dialog) {
    std::function<void(GtkDialog*)> hook;
    {
        std::lock_guard<std::mutex> lock(g_hookMutex);
        hook = g_hook;
    }
    if (!hook) return;
    // This reference keeps the widget's memory valid until the idle call has run, even if the
    // dialog is destroyed before then; the visibility test then skips the hook.
    g_object_ref(dialog);
    auto* call = new std::pair<std::function<void(GtkDialog*)>, GtkWidget*>(hook, dialog);
    // Called from the main loop rather than from here, so that the code showing the dialog has
    // returned before the hook acts on it.
    g_idle_add(
        [](gpointer data) -> gboolean {
            auto* c = static_cast<std::pair<std::function<void(GtkDialog*)>, GtkWidget*>*>(data);
            if (gtk_widget_get_visible(c->second)) c->first(GTK_DIALOG(c->second));
            g_object_unref(c->second);
            delete c;
            return G_SOURCE_REMOVE;
        },
        call);
}

namespace {

void OfferToHook(GtkWidget* dialog) {
    OfferDialogToTestHook(dialog);
}

// Serves the calling thread's messages until the dialog has answered, as
// a modal loop does; a quit message is kept for the caller's own loop.
void WaitServingMessages(Handle done) {
    bool quit = false;
    int quitCode = 0;
    for (;;) {
        Msg msg;
        // Once a quit message has been taken out, no more are fetched or dispatched.
        while (!quit && PeekMessage(&msg, nullptr, 0, 0, kPmRemove)) {
            if (msg.message == kWmQuit) {
                quit = true;
                quitCode = static_cast<int>(msg.wParam);
                break;
            }
            TranslateMessage(&msg);
            DispatchMessage(&msg);
        }
        // After a quit just the dialog is waited for. Otherwise a new message wakes the wait too,
        // and the loop goes round to serve it.
        const uint32_t r =
            quit ? WaitForSingleObject(done, kInfinite)
                 : MsgWaitForMultipleObjects(1, &done, false, kInfinite, kQsAllInput);
        if (r == kWaitObject0) break;
    }
    // Posted again only now, because the loop above would otherwise have fetched it again while
    // the dialog was still open.
    if (quit) PostQuitMessage(quitCode);
}

void OnResponse(GtkDialog* dialog, int response, gpointer data) {
    Answer* a = static_cast<Answer*>(data);
    a->response = response;
    if (GTK_IS_FILE_CHOOSER(dialog) && response == GTK_RESPONSE_ACCEPT) {
        // No name comes back for a choice without a local path. The path then stays empty, and
        // SaveFileName treats that as a cancel.
        if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            a->path = name;
            g_free(name);
        }
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));
    // Last, because the waiting thread may go on and drop its Answer as soon as the event is set.
    // Until then that thread's shared_ptr keeps a valid, even after the dialog's own copy has
    // gone.
    SetEvent(a->done);
}

void ShowModal(GtkWidget* dialog, WindowHandle owner, Answer* answer) {
    // The owner may be an ordinary window or a dialog form, so both are tried; with neither, the
    // dialog opens without a parent.
    GtkWidget* o = owner ? GtkWindowOf(owner) : nullptr;
    if (!o && owner) o = DialogFormWidgetOf(owner);
    if (o) {
        gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(o));
    }
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(OnResponse), answer);
    gtk_widget_show_all(dialog);
    OfferToHook(dialog);
}

// GTK thread: a filter of ';'-separated patterns, when there are any.
void AddFilter(GtkFileChooser* chooser, const std::string& name, const std::string& patterns) {
    if (patterns.empty()) return;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, name.c_str());
    size_t start = 0;
    while (start <= patterns.size()) {
        size_t end = patterns.find(';', start);
        if (end == std::string::npos) end = patterns.size();
        // Empty pieces are skipped, so "*.bmp;;*.png;" adds two patterns.
        if (end > start) gtk_file_filter_add_pattern(filter, patterns.substr(start, end - start).c_str());
        start = end + 1;
    }
    gtk_file_chooser_add_filter(chooser, filter);
}

// GTK thread: opens the chooser in the folder of an initial path (which may
// use either separator) and answers the name in it.
std::string StartIn(GtkFileChooser* chooser, const std::string& initial) {
    std::string name = initial;
    for (char& c : name) {
        if (c == '\\') c = '/';
    }
    const size_t slash = name.find_last_of('/');
    if (slash == std::string::npos) return name;
    // Keeps the slash, so that a file directly under the root gives the folder "/" and not an
    // empty string. "pics\cat.bmp" gives the folder "pics/" and the name "cat.bmp".
    const std::string folder = name.substr(0, slash + 1);
    // If the folder does not exist the chooser keeps its own starting place, and the name is still
    // returned.
    if (g_file_test(folder.c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(chooser, folder.c_str());
    }
    return name.substr(slash + 1);
}

// GTK thread: a chooser answering a modal call; the reply's text is the
// chosen path (value 1), value 0 a cancel.
void ShowChooser(GtkWidget* dialog, WindowHandle owner, const ModalAnswer::Link& answer) {
    // Finds the parent as ShowModal does, but no thread waits on an Answer here: the response
    // handler replies through the link.
    GtkWidget* o = owner ? GtkWindowOf(owner) : nullptr;
    if (!o && owner) o = DialogFormWidgetOf(owner);
    if (o) {
        gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(o));
    }
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    g_signal_connect_data(dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
                         ModalReply r;
                         if (response == GTK_RESPONSE_ACCEPT) {
                             if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                                 r.value = 1;
                                 r.text = name;
                                 g_free(name);
                             }
                         }
                         gtk_widget_destroy(GTK_WIDGET(d));
                         // data is still valid after the dialog is destroyed, since GLib keeps a
                         // running handler's closure alive and the link is deleted with the
                         // closure.
                         static_cast<ModalAnswer::Link*>(data)->Give(std::move(r));
                     }),
                     new ModalAnswer::Link(answer),
                     +[](gpointer data, GClosure*) { delete static_cast<ModalAnswer::Link*>(data); },
                     GConnectFlags{});
    gtk_widget_show_all(dialog);
    OfferToHook(dialog);
}

class DesktopChoosers : public ChooserService {
public:
    void ShowOpenFile(WindowHandle owner, const std::string& title, const std::string& filterName,
                      const std::string& filterPattern, const std::string& initialPath,
                      ModalAnswer* slot) override {
        // Captures copies of the strings and a link made from slot, so the closure does not refer
        // back to the caller's arguments.
        RunOnGtk([=, answer = slot->Linked()] {
            GtkWidget* d = gtk_file_chooser_dialog_new(title.c_str(), nullptr,
                                                       GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
                                                       GTK_RESPONSE_CANCEL, "_Open",
                                                       GTK_RESPONSE_ACCEPT, nullptr);
            GtkFileChooser* chooser = GTK_FILE_CHOOSER(d);
            AddFilter(chooser, filterName, filterPattern);
            // Called for the folder it sets; the name it returns is not needed, as an existing
            // file is selected by its full path below.
            StartIn(chooser, initialPath);
            // An initial file that is there is chosen already.
            std::string full = initialPath;
            for (char& c : full) {
                if (c == '\\') c = '/';
            }
            if (!full.empty() && g_file_test(full.c_str(), G_FILE_TEST_IS_REGULAR)) {
                // GTK selects files by absolute path, so a relative one is resolved against the
                // current directory first.
                gchar* absolute = g_canonicalize_filename(full.c_str(), nullptr);
                gtk_file_chooser_select_filename(chooser, absolute);
                g_free(absolute);
            }
            ShowChooser(d, owner, answer);
        });
    }

    void ShowFolder(WindowHandle owner, const std::string& title, const std::string& initialFolder,
                    ModalAnswer* slot) override {
        RunOnGtk([=, answer = slot->Linked()] {
            GtkWidget* d = gtk_file_chooser_dialog_new(title.c_str(), nullptr,
                                                       GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                       "_Cancel", GTK_RESPONSE_CANCEL, "_Select",
                                                       GTK_RESPONSE_ACCEPT, nullptr);
            // A folder that does not exist is passed over, and the chooser starts wherever GTK
            // puts it.
            if (g_file_test(initialFolder.c_str(), G_FILE_TEST_IS_DIR)) {
                gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(d), initialFolder.c_str());
            }
            ShowChooser(d, owner, answer);
        });
    }
};

class DesktopDialogs : public DialogService {
public:
    // Blocks the caller until a button is pressed or the box is closed, while the caller's
    // messages are still served. The texts arrive in Shift-JIS and are converted before the
    // closure captures them.
    int MessageBox(WindowHandle owner, const char* text, const char* caption,
                   uint32_t style) override {
        auto answer = std::make_shared<Answer>();
        std::string body = SjisToUtf8(text ? text : "");
        std::string title = SjisToUtf8(caption ? caption : "");
        RunOnGtk([answer, owner, body, title, style] {
            GtkMessageType type = GTK_MESSAGE_OTHER;
            switch (style & 0xF0) {
                case kMbIconError: type = GTK_MESSAGE_ERROR; break;
                case kMbIconQuestion: type = GTK_MESSAGE_QUESTION; break;
                case kMbIconWarning: type = GTK_MESSAGE_WARNING; break;
                case kMbIconInformation: type = GTK_MESSAGE_INFO; break;
                default: break;
            }
            // The text goes through "%s" so that a percent sign in it is shown and not read as a
            // format.
            GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type,
                                                  GTK_BUTTONS_NONE, "%s", body.c_str());
            gtk_window_set_title(GTK_WINDOW(d), title.c_str());
            gtk_window_set_keep_above(GTK_WINDOW(d), (style & kMbTopmost) != 0);
            struct Button {
                const char* label;
                int id;
            };
            std::vector<Button> buttons;
            switch (style & kMbButtonMask) {
                case kMbOkCancel: buttons = {{"_OK", kIdOk}, {"_Cancel", kIdCancel}}; break;
                case kMbAbortRetryIgnore:
                    buttons = {{"_Abort", kIdAbort}, {"_Retry", kIdRetry}, {"_Ignore", kIdIgnore}};
                    break;
                case kMbYesNoCancel:
                    buttons = {{"_Yes", kIdYes}, {"_No", kIdNo}, {"_Cancel", kIdCancel}};
                    break;
                case kMbYesNo: buttons = {{"_Yes", kIdYes}, {"_No", kIdNo}}; break;
                case kMbRetryCancel: buttons = {{"_Retry", kIdRetry}, {"_Cancel", kIdCancel}}; break;
                default: buttons = {{"_OK", kIdOk}}; break;
            }
            // Each button's id doubles as its GTK response, so the response can be returned to the
            // caller without translation.
            for (const Button& b : buttons) gtk_dialog_add_button(GTK_DIALOG(d), b.label, b.id);
            // The first button in the list is the one Enter presses, OK or Yes for instance; the
            // default case above makes sure the list is not empty.
            gtk_dialog_set_default_response(GTK_DIALOG(d), buttons.front().id);
            ShowModal(d, owner, answer.get());
            // The answer lives until the dialog has answered.
            g_object_set_data_full(G_OBJECT(d), "pel-answer", new std::shared_ptr<Answer>(answer),
                                   [](gpointer p) { delete static_cast<std::shared_ptr<Answer>*>(p); });
        });
        WaitServingMessages(answer->done);
        // Closed without a button: the answer of the safe button.
        return answer->response > 0 ? answer->response : SafeDialogAnswer(style);
    }

    // path is both input and output: it proposes the folder and name, and is overwritten with the
    // choice in Shift-JIS. When the call answers false it is left unchanged.
    bool SaveFileName(WindowHandle owner, const SaveFileDialog& dialog, std::string* path) override {
        auto answer = std::make_shared<Answer>();
        // Converted before StartIn replaces backslashes, because the second byte of a Shift-JIS
        // character can equal one.
        std::string initial = SjisToUtf8(*path);
        std::string title = SjisToUtf8(dialog.title ? dialog.title : "");
        std::string filterName = SjisToUtf8(dialog.filterName ? dialog.filterName : "");
        std::string patterns = SjisToUtf8(dialog.filterPattern ? dialog.filterPattern : "");
        const uint32_t flags = dialog.flags;
        RunOnGtk([answer, owner, initial, title, filterName, patterns, flags] {
            GtkWidget* d = gtk_file_chooser_dialog_new(title.c_str(), nullptr,
                                                       GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel",
                                                       GTK_RESPONSE_CANCEL, "_Save",
                                                       GTK_RESPONSE_ACCEPT, nullptr);
            GtkFileChooser* chooser = GTK_FILE_CHOOSER(d);
            gtk_file_chooser_set_do_overwrite_confirmation(chooser,
                                                           (flags & kOfnOverwritePrompt) != 0);
            AddFilter(chooser, filterName, patterns);
            // StartIn runs first as the argument: it sets the folder and hands back the bare name
            // for the entry field.
            gtk_file_chooser_set_current_name(chooser, StartIn(chooser, initial).c_str());
            gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
            ShowModal(d, owner, answer.get());
            g_object_set_data_full(G_OBJECT(d), "pel-answer", new std::shared_ptr<Answer>(answer),
                                   [](gpointer p) { delete static_cast<std::shared_ptr<Answer>*>(p); });
        });
        WaitServingMessages(answer->done);
        if (answer->response != GTK_RESPONSE_ACCEPT || answer->path.empty()) return false;
        *path = Utf8ToSjis(answer->path);
        return true;
    }
};

}  // namespace

void InstallDesktopServices() {
    // These objects are created on the first call and not deleted; a further call registers the
    // same ones again. Creating the display service also reads the mode that becomes the stored
    // one.
    static DesktopDisplay* display = new DesktopDisplay;
    static DesktopDialogs* dialogs = new DesktopDialogs;
    static DesktopChoosers* choosers = new DesktopChoosers;
    SetChooserService(choosers);
    SetDisplayService(display);
    SetDialogService(dialogs);
    InstallDesktopClipboard();
    InstallDesktopMenus();
    InstallDesktopTray();
    InstallDesktopSheets();
    InstallDesktopDialogs();
    InstallDesktopSession();
}

// An empty function turns the hook off. Dialogs shown earlier whose idle call is still pending use
// the copy they took.
void SetDialogTestHook(std::function<void(GtkDialog*)> hook) {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_hook = std::move(hook);
}

}  // namespace plat::desktop
