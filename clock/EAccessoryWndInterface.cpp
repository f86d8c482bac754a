/*
 * Brings menu choices, tray clicks, skin buttons and mouse input together on the bound
 * application. A skin button posts kWmCommand, and a menu choice arrives as the same message, so
 * both pass through WindowProc and RunCommand to a handler. The handlers flip bits in the
 * application's m_config.flags, reset its counters, and fade the timer or alarm page to match. The
 * mouse handlers share m_dragging and the grab point, set on press and used until release. Exit
 * only sets m_quit and disables the tree; from then on WindowProc drops commands.
 */
#include "clock/EAccessoryWndInterface.h"

#include <cstring>
#include <iterator>
#include <string>

#include "base/EWindow.h"
#include "clock/CClockApp.h"
#include "clock/ClockFace.h"
#include "clock/ClockPropertySheet.h"
#include "clock/ClockSpriteFace.h"
#include "platform/CodePage.h"
#include "platform/Menu.h"
#include "platform/Message.h"
#include "platform/Time.h"
#include "platform/Window.h"
#include "script/bind/ZvmSprite.h"

namespace {

constexpr uint32_t kSwitchFadeMs = 200;
constexpr uint32_t kHoverFadeMs = 150;
// Blend degrees run from 0, fully shown, to 256, unseen. A hovered page at 64 is therefore a
// quarter transparent, which tells it from one that is switched on.
constexpr int32_t kHoverShown = 64;
constexpr int32_t kHidden = 256;
// Move without sizing or a change of z-order.
constexpr uint32_t kMoveOnly = plat::kSwpNoSize | plat::kSwpNoZOrder;

struct SkinCommand {
    const char16_t* sender;
    uint32_t command;
};
// Matched against the sender's name in OnCommand. A button missing here posts nothing.
constexpr SkinCommand kSkinCommands[] = {
    {u"ID_TIMER", kClockCmdTimer},
    {u"ID_ALARM", kClockCmdAlarm},
    {u"ID_NEXT_WALLPAPER", kClockCmdNextWallpaper},
    {u"ID_STOP_SOUND", kClockCmdStopSound},
    {u"ID_PROPERTY", kClockCmdProperties},
    {u"ID_APP_EXIT", kClockCmdExit},
};

// The target degree is set before the activation that runs towards it, with `ms` as its single
// duration. A null page is ignored, so callers need not check for an unbound one.
void Fade(ZvmSprite* page, int32_t target, uint32_t ms) {
    if (!page) return;
    const int32_t duration = static_cast<int32_t>(ms);
    page->SetBlendingEnvelope(static_cast<uint32_t>(target));
    page->BeginActivation(&duration, 1, nullptr, 0);
}

}  // namespace

EAccessoryWndInterface::~EAccessoryWndInterface() {
    if (m_menu) plat::DestroyMenu(m_menu);
}

// The pointers are borrowed and may be null; the handlers test them before use, so binding nulls
// detaches the interface.
void EAccessoryWndInterface::Bind(CClockApp* app, EWindow* window, ZvmSprite* timerPage,
                                  ZvmSprite* alarmPage) {
    m_app = app;
    m_window = window;
    m_timerPage = timerPage;
    m_alarmPage = alarmPage;
}

// Setting the same handle again must not destroy it, hence the comparison. A null handle destroys
// the old menu and leaves none, after which ShowPopupMenu does nothing.
void EAccessoryWndInterface::SetMenu(plat::MenuHandle menu) {
    if (m_menu && m_menu != menu) plat::DestroyMenu(m_menu);
    m_menu = menu;
}

plat::MenuHandle EAccessoryWndInterface::CreateClockMenu() {
    struct Item {
        uint32_t id;  // 0: a separator
        const char8_t* text;
    };
    // The order here is the order on screen. RunCommand has no case for kClockCmdCancel, so
    // choosing it changes no state and the message goes on to the base class.
    static const Item kShown[] = {
        {kClockCmdAlarm, u8"アラーム"},          {kClockCmdTimer, u8"タイマー"},
        {kClockCmdRestartTimer, u8"タイマーリセット"}, {0, nullptr},
        {kClockCmdWallpaperHold, u8"壁紙を変更しない"}, {kClockCmdNextWallpaper, u8"次の壁紙"},
        {0, nullptr},                            {kClockCmdTopmost, u8"常に手前に表示"},
        {kClockCmdProperties, u8"プロパティ"},   {kClockCmdCancel, u8"キャンセル"},
        {kClockCmdExit, u8"終了"},
    };
    plat::MenuHandle popup = plat::CreatePopupMenu();
    // If the popup could not be made, the loop is skipped and null is returned. Otherwise the
    // caller owns the menu until it hands it to SetMenu.
    for (size_t i = 0; popup && i < std::size(kShown); ++i) {
        if (!kShown[i].id)
            plat::AppendMenu(popup, plat::kMfSeparator, 0, nullptr);
        else
            plat::AppendMenu(popup, plat::kMfString, kShown[i].id,
                             plat::StaticSjisText(kShown[i].text));
    }
    return popup;
}

