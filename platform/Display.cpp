/*
 * Routes display-mode and monitor calls to the installed service, or to an in-memory one when none
 * is installed. The public functions fetch the service through Service() on each call, so a
 * replacement takes effect at the next call. The headless service guards its modes, controls and
 * change record with one mutex. Its overrides take the lock, while the helpers Change and Bounds
 * expect it to be held already. Mode changes go through ChangeAndTell, which tells the windows
 * once the service has returned.
 */
#include "platform/Display.h"

#include "platform/WindowBackend.h"

#include <string.h>

#include <mutex>

namespace plat {

// Only the address matters: it serves as the monitor handle. It stands outside the unnamed
// namespace so that it is the same type the header declares.
struct Monitor {
    int unused;
};

namespace {

constexpr char kDeviceName[] = "\\\\.\\DISPLAY1";

// The mask names all five fields, so a listed mode handed back to ChangeDisplaySettings replaces
// the whole current mode.
constexpr DisplayMode Mode(uint32_t bpp, uint32_t w, uint32_t h, uint32_t hz) {
    return DisplayMode{
        kDisplayModeRecordSize,
        kDmBitsPerPel | kDmPelsWidth | kDmPelsHeight | kDmDisplayFlags | kDmDisplayFrequency,
        bpp,
        w,
        h,
        0,
        hz};
}

constexpr DisplayMode kModes[] = {
    Mode(16, 640, 480, 60),  Mode(32, 640, 480, 60),   Mode(16, 800, 600, 60),
    Mode(32, 800, 600, 60),  Mode(16, 1024, 768, 60),  Mode(32, 1024, 768, 60),
    Mode(32, 1024, 768, 75), Mode(32, 1280, 1024, 60), Mode(32, 1920, 1080, 60),
};
// An index into kModes (32 bits, 1920 x 1080, 60), so it must follow if the table is reordered or
// shortened.
constexpr size_t kStoredMode = 8;

// Leaves out size and fields, which describe the record and not the mode. A request with a partial
// mask can therefore still match a table entry.
bool SameMode(const DisplayMode& a, const DisplayMode& b) {
    return a.bitsPerPixel == b.bitsPerPixel && a.width == b.width && a.height == b.height &&
           a.displayFlags == b.displayFlags && a.frequency == b.frequency;
}

class HeadlessDisplay : public DisplayService {
public:
    HeadlessDisplay() { Reset(); }

    void Reset() {
        std::lock_guard<std::mutex> lock(mutex);
        control = HeadlessDisplayControl();
        current = stored = kModes[kStoredMode];
        changes.clear();
    }

    static bool IsOurDevice(const char* device) {
        return !device || !*device || strcmp(device, kDeviceName) == 0;
    }

    bool EnumDisplaySettings(const char* device, uint32_t index, DisplayMode* mode) override {
        std::lock_guard<std::mutex> lock(mutex);
        // A failed call returns before writing, so the caller's record stays as it was.
        if (!mode || !IsOurDevice(device)) return false;
        if (index == kEnumCurrentSettings) {
            if (control.noCurrentSettings) return false;
            *mode = current;
        } else if (index == kEnumRegistrySettings) {
            *mode = stored;
        } else if (index < sizeof kModes / sizeof kModes[0]) {
            *mode = kModes[index];
        } else {
            return false;
        }
        return true;
    }

    int32_t ChangeDisplaySettings(const char* device, const DisplayMode* mode,
                                  uint32_t flags) override {
        std::lock_guard<std::mutex> lock(mutex);
        int32_t result = Change(device, mode, flags);
        // Refused and test-only requests are recorded too, with their result. The mode is copied,
        // so the record does not depend on the caller's pointer.
        changes.push_back(DisplayChange{device ? device : "", mode != nullptr,
                                        mode ? *mode : DisplayMode{}, flags, result});
        return result;
    }

