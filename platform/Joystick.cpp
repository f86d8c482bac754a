/*
 * Answers joystick queries and turns captured joysticks into posted window messages. State comes
 * from scripted entries when a headless backend is active and from non-blocking device nodes
 * otherwise; ReadLocked hides the difference from the rest. JoySetCapture records a window and
 * starts a timer, and PollTimer then compares each reading with what the capture last saw and
 * posts button and move messages. All shared state sits in one Service behind one mutex, which is
 * held for reading and comparing but not while messages are posted or timers are set.
 */
#include "platform/Joystick.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/joystick.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/HeadlessBackend.h"
#include "platform/Message.h"
#include "platform/Window.h"

namespace plat {
namespace {

constexpr uint32_t kAxisMax = 65535;
constexpr uint32_t kAxisCentre = 32767;
constexpr uint32_t kPeriodMin = 10;
constexpr uint32_t kPeriodMax = 1000;
constexpr uint32_t kButtonsMax = 32;
// Window timer ids of the polling, away from the small ids programs use.
constexpr uintptr_t kPollTimerBase = 0x4A790000;

struct RawState {
    uint32_t x = kAxisCentre;
    uint32_t y = kAxisCentre;
    uint32_t z = kAxisCentre;
    uint32_t buttons = 0;
};

// Replaced by a fresh value on plugging and unplugging, so no position or button outlives the
// joystick.
struct Scripted {
    bool plugged = false;
    uint32_t numButtons = 0;
    bool hasZ = false;
    RawState state;
};

// A device node, opened on first use and kept open; a read error closes it
// so that a joystick plugged in again is opened anew.
struct Device {
    // Negative while the node is not open; RefreshDevice then tries to open it on the next read.
    int fd = -1;
    uint32_t axes = 0;
    uint32_t buttons = 0;
    char name[32] = {};
    RawState state;
};

// What one capture remembers between polls. A null window means the joystick is free.
struct Capture {
    WindowHandle window = nullptr;
    bool changedOnly = false;
    bool reported = false;  // a move message was posted
    // The position last posted, not the one last polled, so that slow movement adds up against the
    // threshold.
    RawState lastMove;
    uint32_t lastButtons = 0;
};

struct Service {
    // Guards all the fields below. It is not recursive, so code holding it must use ReadLocked and
    // not Read, which takes it.
    std::mutex mutex;
    Scripted scripted[kMaxJoysticks];
    Device devices[kMaxJoysticks];
    Capture captures[kMaxJoysticks];
    uint32_t thresholds[kMaxJoysticks] = {};
};

Service& TheService() {
    static Service s;
    return s;
}

bool IsScripted() {
    return ActiveHeadlessBackend() != nullptr;
}

void DevicePath(uint32_t id, char* out, size_t size) {
    std::snprintf(out, size, "/dev/input/js%u", id);
}

void CloseDevice(Device& d) {
    if (d.fd >= 0) close(d.fd);
    d = Device{};
}

// Shifts the kernel's signed range onto 0 to 65535: -32768 becomes 0, 0 becomes 32768 and 32767
// becomes 65535.
uint32_t AxisValue(int16_t v) {
    int32_t u = int32_t(v) + 32768;
    return uint32_t(u < 0 ? 0 : (u > int32_t(kAxisMax) ? kAxisMax : u));
}

// Opens the device when needed and takes every event waiting on it.
bool RefreshDevice(uint32_t id, Device& d) {
    if (d.fd < 0) {
        char path[32];
        DevicePath(id, path, sizeof path);
        int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        d.fd = fd;
        uint8_t axes = 2, buttons = 0;
        // A device that does not answer is taken to have two axes and no buttons, and is still
        // usable.
        if (ioctl(fd, JSIOCGAXES, &axes) < 0) axes = 2;
        if (ioctl(fd, JSIOCGBUTTONS, &buttons) < 0) buttons = 0;
        d.axes = axes;
        d.buttons = buttons > kButtonsMax ? kButtonsMax : buttons;
        // One byte less than the array is offered to the kernel, so the zeroed last byte ends the
        // name even when it is cut short.
        char name[sizeof d.name] = {};
        if (ioctl(fd, JSIOCGNAME(sizeof name - 1), name) < 0) name[0] = 0;
        // The kernel's name is UTF-8; only its ASCII part passes unchanged.
        for (size_t i = 0; i + 1 < sizeof d.name && name[i]; i++) {
            unsigned char c = static_cast<unsigned char>(name[i]);
            d.name[i] = c < 0x80 ? char(c) : '?';
        }
    }
    for (;;) {
        js_event e;
        ssize_t n = read(d.fd, &e, sizeof e);
        if (n == static_cast<ssize_t>(sizeof e)) {
            // On opening, the kernel first queues made-up events marked JS_EVENT_INIT that carry
            // the current state. Dropping the mark treats them like real changes, which fills in
            // the state on the first refresh.
            const uint8_t type = e.type & static_cast<uint8_t>(~JS_EVENT_INIT);
            // The limit also keeps the shift below within the 32 bits of the mask.
            if (type == JS_EVENT_BUTTON && e.number < kButtonsMax) {
                const uint32_t bit = 1u << e.number;
                d.state.buttons = e.value ? (d.state.buttons | bit) : (d.state.buttons & ~bit);
            } else if (type == JS_EVENT_AXIS) {
                if (e.number == 0) d.state.x = AxisValue(e.value);
                if (e.number == 1) d.state.y = AxisValue(e.value);
                if (e.number == 2) d.state.z = AxisValue(e.value);
            }
            continue;
        }
        // EAGAIN means the queue is empty and the state is up to date. After an interrupted read,
        // the events still waiting are taken by the next call.
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
        if (n == 0) return true;
        // Any other error, such as that of a removed device, forgets the handle and the state
        // together, so a later call starts again from opening the node.
        CloseDevice(d);
        return false;
    }
}

// Under the service's lock.
bool ReadLocked(uint32_t id, bool scripted, RawState* state, uint32_t* buttons, bool* hasZ,
                const char** name) {
    // The pointers must all be valid here; Read supplies spare variables for callers that leave
    // some out. For a device, name points into the shared table and may be used only while the
    // lock is held.
    Service& s = TheService();
    if (scripted) {
        const Scripted& j = s.scripted[id];
        if (!j.plugged) return false;
        *state = j.state;
        *buttons = j.numButtons;
        *hasZ = j.hasZ;
        *name = "Scripted joystick";
        return true;
    }
    Device& d = s.devices[id];
    if (!RefreshDevice(id, d)) return false;
    *state = d.state;
    *buttons = d.buttons;
    *hasZ = d.axes >= 3;
    *name = d.name;
    return true;
}

bool Read(uint32_t id, RawState* state, uint32_t* buttons = nullptr, bool* hasZ = nullptr,
          const char** name = nullptr) {
    // Asked before the lock is taken, as elsewhere in these functions, so the backend is not
    // called with the mutex held.
    const bool scripted = IsScripted();
    uint32_t b;
    bool z;
    const char* n;
    std::lock_guard<std::mutex> lock(TheService().mutex);
    return ReadLocked(id, scripted, state, buttons ? buttons : &b, hasZ ? hasZ : &z,
                      name ? name : &n);
}

uint32_t Distance(uint32_t a, uint32_t b) {
    return a > b ? a - b : b - a;
}

void PollTimer(WindowHandle window, uint32_t, uintptr_t timerId, uint32_t) {
    const uint32_t id = static_cast<uint32_t>(timerId - kPollTimerBase);
    if (id > kJoystickId2) return;
    const bool scripted = IsScripted();
    RawState now;
    uint32_t down = 0, up = 0;
    bool move = false;
    {
        Service& s = TheService();
        std::lock_guard<std::mutex> lock(s.mutex);
        Capture& c = s.captures[id];
        // A tick may still come after the capture was released or passed to another window; it
        // must not touch the new owner's state.
        if (c.window != window) return;
        uint32_t buttons;
        bool hasZ;
        const char* name;
        // An unplugged joystick posts nothing, but capture and timer stay, so messages resume when
        // it can be read again.
        if (!ReadLocked(id, scripted, &now, &buttons, &hasZ, &name)) return;
        // With buttons 0011 before and 0110 now, changed is 0101, down is 0100 and up is 0001. The
        // down message then carries 0x406 and the up message 0x106: the changed buttons in the
        // second byte, those held in the first.
        const uint32_t changed = now.buttons ^ c.lastButtons;
        down = changed & now.buttons;
        up = changed & ~now.buttons;
        c.lastButtons = now.buttons;
        const uint32_t t = s.thresholds[id];
        // The first poll of a capture always reports. After that, with changes only and a
        // threshold of 100, an axis creeping by 40 a poll is reported on the third poll, at 120.
        move = !c.changedOnly || !c.reported || Distance(now.x, c.lastMove.x) > t ||
               Distance(now.y, c.lastMove.y) > t || (hasZ && Distance(now.z, c.lastMove.z) > t);
        if (move) {
            c.reported = true;
            c.lastMove = now;
        }
    }
    const LParam position = MakeLParam(int32_t(now.x), int32_t(now.y));
    const WParam held = now.buttons & 0xF;
    const uint32_t first = id == kJoystickId1 ? 0 : 1;
    if (down) {
        PostMessage(window, kMmJoy1ButtonDown + first, ((down & 0xF) << 8) | held, position);
    }
    if (up) PostMessage(window, kMmJoy1ButtonUp + first, ((up & 0xF) << 8) | held, position);
    if (move) PostMessage(window, kMmJoy1Move + first, held, position);
}

}  // namespace

uint32_t JoyGetNumDevs() {
    if (IsScripted()) {
        std::lock_guard<std::mutex> lock(TheService().mutex);
        // Searching from the top counts gaps too: with only id 2 present the answer is 3, and ids
        // 0 and 1 answer as unplugged.
        for (uint32_t id = kMaxJoysticks; id > 0; id--) {
            if (TheService().scripted[id - 1].plugged) return id;
        }
        return 0;
    }
    for (uint32_t id = kMaxJoysticks; id > 0; id--) {
        char path[32];
        DevicePath(id - 1, path, sizeof path);
        // Only the node's existence is tested; nothing is opened, so the device table and its lock
        // are not needed.
        if (access(path, F_OK) == 0) return id;
    }
    return 0;
}

uint32_t JoyGetDevCaps(uint32_t id, JoyCaps* caps) {
    if (!caps) return kMmSysErrInvalParam;
    if (id >= kMaxJoysticks) return kMmSysErrNoDriver;
    RawState state;
    uint32_t buttons;
    bool hasZ;
    const char* name;
    {
        const bool scripted = IsScripted();
        std::lock_guard<std::mutex> lock(TheService().mutex);
        if (!ReadLocked(id, scripted, &state, &buttons, &hasZ, &name)) return kJoyErrUnplugged;
        *caps = JoyCaps{};
        // Copied while the lock is held, because another thread's read could close the device and
        // clear the name.
        std::snprintf(caps->name, sizeof caps->name, "%s", name);
    }
    caps->xMax = caps->yMax = caps->zMax = kAxisMax;
    caps->numButtons = buttons;
    caps->periodMin = kPeriodMin;
    caps->periodMax = kPeriodMax;
    caps->caps = hasZ ? kJoyCapsHasZ : 0;
    caps->maxAxes = 3;
    caps->numAxes = hasZ ? 3 : 2;
    caps->maxButtons = kButtonsMax;
    return kJoyErrNoError;
}

uint32_t JoyGetPosEx(uint32_t id, JoyInfoEx* info) {
    if (!info) return kMmSysErrInvalParam;
    if (id >= kMaxJoysticks) return kJoyErrParms;
    RawState state;
    if (!Read(id, &state)) return kJoyErrUnplugged;
    const uint32_t flags = info->flags;
    // Fields whose flag is not set keep what the caller had in them.
    if (flags & kJoyReturnX) info->xPos = state.x;
    if (flags & kJoyReturnY) info->yPos = state.y;
    if (flags & kJoyReturnZ) info->zPos = state.z;
    if (flags & kJoyReturnButtons) {
        info->buttons = state.buttons;
        // For buttons 1011 this is 3, the number held down, not the number of a button.
        info->buttonNumber = static_cast<uint32_t>(__builtin_popcount(state.buttons));
    }
    return kJoyErrNoError;
}

uint32_t JoySetCapture(WindowHandle window, uint32_t id, uint32_t periodMs, bool changedOnly) {
    if (id > kJoystickId2 || !IsWindow(window)) return kJoyErrParms;
    RawState state;
    // Besides checking that the joystick is there, this reading is the starting point for button
    // changes: buttons already held at capture do not produce down messages.
    if (!Read(id, &state)) return kJoyErrUnplugged;
    if (periodMs < kPeriodMin) periodMs = kPeriodMin;
    if (periodMs > kPeriodMax) periodMs = kPeriodMax;
    Service& s = TheService();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        Capture& c = s.captures[id];
        // A window that no longer exists does not block others; its capture is simply taken over.
        if (c.window && c.window != window && IsWindow(c.window)) return kJoyErrNoCanDo;
        // Capturing again for the same window skips this, so the last position and buttons are
        // kept and nothing is reported twice.
        if (c.window != window) {
            c = Capture{};
            c.window = window;
            c.lastButtons = state.buttons;
        }
        c.changedOnly = changedOnly;
    }
    // Called with the lock released. If it fails, the capture is undone only when it still belongs
    // to this window, as another thread may have changed it meanwhile.
    if (!SetTimer(window, kPollTimerBase + id, periodMs, &PollTimer)) {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.captures[id].window == window) s.captures[id] = Capture{};
        return kJoyErrNoCanDo;
    }
    return kJoyErrNoError;
}

