// The clock's window side: the root of its sprite tree and the listener of
// its window. It turns menu choices, tray clicks and skin buttons into
// commands, drags the borderless window, fades the pages of a switched-off
// alarm or timer in while the mouse is over them, keeps the window on the
// screen and runs the application's part of every frame.
#pragma once

#include <cstdint>

#include "platform/WindowTypes.h"
#include "sprite/EWindowSpriteInterface.h"

class CClockApp;
class EWindow;
class ZvmSprite;

// Command ids of the popup menu and the skin buttons.
enum : uint32_t {
    kClockCmdAlarm = 32771,
    kClockCmdTimer = 32772,
    kClockCmdRestartTimer = 32773,
    kClockCmdWallpaperHold = 32774,
    kClockCmdNextWallpaper = 32775,
    kClockCmdTopmost = 32776,
    kClockCmdProperties = 32777,
    kClockCmdCancel = 32778,
    kClockCmdAlarmTimerSettings = 32779,
    kClockCmdStopSound = 32780,
    kClockCmdExit = 57665,
};

// The tray icon's id and callback message.
constexpr uint32_t kClockTrayIconId = 101;
constexpr uint32_t kClockTrayMessage = 0x401;

class EAccessoryWndInterface : public EWindowSpriteInterface {
    AXO_DECLARE_CLASS(EAccessoryWndInterface, EWindowSpriteInterface)

public:
    EAccessoryWndInterface() = default;
    ~EAccessoryWndInterface() override;

    // What the interface works on; all outlive it or are unbound first.
    void Bind(CClockApp* app, EWindow* window, ZvmSprite* timerPage, ZvmSprite* alarmPage);
    // The popup menu. It becomes the interface's and is destroyed with it.
    void SetMenu(plat::MenuHandle menu);
    plat::MenuHandle GetMenu() const { return m_menu; }
    // Makes the clock's popup menu. The alarm-settings and stop-sound
    // commands are not on it: they come from the skin's buttons.
    static plat::MenuHandle CreateClockMenu();

    // Handles the thread's messages for at least `ms` (-1: for ever),
    // sleeping 5 ms whenever the queue is empty.
    static void PumpMessages(int32_t ms);

    // Time step: the application's per-frame work, then the tree's.
    int32_t ProcessTime(uint32_t elapsed) override;

    plat::LResult WindowProc(EWindow* window, uint32_t message, plat::WParam wParam,
                             plat::LParam lParam) override;
    bool OnWindowMessage(plat::WindowHandle window, uint32_t message, plat::WParam wParam,
                         plat::LParam lParam) override;
    void OnCommand(ESpriteInterface* sender, uint32_t notification, uint32_t parameter) override;
    bool OnMouseMove(uint32_t keys, int32_t x, int32_t y) override;
    bool OnLButtonDown(uint32_t keys, int32_t x, int32_t y) override;
    bool OnLButtonUp(uint32_t keys, int32_t x, int32_t y) override;
    bool OnRButtonUp(uint32_t keys, int32_t x, int32_t y) override;

    void ClampToScreen();
    void ShowPopupMenu();
    // Runs a command of the table; false for an id it does not know.
    bool RunCommand(uint32_t id);

    void ToggleAlarm();
    void ToggleTimer();
    void RestartTimer();
    void ToggleWallpaperHold();
    void NextWallpaper();
    void ToggleTopmost();
    // The modal property sheet; the clock keeps ticking while it is open.
    void ShowProperties();
    // The sheet at the alarm and timer page.
    void ShowAlarmTimerSettings();
    void StopSound();
    void Exit();

    bool IsQuit() const { return m_quit; }
    bool IsDragging() const { return m_dragging; }
    void SetWindowPosition(int32_t left, int32_t top) {
        m_windowLeft = left;
        m_windowTop = top;
    }
    int32_t GetWindowLeft() const { return m_windowLeft; }
    int32_t GetWindowTop() const { return m_windowTop; }

private:
    // The cursor in the window's coordinates.
    void CursorInWindow(int32_t* x, int32_t* y);
    void HoverFade(ZvmSprite* page, uint8_t* shown, bool on, int32_t x, int32_t y);
    void Toggle(uint32_t flag, ZvmSprite* page, const char* buttonId);

    CClockApp* m_app = nullptr;
    EWindow* m_window = nullptr;
    ZvmSprite* m_timerPage = nullptr;
    ZvmSprite* m_alarmPage = nullptr;
    plat::MenuHandle m_menu = nullptr;
    bool m_quit = false;
    bool m_dragging = false;
    int32_t m_grabX = 0;
    int32_t m_grabY = 0;
    int32_t m_windowLeft = 0;
    int32_t m_windowTop = 0;
};