    // Works out the new mode and applies it only after the checks pass. The mutex is not
    // recursive, so the caller must hold it and this must not lock again.
    int32_t Change(const char* device, const DisplayMode* mode, uint32_t flags) {
        if (!IsOurDevice(device)) return kDispChangeBadParam;
        if (flags & ~(kCdsUpdateRegistry | kCdsTest | kCdsFullScreen)) return kDispChangeBadFlags;
        // A null mode skips the table check below, since the stored mode only ever comes from
        // kModes or from a request already matched against it.
        DisplayMode wanted = stored;
        if (mode) {
            // Fields outside the mask keep their current values, and the combination must be in
            // the table. From 32-bit 1920 x 1080, asking only for 16 bits gives 16-bit 1920 x
            // 1080, which is not listed, so the result is kDispChangeBadMode.
            wanted = current;
            if (mode->fields & kDmBitsPerPel) wanted.bitsPerPixel = mode->bitsPerPixel;
            if (mode->fields & kDmPelsWidth) wanted.width = mode->width;
            if (mode->fields & kDmPelsHeight) wanted.height = mode->height;
            if (mode->fields & kDmDisplayFlags) wanted.displayFlags = mode->displayFlags;
            if (mode->fields & kDmDisplayFrequency) wanted.frequency = mode->frequency;
            bool offered = false;
            for (const DisplayMode& m : kModes) offered = offered || SameMode(m, wanted);
            if (!offered) return kDispChangeBadMode;
        }
        // Comes before the refusal check, so a test of a listed mode succeeds even while
        // refuseChanges is set.
        if (flags & kCdsTest) return kDispChangeSuccessful;
        if (control.refuseChanges) return kDispChangeFailed;
        current = wanted;
        if (mode && (flags & kCdsUpdateRegistry)) stored = wanted;
        return kDispChangeSuccessful;
    }

    uint32_t ScreenBitsPerPixel() override {
        std::lock_guard<std::mutex> lock(mutex);
        return control.noScreenContext ? 0 : current.bitsPerPixel;
    }

    DisplayRect Bounds() const {
        return DisplayRect{0, 0, static_cast<int32_t>(current.width),
                           static_cast<int32_t>(current.height)};
    }

    MonitorHandle MonitorFromRect(const DisplayRect& rect, uint32_t flags) override {
        std::lock_guard<std::mutex> lock(mutex);
        DisplayRect b = Bounds();
        // Edges that only touch do not overlap: at width 1920, a rectangle with left 1920 is
        // outside. It still gets the monitor unless the flags are kMonitorDefaultToNull.
        bool overlaps = rect.left < b.right && rect.right > b.left && rect.top < b.bottom &&
                        rect.bottom > b.top;
        if (!overlaps && flags == kMonitorDefaultToNull) return nullptr;
        return &monitor;
    }

    bool GetMonitorInfo(MonitorHandle m, MonitorInfo* info) override {
        std::lock_guard<std::mutex> lock(mutex);
        if (m != &monitor || !info) return false;
        // The caller must set size first, because it decides whether deviceName is written. The
        // shorter record leaves that field alone.
        if (info->size != kMonitorInfoSize && info->size != kMonitorInfoExSize) return false;
        info->monitor = info->work = Bounds();
        info->flags = kMonitorInfoPrimary;
        if (info->size == kMonitorInfoExSize) {
            memset(info->deviceName, 0, sizeof info->deviceName);
            // Copies 13 bytes, the 12 characters and the terminator, into the 32-byte field
            // cleared above.
            memcpy(info->deviceName, kDeviceName, sizeof kDeviceName);
        }
        return true;
    }

    bool HasMonitorFunctions() override {
        std::lock_guard<std::mutex> lock(mutex);
        return control.monitorFunctions;
    }
    bool HasDeviceModeChange() override {
        std::lock_guard<std::mutex> lock(mutex);
        return control.deviceModeChange;
    }

    bool EnumerateDirectDrawDevices(std::vector<DirectDrawDevice>* devices) override {
        std::lock_guard<std::mutex> lock(mutex);
        if (!control.directDraw) return false;
        *devices = control.directDrawDevices;
        return true;
    }

