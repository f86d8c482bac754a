#include "clock/CClockWindowApp.h"

#include <algorithm>
#include <cstring>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "assets/clock/ClockIcon.h"
#include "graphics/UvoImageBuffer.h"
#include "platform/CodePage.h"
#include "platform/Debug.h"
#include "platform/Dialog.h"
#include "platform/Input.h"
#include "platform/Registry.h"
#include "platform/Shell.h"
#include "platform/Sync.h"
#include "platform/Tray.h"
#include "platform/WindowBackend.h"
#include "platform/Window.h"
#include "sprite/EButtonSprite.h"

namespace {

constexpr int32_t kFadeInMs = 200;
constexpr int32_t kFadeOutMs = 300;
constexpr int32_t kLoopSliceMs = 30;
constexpr uint32_t kTrayFlags = plat::kNifMessage | plat::kNifIcon | plat::kNifTip;
constexpr uint32_t kTrayRecordSize = 488;

EButtonSprite* AsButton(ESpriteInterface* sprite) {
    return sprite ? static_cast<EButtonSprite*>(sprite->DynamicCast("EButtonSprite")) : nullptr;
}

}  // namespace

CClockWindowApp::CClockWindowApp(const char* moduleFolder) : CClockApp(&face, &system) {
    m_moduleFolder = moduleFolder ? moduleFolder : "";
}

CClockWindowApp::~CClockWindowApp() {
    StopSound();
    if (m_trayAdded) SetTrayIcon(plat::kNimDelete);
    if (m_mutex) {
        plat::ReleaseMutex(m_mutex);
        plat::CloseHandle(m_mutex);
    }
    m_interface.Bind(nullptr, nullptr, nullptr, nullptr);
    if (m_window.GetHandle()) m_window.Destroy();
    // The pages are members: they leave the tree, they are not deleted by it.
    m_windowPage.DetachSprite(&m_timerPage);
    m_windowPage.DetachSprite(&m_alarmPage);
    m_interface.DetachAllSprite();
    face.Unbind();
    if (m_icon) plat::DestroyIcon(m_icon);
}

int CClockWindowApp::Run() {
    const AxoError result = Startup();
    if (result == 0) {
        while (!m_interface.IsQuit()) EAccessoryWndInterface::PumpMessages(kLoopSliceMs);
        Shutdown();
        return 0;
    }
    if (result == 2) return 0;
    plat::ShowMessageBox(nullptr, AxoErrorText(result), PLAT_SJIS(u8"エラー"), plat::kMbIconError);
    return 1;
}

void CClockWindowApp::FindAppDataFolder() {
    m_appDataFolder = "";
    plat::RegKey key = nullptr;
    if (plat::RegOpenKey(plat::kRegCurrentUser, plat::kShellFoldersKey, plat::kKeyQueryValue,
                         &key) != plat::kErrorSuccess)
        return;
    char buffer[1024] = {};
    uint32_t type = 0, size = sizeof buffer - 1;
    const int32_t r = plat::RegQueryValue(key, "AppData", &type, buffer, &size);
    plat::RegCloseKey(key);
    if (r != plat::kErrorSuccess || type != plat::kRegSz || !buffer[0]) return;
    std::string folder(buffer);
    while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    folder += "/Kestrava/Pellamor/";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return;
    m_appDataFolder = folder.c_str();
}

void CClockWindowApp::ButtonSetup() {
    if (EButtonSprite* b = AsButton(m_timerPage.FindSpriteByID(u"ID_HELP_TIMER", true)))
        b->SetStateNotification(true, 1);
    if (EButtonSprite* b = AsButton(m_alarmPage.FindSpriteByID(u"ID_HELP_ALARM", true)))
        b->SetStateNotification(true, 1);
    if (EButtonSprite* b = AsButton(m_windowPage.FindSpriteByID(u"ID_STOP_SOUND", true))) {
        b->SetVisible(false);
        b->Enable(false);
    }
}

void CClockWindowApp::SetTrayIcon(uint32_t command) {
    plat::NotifyIconData data{};
    data.size = kTrayRecordSize;
    data.window = m_window.GetHandle();
    data.id = kClockTrayIconId;
    if (command == plat::kNimAdd) {
        data.flags = kTrayFlags;
        data.callbackMessage = kClockTrayMessage;
        data.icon = m_icon;
        std::strncpy(data.tip, kWindowTitle, sizeof data.tip - 1);
    }
    const bool done = plat::ShellNotifyIcon(command, &data);
    if (command == plat::kNimAdd) m_trayAdded = done;
    if (command == plat::kNimDelete) m_trayAdded = false;
}

