// Full-screen display modes and the monitors that hold windows.
//
// The monitor functions and the mode change for one device are looked up when
// the object is made; without them the monitor calls fail softly and mode
// changes go through the plain change of the primary display.
#pragma once

#include <cstdint>

#include "base/AxoError.h"
#include "base/AxoObject.h"
#include "base/EString.h"
#include "platform/Display.h"
#include "platform/WindowTypes.h"

class EDisplayMode : public AxoObject {
    AXO_DECLARE_CLASS(EDisplayMode, AxoObject)

public:
    EDisplayMode();
    // Restores the user's mode when this object changed it.
    ~EDisplayMode() override;

    // Keeps the first mode of the device (null: the primary display) with
    // this size, depth and rate. Depth 0 is the screen's current depth; rate
    // 0 is the primary display's current rate, or any rate when that is
    // unknown. 0 found, 1 not found.
    AxoError FindDisplayMode(uint32_t width, uint32_t height, uint32_t bitsPerPixel,
                             uint32_t frequency, const char* device);
    // Switches to the kept mode for full screen, without storing it.
    AxoError ChangeDisplayMode(const char* device);
    // Returns to the stored mode after a change made here: 0 done or nothing
    // to do, 1 refused (the change stays recorded).
    AxoError RestoreDisplayMode();

    // Bits per pixel of the screen; 0 when unknown.
    static uint32_t GetColorDepth();
    // The current refresh rate of the device in hertz; 0 when unknown.
    static uint32_t EnumDisplaySettings(const char* device);

    // Empties `name`, then fills it with the device name of the monitor
    // nearest to `rect` and answers its buffer (and the monitor, when asked);
    // null when the monitor functions are missing or fail.
    const char* GetMonitorName(EString& name, const plat::Rect& rect, plat::MonitorHandle* monitor);
    // 0, or 1 when the function is missing or fails.
    AxoError GetMonitorInfo(plat::MonitorHandle monitor, plat::MonitorInfo* info);

    // The GUID of the first DirectDraw device that drives `monitor`, copied
    // to `guid` (which is answered), or null. `deviceIndex` gets the
    // device's place among the devices before it, less one (0 first).
    static uint8_t* GetDirectDrawDevice(uint8_t guid[16], plat::MonitorHandle monitor,
                                        int32_t* deviceIndex);

    // The mode kept by FindDisplayMode.
    const plat::DisplayMode& GetDisplayModeRecord() const { return m_mode; }

private:
    plat::DisplayMode m_mode;
    int32_t m_changed;
    plat::MonitorFromRectFunction m_monitorFromRect;
    plat::GetMonitorInfoFunction m_getMonitorInfo;
    plat::ChangeDisplaySettingsExFunction m_changeDisplaySettingsEx;
};