void EAccessoryWndInterface::PumpMessages(int32_t ms) {
    const uint32_t start = plat::TickCount();
    for (;;) {
        plat::Msg m;
        while (plat::PeekMessage(&m, nullptr, 0, 0, plat::kPmRemove)) {
            plat::TranslateMessage(&m);
            plat::DispatchMessage(&m);
        }
        // Tested only once the queue is empty, so 0 handles what is waiting and returns. The
        // unsigned difference survives a wrap of the tick count: from 0xFFFFFFF0 to 0x10 it gives
        // 32.
        if (ms >= 0 && plat::TickCount() - start >= static_cast<uint32_t>(ms)) return;
        plat::SleepMs(5);
    }
}

int32_t EAccessoryWndInterface::ProcessTime(uint32_t elapsed) {
    if (m_app) m_app->OnTick();
    return EWindowSpriteInterface::ProcessTime(elapsed);
}

plat::LResult EAccessoryWndInterface::WindowProc(EWindow* window, uint32_t message,
                                                 plat::WParam wParam, plat::LParam lParam) {
    switch (message) {
    case plat::kWmDisplayChange:
        ClampToScreen();
        break;
    case plat::kWmCommand:
        // Once quitting, commands are swallowed so that the state no longer changes during
        // shut-down.
        if (m_quit) return 0;
        // The id is in the low word of wParam; the high word carries other data and has to be
        // masked off.
        if (RunCommand(static_cast<uint32_t>(wParam & 0xFFFF))) return 0;
        break;
    case kClockTrayMessage: {
        // The tray sends the mouse message in lParam. The press brings the window forward before
        // the release opens the menu, because a popup menu closes on a click elsewhere only when
        // its owner is in the foreground.
        const uint32_t mouse = static_cast<uint32_t>(lParam);
        if ((mouse == plat::kWmLButtonDown || mouse == plat::kWmRButtonDown) && m_window)
            plat::SetForegroundWindow(m_window->GetHandle());
        else if (mouse == plat::kWmRButtonUp)
            ShowPopupMenu();
        return 0;
    }
    default:
        break;
    }
    return EWindowSpriteInterface::WindowProc(window, message, wParam, lParam);
}

bool EAccessoryWndInterface::RunCommand(uint32_t id) {
    switch (id) {
    case kClockCmdAlarm: ToggleAlarm(); return true;
    case kClockCmdTimer: ToggleTimer(); return true;
    case kClockCmdRestartTimer: RestartTimer(); return true;
    case kClockCmdWallpaperHold: ToggleWallpaperHold(); return true;
    case kClockCmdNextWallpaper: NextWallpaper(); return true;
    case kClockCmdTopmost: ToggleTopmost(); return true;
    case kClockCmdProperties: ShowProperties(); return true;
    case kClockCmdAlarmTimerSettings: ShowAlarmTimerSettings(); return true;
    case kClockCmdStopSound: StopSound(); return true;
    case kClockCmdExit: Exit(); return true;
    default: return false;
    }
}

bool EAccessoryWndInterface::OnWindowMessage(plat::WindowHandle window, uint32_t message,
                                             plat::WParam wParam, plat::LParam lParam) {
    // A close request is consumed here, so the window stays up and can still be faded out by the
    // shut-down.
    if (message == plat::kWmClose) {
        Exit();
        return true;
    }
    return EWindowSpriteInterface::OnWindowMessage(window, message, wParam, lParam);
}

void EAccessoryWndInterface::OnCommand(ESpriteInterface* sender, uint32_t notification,
                                       uint32_t parameter) {
    const std::u16string name = sender ? sender->GetName() : std::u16string();
    // Posting lets the sprite's own click handling return before the command runs, which matters
    // for one that opens a modal sheet. A null sender has an empty name and matches no entry.
    for (const SkinCommand& c : kSkinCommands)
        if (name == c.sender && m_window)
            m_window->PostMessage(plat::kWmCommand, c.command, 0);
    const bool help = name == u"ID_HELP_TIMER" || name == u"ID_HELP_ALARM";
    if (help && m_app) {
        const int32_t mode = name == u"ID_HELP_TIMER" ? kClockShowTimer : kClockShowAlarm;
        // The mode follows the help button: 6 with 1 from ID_HELP_TIMER shows the timer, while 6
        // with 0, or 1 with 1, goes back to the time.
        m_app->m_displayMode = (notification == 6 && parameter == 1) ? mode : kClockShowTime;
        m_app->UpdateClock();
    }
    // A clicked button does not keep the focus look.
    if (parameter == 0) SetFocus(nullptr);
}