void CClockWindowApp::DecodeAhead() {
    // The pages of start-up and those of the character the settings select
    // (read here as ApplyCharacter will read them), and the date and time
    // pictures of the first display: what start-up decodes anyway, only
    // sooner.
    ClockConfig config = m_config;
    config.flags = GetProfileInt("config", "flags", config.flags);
    config.character = int32_t(GetProfileInt("config", "character", uint32_t(config.character)));
    std::vector<std::string> pages = {"ID_PAGE_WINDOW", "ID_PAGE_TIMER0", "ID_PAGE_ALARM0"};
    std::vector<std::u16string> references;
    if (config.character >= 0 && uint32_t(config.character) < m_characters.GetLength()) {
        if (const ClockCharacter* character = m_characters.GetAt(uint32_t(config.character))) {
            for (std::string page : {"ID_PAGE_TIMER" + std::to_string(character->timerPage),
                                     "ID_PAGE_ALARM" + std::to_string(character->alarmPage)})
                if (std::find(pages.begin(), pages.end(), page) == pages.end())
                    pages.push_back(page);
            const std::string theme = "ID_GENRE_BG" + std::to_string(character->theme);
            references.push_back(ClockSkinId(theme.c_str()));
        }
    }
    for (const std::string& page : pages) {
        const std::vector<std::u16string> more =
            ClockSpriteFace::PageReferences(&m_skin, page.c_str());
        references.insert(references.end(), more.begin(), more.end());
    }
    for (const FaceImage& image : FaceImages(system.GetLocalTime(), config))
        if (image.shown) references.push_back(ClockSkinId(image.resource.GetText()));
    // The desktop thread opens the display meanwhile. One thread more shares
    // the decoding: more gained nothing in measurements, as each decoding
    // maps and unmaps its working memory, which the process's threads do one
    // at a time.
    const uint32_t cores = std::thread::hardware_concurrency();
    ClockSpriteFace::DecodeAhead(&m_skin, references, std::clamp<uint32_t>(cores, 1, 2));
}

