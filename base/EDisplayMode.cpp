/*
 * Picks a display mode from the system's list, switches to it and later switches back, and finds
 * monitors and their DirectDraw devices. FindDisplayMode has to succeed before ChangeDisplayMode,
 * which passes on m_mode as it stands. m_changed links the change to its undoing: it is set by an
 * accepted change, and the destructor restores only while it is set. The monitor calls go through
 * pointers looked up in the constructor and test them for null first.
 */
#include "base/EDisplayMode.h"

#include <cstring>
#include <vector>

EDisplayMode::EDisplayMode() : m_mode(), m_changed(0) {
    plat::DisplayFunctions f = plat::LookUpDisplayFunctions();
    m_monitorFromRect = f.monitorFromRect;
    m_getMonitorInfo = f.getMonitorInfo;
    m_changeDisplaySettingsEx = f.changeDisplaySettingsEx;
}

EDisplayMode::~EDisplayMode() {
    if (m_changed) RestoreDisplayMode();
}

AxoError EDisplayMode::FindDisplayMode(uint32_t width, uint32_t height, uint32_t bitsPerPixel,
                                       uint32_t frequency, const char* device) {
    if (bitsPerPixel == 0) bitsPerPixel = GetColorDepth();
    // Still 0 if the current rate cannot be read; the comparison below then accepts any rate.
    if (frequency == 0) frequency = EnumDisplaySettings(nullptr);
    // Each enumeration writes the record; a miss leaves the last mode listed.
    for (uint32_t i = 0; plat::EnumDisplaySettings(device, i, &m_mode); i++) {
        if (m_mode.bitsPerPixel == bitsPerPixel && m_mode.width == width &&
            m_mode.height == height && (frequency == 0 || m_mode.frequency == frequency)) {
            m_mode.size = plat::kDisplayModeRecordSize;
            // The mask tells the mode change which members of the record to apply.
            m_mode.fields = plat::kDmBitsPerPel | plat::kDmPelsWidth | plat::kDmPelsHeight |
                            plat::kDmDisplayFlags | plat::kDmDisplayFrequency;
            return kAxoSuccess;
        }
    }
    return kAxoErrorGeneral;
}

AxoError EDisplayMode::ChangeDisplayMode(const char* device) {
    int32_t result;
    if (m_changeDisplaySettingsEx && device) {
        result = m_changeDisplaySettingsEx(device, &m_mode, plat::kCdsFullScreen);
    } else {
        result = plat::ChangeDisplaySettings(&m_mode, plat::kCdsFullScreen);
    }
    if (result != plat::kDispChangeSuccessful) return kAxoErrorGeneral;
    m_changed = 1;
    return kAxoSuccess;
}

AxoError EDisplayMode::RestoreDisplayMode() {
    if (!m_changed) return kAxoSuccess;
    if (plat::ChangeDisplaySettings(nullptr, plat::kCdsFullScreen) != plat::kDispChangeSuccessful)
        return kAxoErrorGeneral;
    // Cleared only once the system has accepted, so after a refusal a later call, or the
    // destructor, tries again.
    m_changed = 0;
    return kAxoSuccess;
}

uint32_t EDisplayMode::GetColorDepth() {
    return plat::GetScreenBitsPerPixel();
}

uint32_t EDisplayMode::EnumDisplaySettings(const char* device) {
    plat::DisplayMode mode{};
    mode.size = plat::kDisplayModeRecordSize;
    if (!plat::EnumDisplaySettings(device, plat::kEnumCurrentSettings, &mode)) return 0;
    return mode.frequency;
}

const char* EDisplayMode::GetMonitorName(EString& name, const plat::Rect& rect,
                                         plat::MonitorHandle* monitor) {
    // Emptied before the first test, so a failure never leaves an earlier monitor's name behind.
    name = "";
    if (!m_monitorFromRect || !m_getMonitorInfo) return nullptr;
    plat::DisplayRect r{rect.left, rect.top, rect.right, rect.bottom};
    // Nearest gives a monitor even for a rectangle that lies off every screen.
    plat::MonitorHandle m = m_monitorFromRect(&r, plat::kMonitorDefaultToNearest);
    if (!m) return nullptr;
    plat::MonitorInfo info;
    memset(&info, 0, sizeof info);
    // The extended size is what asks for the device name along with the monitor's rectangles.
    info.size = plat::kMonitorInfoExSize;
    if (!m_getMonitorInfo(m, &info)) return nullptr;
    info.deviceName[sizeof info.deviceName - 1] = '\0';
    name = info.deviceName;
    if (monitor) *monitor = m;
    return name.GetBuffer();
}

AxoError EDisplayMode::GetMonitorInfo(plat::MonitorHandle monitor, plat::MonitorInfo* info) {
    if (!m_getMonitorInfo || !m_getMonitorInfo(monitor, info)) return kAxoErrorGeneral;
    return kAxoSuccess;
}

uint8_t* EDisplayMode::GetDirectDrawDevice(uint8_t guid[16], plat::MonitorHandle monitor,
                                           int32_t* deviceIndex) {
    // Set before any return, so index 0 alone does not mean a device was found; only the returned
    // pointer tells.
    if (deviceIndex) *deviceIndex = 0;
    std::vector<plat::DirectDrawDevice> devices;
    if (!guid || !plat::EnumerateDirectDrawDevices(&devices)) return nullptr;
    int32_t before = 0;
    for (const plat::DirectDrawDevice& d : devices) {
        if (d.monitor == monitor && d.hasGuid) {
            memcpy(guid, d.guid, 16);
            // `before` counts the devices passed, with or without a GUID. A match in third place
            // has before = 2 and gives 1; first and second place both give 0.
            if (deviceIndex && before > 0) *deviceIndex = before - 1;
            return guid;
        }
        before++;
    }
    return nullptr;
}
