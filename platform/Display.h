// Display modes and monitors.
//
// The display service lists the modes of a display device, changes and
// restores the mode, and names the monitors. The headless form (the default)
// keeps everything in memory; the desktop backend installs its own.
//
// The headless service has one device and one monitor, "\\.\DISPLAY1", and
// offers these modes, in this order (bits per pixel, size, refresh rate):
//   0: 16  640 x 480  60     5: 32 1024 x 768  60
//   1: 32  640 x 480  60     6: 32 1024 x 768  75
//   2: 16  800 x 600  60     7: 32 1280 x 1024 60
//   3: 32  800 x 600  60     8: 32 1920 x 1080 60
//   4: 16 1024 x 768  60
// The mode stored as the user's is mode 8, which is also the mode at start.
// The monitor covers (0, 0) to the size of the current mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Types.h"

namespace plat {

struct Monitor;
using MonitorHandle = Monitor*;

// Right and bottom are exclusive.
struct DisplayRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

// The fields of a display-mode record that a change takes into account.
constexpr uint32_t kDmBitsPerPel = 0x00040000;
constexpr uint32_t kDmPelsWidth = 0x00080000;
constexpr uint32_t kDmPelsHeight = 0x00100000;
constexpr uint32_t kDmDisplayFlags = 0x00200000;
constexpr uint32_t kDmDisplayFrequency = 0x00400000;

// The size the record declares of itself, as the system defines it.
constexpr uint16_t kDisplayModeRecordSize = 156;

struct DisplayMode {
    uint16_t size;
    uint32_t fields;
    uint32_t bitsPerPixel;
    uint32_t width;
    uint32_t height;
    uint32_t displayFlags;
    uint32_t frequency;
};

// Mode numbers besides 0, 1, ...: the mode in force and the user's stored mode.
constexpr uint32_t kEnumCurrentSettings = 0xFFFFFFFFu;
constexpr uint32_t kEnumRegistrySettings = 0xFFFFFFFEu;

// Flags of a mode change.
constexpr uint32_t kCdsUpdateRegistry = 0x1;
constexpr uint32_t kCdsTest = 0x2;
constexpr uint32_t kCdsFullScreen = 0x4;

// Results of a mode change.
constexpr int32_t kDispChangeSuccessful = 0;
constexpr int32_t kDispChangeFailed = -1;
constexpr int32_t kDispChangeBadMode = -2;
constexpr int32_t kDispChangeBadFlags = -4;
constexpr int32_t kDispChangeBadParam = -5;

// Which monitor a rectangle outside every monitor gets.
constexpr uint32_t kMonitorDefaultToNull = 0;
constexpr uint32_t kMonitorDefaultToPrimary = 1;
constexpr uint32_t kMonitorDefaultToNearest = 2;

constexpr uint32_t kMonitorInfoPrimary = 1;
// A monitor record of this size has no device name; the longer one has.
constexpr uint32_t kMonitorInfoSize = 40;
constexpr uint32_t kMonitorInfoExSize = 72;
constexpr size_t kDeviceNameLength = 32;

struct MonitorInfo {
    uint32_t size;  // kMonitorInfoSize or kMonitorInfoExSize, set by the caller
    DisplayRect monitor;
    DisplayRect work;
    uint32_t flags;
    char deviceName[kDeviceNameLength];  // system code page, zero-terminated
};

// A device of the DirectDraw enumeration; the primary display driver comes
// first, without a GUID and without a monitor.
struct DirectDrawDevice {
    bool hasGuid;
    uint8_t guid[16];
    MonitorHandle monitor;
};

// A device name null means the primary display device.
class DisplayService {
public:
    virtual ~DisplayService() = default;
    // Fills `mode` with mode number `index` (or kEnumCurrentSettings,
    // kEnumRegistrySettings); false past the last mode, `mode` untouched.
    virtual bool EnumDisplaySettings(const char* device, uint32_t index, DisplayMode* mode) = 0;
    // A null mode returns to the stored mode. The fields mask of `mode`
    // says which fields count; the others keep their current values.
    virtual int32_t ChangeDisplaySettings(const char* device, const DisplayMode* mode,
                                          uint32_t flags) = 0;
    // Bits per pixel of the screen; 0 when no drawing context for the
    // screen can be made.
    virtual uint32_t ScreenBitsPerPixel() = 0;
    virtual MonitorHandle MonitorFromRect(const DisplayRect& rect, uint32_t flags) = 0;
    virtual bool GetMonitorInfo(MonitorHandle monitor, MonitorInfo* info) = 0;
    // Whether the system offers the functions that the engine looks up by
    // name: the two monitor functions and the mode change for one device.
    virtual bool HasMonitorFunctions() = 0;
    virtual bool HasDeviceModeChange() = 0;
    // False when the DirectDraw library is not there.
    virtual bool EnumerateDirectDrawDevices(std::vector<DirectDrawDevice>* devices) = 0;
};

// Installs the service (null restores the headless one).
void SetDisplayService(DisplayService* service);

// The calls of the active service.
bool EnumDisplaySettings(const char* device, uint32_t index, DisplayMode* mode);
// The plain change: always for the primary device.
int32_t ChangeDisplaySettings(const DisplayMode* mode, uint32_t flags);
uint32_t GetScreenBitsPerPixel();
bool EnumerateDirectDrawDevices(std::vector<DirectDrawDevice>* devices);

// The functions that are looked up by name; each null when missing.
using MonitorFromRectFunction = MonitorHandle (*)(const DisplayRect* rect, uint32_t flags);
using GetMonitorInfoFunction = bool (*)(MonitorHandle monitor, MonitorInfo* info);
using ChangeDisplaySettingsExFunction = int32_t (*)(const char* device, const DisplayMode* mode,
                                                    uint32_t flags);
struct DisplayFunctions {
    MonitorFromRectFunction monitorFromRect;
    GetMonitorInfoFunction getMonitorInfo;
    ChangeDisplaySettingsExFunction changeDisplaySettingsEx;
};
DisplayFunctions LookUpDisplayFunctions();

// The headless service's controls and record, for tests.
struct HeadlessDisplayControl {
    bool monitorFunctions = true;    // the monitor functions are there
    bool deviceModeChange = true;    // the mode change for one device is there
    bool refuseChanges = false;      // every mode change fails
    bool noScreenContext = false;    // no drawing context for the screen
    bool noCurrentSettings = false;  // the mode in force cannot be read
    bool directDraw = false;         // the DirectDraw library is there
    std::vector<DirectDrawDevice> directDrawDevices;
};
// Sets the controls; the mode in force stays.
void SetHeadlessDisplayControl(const HeadlessDisplayControl& control);
// Back to the start: the stored mode in force, default controls, no record.
void ResetHeadlessDisplay();

struct DisplayChange {
    std::string device;  // empty for the primary device
    bool hasMode;
    DisplayMode mode;
    uint32_t flags;
    int32_t result;
};
std::vector<DisplayChange> TakeDisplayChanges();

// The headless monitor.
MonitorHandle HeadlessMonitor();

}  // namespace plat