AxoError CClockWindowApp::Startup() {
    // One clock per user: a second copy brings the first to the front.
    m_mutex = plat::CreateMutex(true, kMutexName);
    if (!m_mutex || plat::GetLastError() == plat::kErrorAlreadyExists) {
        if (plat::WindowHandle other = plat::FindWindow(kWindowClass, kWindowTitle))
            plat::SetForegroundWindow(other);
        return 2;
    }
    // The desktop connection is opened while the characters and the skin
    // load: the window needs both, and neither waits for the other.
    std::jthread desktop([] { plat::ActiveBackend(); });
    FindAppDataFolder();
    LoadCharacters(m_moduleFolder.GetText());

    // The skin.
    EString skinPath(m_moduleFolder);
    skinPath += "formlumo.bxd";
    // The skin holds every date and number picture; each is decoded when
    // the face first shows it.
    m_skin.SetDecodeOnDemand(true);
    if (m_skin.LoadResource(plat::SjisToUtf16(skinPath.GetText()).c_str(), nullptr) != 0)
        return AXO_ERROR_TEXT(u8"formlumo.bxd の読み込みに失敗しました。");
    DecodeAhead();
    // The pages and the window use the desktop's services from here on.
    desktop.join();

    // The pages.
    if (!ClockSpriteFace::BuildPage(&m_skin, &m_windowPage, "ID_PAGE_WINDOW"))
        return AXO_ERROR_TEXT(u8"ID_PAGE_WINDOW が見つかりません。");
    if (!ClockSpriteFace::BuildPage(&m_skin, &m_timerPage, "ID_PAGE_TIMER0"))
        return AXO_ERROR_TEXT(u8"ID_PAGE_TIMER0 が見つかりません。");
    if (!ClockSpriteFace::BuildPage(&m_skin, &m_alarmPage, "ID_PAGE_ALARM0"))
        return AXO_ERROR_TEXT(u8"ID_PAGE_ALARM0 が見つかりません。");
    face.Bind(&m_interface, &m_skin, &m_windowPage, &m_timerPage, &m_alarmPage);

    m_windowWidth = m_windowPage.record ? m_windowPage.record->width : 0;
    m_windowHeight = m_windowPage.record ? m_windowPage.record->height : 0;
    face.GetPagePosition(ClockPage::kTimer, &m_timerHome.x, &m_timerHome.y);
    face.GetPagePosition(ClockPage::kAlarm, &m_alarmHome.x, &m_alarmHome.y);
    ButtonSetup();

    // The tree: the window page at the root, the timer and alarm pages just
    // in front of the character.
    if (!m_interface.Create(EWindowSpriteInterface::kAlphaFormat, m_windowWidth, m_windowHeight,
                            32, kUvoImageDibSection))
        return AXO_ERROR_TEXT(u8"ウィンドウを作成できませんでした。");
    uvoReverseImageRows(m_interface.record);
    m_interface.SetBackColor(0, true);
    m_interface.AddSprite(0, &m_windowPage);
    ESpriteInterface* character = m_windowPage.FindSpriteByID(u"ID_CHAR", true);
    const int32_t priority = character ? character->GetPriority() - 1 : 0;
    m_windowPage.AddSprite(priority, &m_timerPage);
    m_windowPage.AddSprite(priority, &m_alarmPage);

    // The clock fades in; the timer and alarm pages wait unseen.
    const int32_t fadeIn = kFadeInMs;
    m_windowPage.SetBlendDegree(256);
    m_windowPage.SetBlendingEnvelope(0u);
    m_windowPage.BeginActivation(&fadeIn, 1, nullptr, 0);
    m_windowPage.SetVisible(true);
    for (ZvmSprite* page : {&m_timerPage, &m_alarmPage}) {
        page->SetBlendDegree(256);
        page->SetVisible(true);
    }

    EWindow::RegisterClass(kWindowClass, 0, nullptr, nullptr,
                           plat::LoadCursor(nullptr, plat::kIdcArrow), nullptr);
    m_interface.SetMenu(EAccessoryWndInterface::CreateClockMenu());
    m_interface.Bind(this, &m_window, &m_timerPage, &m_alarmPage);
    m_window.SetInterface(&m_interface);
    m_interface.SetWindowPosition(int32_t(GetProfileInt("window", "left", 0)),
                                  int32_t(GetProfileInt("window", "top", 0)));
    // Layered from the start: the desktop picks a window's visual when it is
    // made, and only a layered one gets the visual with alpha.
    if (m_window.Create(kWindowClass, kWindowTitle, plat::kWsPopup,
                        plat::kWsExToolWindow | plat::kWsExLayered,
                        m_interface.GetWindowLeft(), m_interface.GetWindowTop(), m_windowWidth,
                        m_windowHeight, nullptr, nullptr, nullptr) != 0)
        return AXO_ERROR_TEXT(u8"ウィンドウを作成できませんでした。");

    LoadConfig();
    ApplyCharacter();
    LoadWallpaperIndex();
    if (m_config.flags & kClockAlarmOn) m_alarmPage.SetBlendDegree(0);
    if (m_config.flags & kClockTimerOn) m_timerPage.SetBlendDegree(0);
    if (m_config.flags & kClockAlwaysOnTop)
        m_window.SetWindowPos(plat::HwndTopmost(), 0, 0, 0, 0,
                              plat::kSwpNoMove | plat::kSwpNoSize);

    m_interface.ClampToScreen();
    m_interface.EnableLayered(true);
    m_window.ShowWindow(plat::kSwShow);
    // Switching layered output on drew the first frame; start-up timing
    // (scripts/bench-clock.sh) reads this line.
    plat::OutputDebugText("Pellamor: first frame presented\n");

    const plat::IconImage& icon = pel_assets::ClockIcon();
    m_icon = plat::CreateIconFromPixels(icon.width, icon.height, icon.pixels);
    SetTrayIcon(plat::kNimAdd);

    if ((m_config.flags & kClockWallpaperAtStart) && !IsWallpaperHeld()) ChangeWallpaper();
#if defined(__GLIBC__)
    // Decoding the skin left freed working memory behind; the clock runs for
    // days, so it goes back to the system now.
    malloc_trim(0);
#endif
    return 0;
}

void CClockWindowApp::Shutdown() {
    m_windowPage.Enable(false);
    if ((m_config.flags & kClockWallpaperAtExit) && !IsWallpaperHeld()) ChangeWallpaper();
    SetTrayIcon(plat::kNimDelete);

    // The loop keeps running while the clock fades out.
    const int32_t fadeOut = kFadeOutMs;
    m_windowPage.SetBlendingEnvelope(256u);
    m_windowPage.BeginActivation(&fadeOut, 1, nullptr, 0);
    while (m_windowPage.IsActivation() && m_window.GetHandle())
        EAccessoryWndInterface::PumpMessages(kLoopSliceMs);

    WriteProfileInt("window", "left", uint32_t(m_interface.GetWindowLeft()));
    WriteProfileInt("window", "top", uint32_t(m_interface.GetWindowTop()));
    SaveConfig();
    SaveWallpaperIndex();
    m_window.Destroy();
}