    std::mutex mutex;
    HeadlessDisplayControl control;
    DisplayMode current;
    DisplayMode stored;
    std::vector<DisplayChange> changes;
    Monitor monitor{0};
};

HeadlessDisplay& Headless() {
    // Allocated once and not deleted, so the service and its monitor handle stay valid during
    // static destruction.
    static HeadlessDisplay* h = new HeadlessDisplay();
    return *h;
}

std::mutex g_serviceMutex;
DisplayService* g_service = nullptr;

// The lock covers only the choice of service, not the call made on it. An installed service must
// therefore outlive calls already under way when it is replaced.
DisplayService& Service() {
    std::lock_guard<std::mutex> lock(g_serviceMutex);
    return g_service ? *g_service : Headless();
}

MonitorHandle CallMonitorFromRect(const DisplayRect* rect, uint32_t flags) {
    return rect ? Service().MonitorFromRect(*rect, flags) : nullptr;
}

bool CallGetMonitorInfo(MonitorHandle monitor, MonitorInfo* info) {
    return Service().GetMonitorInfo(monitor, info);
}

// A change that took place reaches the windows as kWmDisplayChange.
int32_t ChangeAndTell(const char* device, const DisplayMode* mode, uint32_t flags) {
    const int32_t result = Service().ChangeDisplaySettings(device, mode, flags);
    // Runs after the headless service has released its mutex, so code reached from here can query
    // the display without deadlock. Tests and failures send nothing.
    if (result == kDispChangeSuccessful && !(flags & kCdsTest)) DeliverDisplayChange();
    return result;
}

int32_t CallChangeDisplaySettingsEx(const char* device, const DisplayMode* mode, uint32_t flags) {
    return ChangeAndTell(device, mode, flags);
}

}  // namespace

void SetDisplayService(DisplayService* service) {
    std::lock_guard<std::mutex> lock(g_serviceMutex);
    g_service = service;
}

bool EnumDisplaySettings(const char* device, uint32_t index, DisplayMode* mode) {
    return Service().EnumDisplaySettings(device, index, mode);
}

int32_t ChangeDisplaySettings(const DisplayMode* mode, uint32_t flags) {
    return ChangeAndTell(nullptr, mode, flags);
}

uint32_t GetScreenBitsPerPixel() {
    return Service().ScreenBitsPerPixel();
}

bool EnumerateDirectDrawDevices(std::vector<DirectDrawDevice>* devices) {
    if (!devices) return false;
    // Cleared first, so the headless service leaves an empty list when it returns false.
    devices->clear();
    return Service().EnumerateDirectDrawDevices(devices);
}

// Availability is read once, here. The returned pointers still look up the service at each call,
// so they follow a service installed later.
DisplayFunctions LookUpDisplayFunctions() {
    DisplayService& s = Service();
    DisplayFunctions f{nullptr, nullptr, nullptr};
    if (s.HasMonitorFunctions()) {
        f.monitorFromRect = &CallMonitorFromRect;
        f.getMonitorInfo = &CallGetMonitorInfo;
    }
    if (s.HasDeviceModeChange()) f.changeDisplaySettingsEx = &CallChangeDisplaySettingsEx;
    return f;
}

void SetHeadlessDisplayControl(const HeadlessDisplayControl& control) {
    HeadlessDisplay& h = Headless();
    std::lock_guard<std::mutex> lock(h.mutex);
    h.control = control;
}

void ResetHeadlessDisplay() {
    Headless().Reset();
}

std::vector<DisplayChange> TakeDisplayChanges() {
    HeadlessDisplay& h = Headless();
    std::lock_guard<std::mutex> lock(h.mutex);
    std::vector<DisplayChange> out;
    // Swapping under the lock hands over the record and empties it in one step, so no change is
    // lost or returned twice.
    out.swap(h.changes);
    return out;
}

MonitorHandle HeadlessMonitor() {
    // Needs no lock: the address is fixed, and Reset does not touch the monitor.
    return &Headless().monitor;
}

}  // namespace plat