void EAccessoryWndInterface::ShowProperties() {
    if (!m_app || !m_window || !m_window->GetHandle()) return;
    ShowClockPropertySheet(m_app, m_window->GetHandle());
}

void EAccessoryWndInterface::ShowAlarmTimerSettings() {
    // Written before the sheet opens, since it selects the page the sheet starts on.
    if (m_app) m_app->m_lastPropertyPage = kClockAlarmTimerPage;
    ShowProperties();
}

void EAccessoryWndInterface::CursorInWindow(int32_t* x, int32_t* y) {
    plat::Point p{0, 0};
    plat::GetCursorPos(&p);
    if (m_window) m_window->ScreenToClient(&p);
    *x = p.x;
    *y = p.y;
}

void EAccessoryWndInterface::HoverFade(ZvmSprite* page, uint8_t* shown, bool on, int32_t x,
                                       int32_t y) {
    // A page that is switched on is already fully shown, so hovering must not dim it.
    if (!page || on) return;
    // At rest the flag is read back from the real degree, which picks up changes made by Toggle.
    // During a fade it is kept: a page fading out at degree 200 would otherwise count as shown,
    // and each mouse move would start the fade again.
    if (!page->IsActivation()) *shown = page->GetBlendDegree() != kHidden;
    const bool hit = page->HitTest(x, y);
    if (hit && !*shown) {
        Fade(page, kHoverShown, kHoverFadeMs);
        *shown = 1;
    } else if (!hit && *shown) {
        Fade(page, kHidden, kHoverFadeMs);
        *shown = 0;
    }
}

bool EAccessoryWndInterface::OnMouseMove(uint32_t keys, int32_t x, int32_t y) {
    if (m_dragging) {
        // The screen position is used because x and y are relative to the window being moved. With
        // a grab at (10, 5) and the cursor at (310, 205), the window goes to (300, 200).
        plat::Point p{0, 0};
        plat::GetCursorPos(&p);
        m_windowLeft = p.x - m_grabX;
        m_windowTop = p.y - m_grabY;
        if (m_window) m_window->SetWindowPos(nullptr, m_windowLeft, m_windowTop, 0, 0, kMoveOnly);
        return false;
    }
    if (m_app) {
        const uint32_t flags = m_app->m_config.flags;
        HoverFade(m_alarmPage, &m_app->m_alarmShown, (flags & kClockAlarmOn) != 0, x, y);
        HoverFade(m_timerPage, &m_app->m_timerShown, (flags & kClockTimerOn) != 0, x, y);
    }
    return EWindowSpriteInterface::OnMouseMove(keys, x, y);
}

bool EAccessoryWndInterface::OnLButtonDown(uint32_t keys, int32_t x, int32_t y) {
    // The sprites get the press first; a drag starts only when none of them takes it.
    if (EWindowSpriteInterface::OnLButtonDown(keys, x, y)) return true;
    // Capture keeps the moves and the release coming when the cursor leaves the window during a
    // drag.
    SetCapture(nullptr);
    m_grabX = x;
    m_grabY = y;
    m_dragging = true;
    return false;
}

bool EAccessoryWndInterface::OnLButtonUp(uint32_t keys, int32_t x, int32_t y) {
    // The release that ends a drag is kept from the sprites.
    if (!m_dragging) return EWindowSpriteInterface::OnLButtonUp(keys, x, y);
    ReleaseCapture(nullptr);
    m_dragging = false;
    return false;
}

bool EAccessoryWndInterface::OnRButtonUp(uint32_t keys, int32_t x, int32_t y) {
    if (EWindowSpriteInterface::OnRButtonUp(keys, x, y)) return true;
    ShowPopupMenu();
    return false;
}