uint32_t JoyReleaseCapture(uint32_t id) {
    if (id > kJoystickId2) return kJoyErrParms;
    WindowHandle window;
    {
        std::lock_guard<std::mutex> lock(TheService().mutex);
        window = TheService().captures[id].window;
        // Cleared before the timer is stopped, so a tick in between finds another window and does
        // nothing. Releasing a joystick that nobody captured also succeeds.
        TheService().captures[id] = Capture{};
    }
    if (window) KillTimer(window, kPollTimerBase + id);
    return kJoyErrNoError;
}

uint32_t JoySetThreshold(uint32_t id, uint32_t threshold) {
    if (id >= kMaxJoysticks) return kMmSysErrNoDriver;
    std::lock_guard<std::mutex> lock(TheService().mutex);
    // Kept apart from the captures, so it survives release and applies from the next poll. At
    // 65535 or more no distance can exceed it, and a changes-only capture then reports just its
    // first position.
    TheService().thresholds[id] = threshold;
    return kJoyErrNoError;
}

uint32_t JoyGetThreshold(uint32_t id, uint32_t* threshold) {
    if (!threshold) return kMmSysErrInvalParam;
    if (id >= kMaxJoysticks) return kMmSysErrNoDriver;
    std::lock_guard<std::mutex> lock(TheService().mutex);
    *threshold = TheService().thresholds[id];
    return kJoyErrNoError;
}

