// The running desk clock: the application object with its skin, its window
// and sprite tree, the three pages, the tray icon and the loop. Start-up
// builds the clock, the loop runs it until the exit command, and shut-down
// fades it out and writes the settings.
#pragma once

#include <cstdint>

#include "base/AxoError.h"
#include "base/EWindow.h"
#include "clock/CClockApp.h"
#include "clock/ClockPlatformSystem.h"
#include "clock/ClockSpriteFace.h"
#include "clock/EAccessoryWndInterface.h"
#include "platform/Types.h"
#include "script/bind/ZvmSprite.h"
#include "script/bind/ZvmResourceManager.h"

// The face and the system come before the application part, so that they
// outlive it.
struct ClockWindowParts {
    ClockSpriteFace face;
    ClockPlatformSystem system;
};

class CClockWindowApp : private ClockWindowParts, public CClockApp {
public:
    // `moduleFolder`: the folder of the executable, ending in a separator.
    explicit CClockWindowApp(const char* moduleFolder);
    ~CClockWindowApp() override;

    // Runs the clock: start-up, the loop until the exit command, shut-down.
    // 0 after a normal run or when another copy runs (which is brought to
    // the front); 1 after a start-up error, which is shown in a message box.
    int Run();

    // 0 when the clock runs, 2 when another copy is running, otherwise the
    // message of what failed.
    AxoError Startup();
    void Shutdown();
    // Part of start-up, after the skin has loaded: decodes the skin pictures
    // that the pages, the selected character's pages and the first display
    // will show, on two threads, while the desktop connection opens.
    void DecodeAhead();

    EAccessoryWndInterface& GetWindowInterface() { return m_interface; }
    EWindow& GetWindow() { return m_window; }
    ZvmSprite& GetWindowPage() { return m_windowPage; }
    ZvmSprite& GetTimerPage() { return m_timerPage; }
    ZvmSprite& GetAlarmPage() { return m_alarmPage; }
    ZvmResourceManager& GetSkin() { return m_skin; }
    int32_t GetWindowWidth() const { return m_windowWidth; }
    int32_t GetWindowHeight() const { return m_windowHeight; }

    static constexpr const char* kMutexName = "Tamblor_Mutex";
    static constexpr const char* kWindowClass = "Tamblor_WndClass";
    static constexpr const char* kWindowTitle = "Pellamor Clock";

private:
    void SetTrayIcon(uint32_t command);
    void FindAppDataFolder();
    void ButtonSetup();

    plat::Handle m_mutex = nullptr;
    ZvmResourceManager m_skin;
    EWindow m_window;
    EAccessoryWndInterface m_interface;
    ZvmSprite m_windowPage;
    ZvmSprite m_timerPage;
    ZvmSprite m_alarmPage;
    int32_t m_windowWidth = 0;
    int32_t m_windowHeight = 0;
    plat::IconHandle m_icon = nullptr;
    bool m_trayAdded = false;
};