void EAccessoryWndInterface::ShowPopupMenu() {
    plat::MenuHandle popup = m_menu;
    if (!m_window || !popup || !m_app) return;
    const uint32_t flags = m_app->m_config.flags;
    auto check = [&](uint32_t id, bool on) {
        plat::CheckMenuItem(popup, id, plat::kMfByCommand | (on ? plat::kMfChecked : plat::kMfUnchecked));
    };
    // The marks are set from the flags at each opening, since buttons and the property sheet can
    // change them in between.
    check(kClockCmdAlarm, flags & kClockAlarmOn);
    check(kClockCmdTimer, flags & kClockTimerOn);
    check(kClockCmdWallpaperHold, flags & kClockWallpaperHold);
    check(kClockCmdTopmost, flags & kClockAlwaysOnTop);
    plat::Point p{0, 0};
    plat::GetCursorPos(&p);
    // The choice comes back to this window as kWmCommand, not as a result here.
    plat::TrackPopupMenu(popup, plat::kTpmLeftButton, p.x, p.y, 0, m_window->GetHandle(), nullptr);
}

// Callers must have checked m_app; the page may be null.
void EAccessoryWndInterface::Toggle(uint32_t flag, ZvmSprite* page, const char* buttonId) {
    int32_t x = 0, y = 0;
    CursorInWindow(&x, &y);
    m_app->m_config.flags ^= flag;
    const bool on = (m_app->m_config.flags & flag) != 0;
    // Switched off under the cursor, the page goes straight to the hover degree of 64 instead of
    // vanishing and fading in again at the next mouse move.
    const int32_t target = on ? 0 : (page && page->HitTest(x, y) ? kHoverShown : kHidden);
    Fade(page, target, kSwitchFadeMs);
    // The button is checked while the function is off, hence the inverted state.
    if (page) page->CheckButtonByName(ClockSkinId(buttonId).c_str(), !on);
}

void EAccessoryWndInterface::ToggleAlarm() {
    if (!m_app) return;
    m_app->m_alarmGuard = 0;
    Toggle(kClockAlarmOn, m_alarmPage, "ID_ALARM");
}

void EAccessoryWndInterface::ToggleTimer() {
    if (!m_app) return;
    Toggle(kClockTimerOn, m_timerPage, "ID_TIMER");
    // With the restart flag the count is cleared on switching off as well as on; without it the
    // count carries over.
    if (m_app->m_config.flags & kClockTimerRestart) m_app->m_timerElapsed = 0;
}

void EAccessoryWndInterface::RestartTimer() {
    if (m_app) m_app->m_timerElapsed = 0;
}

void EAccessoryWndInterface::ToggleWallpaperHold() {
    if (!m_app) return;
    m_app->m_config.flags ^= kClockWallpaperHold;
    // Both directions clear the count, so time from before a hold is not carried past it.
    m_app->m_wallpaperElapsed = 0;
}

void EAccessoryWndInterface::NextWallpaper() {
    // Works during a hold too: neither this nor ChangeWallpaper looks at the hold flag.
    if (m_app) m_app->ChangeWallpaper();
}

void EAccessoryWndInterface::ToggleTopmost() {
    // Checked before the flip, so the flag cannot change without the window following.
    if (!m_window || !m_app) return;
    m_app->m_config.flags ^= kClockAlwaysOnTop;
    const bool top = (m_app->m_config.flags & kClockAlwaysOnTop) != 0;
    m_window->SetWindowPos(top ? plat::HwndTopmost() : plat::HwndNoTopmost(), 0, 0, 0, 0,
                           plat::kSwpNoMove | plat::kSwpNoSize);
}

void EAccessoryWndInterface::StopSound() {
    if (m_app) m_app->StopSound();
}

void EAccessoryWndInterface::Exit() {
    m_quit = true;
    Enable(false);
}

void EAccessoryWndInterface::ClampToScreen() {
    if (!m_window) return;
    const plat::Rect screen = plat::GetScreenRect();
    const int32_t width = screen.right - screen.left;
    const int32_t height = screen.bottom - screen.top;
    plat::Rect r{0, 0, 0, 0};
    m_window->GetWindowRect(&r);
    // Moves the window left by its overhang: on a 1024 wide screen, one from 900 to 1100 overhangs
    // by 76 and goes to 824.
    if (r.right > width) m_windowLeft = r.left - (r.right - width);
    if (r.bottom > height) m_windowTop = r.top - (r.bottom - height);
    // Comes after the right and bottom corrections, so a window larger than the screen ends at 0
    // with its top left corner in view.
    if (r.left < 0 || m_windowLeft < 0) m_windowLeft = 0;
    if (r.top < 0 || m_windowTop < 0) m_windowTop = 0;
    m_window->SetWindowPos(nullptr, m_windowLeft, m_windowTop, 0, 0, kMoveOnly);
}