namespace headless {

bool PlugJoystick(uint32_t id, uint32_t numButtons, bool hasZ) {
    if (id >= kMaxJoysticks) return false;
    std::lock_guard<std::mutex> lock(TheService().mutex);
    Scripted& j = TheService().scripted[id];
    // Plugging in again over an existing joystick starts afresh, centred and with no button down.
    j = Scripted{};
    j.plugged = true;
    j.numButtons = numButtons > kButtonsMax ? kButtonsMax : numButtons;
    j.hasZ = hasZ;
    return true;
}

void UnplugJoystick(uint32_t id) {
    if (id >= kMaxJoysticks) return;
    std::lock_guard<std::mutex> lock(TheService().mutex);
    TheService().scripted[id] = Scripted{};
}

void UnplugAllJoysticks() {
    std::lock_guard<std::mutex> lock(TheService().mutex);
    for (Scripted& j : TheService().scripted) j = Scripted{};
}

bool SetJoystickState(uint32_t id, uint32_t x, uint32_t y, uint32_t z, uint32_t buttons) {
    if (id >= kMaxJoysticks) return false;
    std::lock_guard<std::mutex> lock(TheService().mutex);
    Scripted& j = TheService().scripted[id];
    if (!j.plugged) return false;
    auto clamp = [](uint32_t v) { return v > kAxisMax ? kAxisMax : v; };
    j.state.x = clamp(x);
    j.state.y = clamp(y);
    // Without a third axis z stays centred whatever is passed.
    j.state.z = j.hasZ ? clamp(z) : kAxisCentre;
    // Drops buttons the joystick does not have: with 3 buttons the mask is 7. The case of 32 is
    // separate because shifting a 32-bit value by 32 is undefined.
    j.state.buttons = j.numButtons >= 32 ? buttons : (buttons & ((1u << j.numButtons) - 1));
    return true;
}

}  // namespace headless
}  // namespace plat
