/*
 * Shows the clock's settings in a property sheet and carries the user's edits back into the
 * application's ClockConfig. ShowClockPropertySheet builds the pages, and PageProc routes window
 * messages to the page object whose pointer it stored at initialisation. From there LoadFromConfig
 * fills the controls, OnCommand enables the Apply button, and a page with settings runs
 * SaveToConfig in OnApply before it asks the application to act on them. The pages share their
 * state through the CClockApp they are given, which also remembers the page shown last.
 */
#include "clock/ClockPropertySheet.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "assets/clock/ClockIcon.h"
#include "clock/CClockApp.h"
#include "platform/Chooser.h"
#include "platform/CodePage.h"
#include "platform/Input.h"
#include "platform/Message.h"
#include "platform/Window.h"

namespace {

using plat::ControlKind;
using plat::DialogControl;
using plat::kControlRightAligned;

// Engine text of a UTF-8 literal, kept for the process.
#define SJ(text) PLAT_SJIS(u8##text)

// Longest text handed to the folder browser and the file dialog.
constexpr int kBrowseTextChars = 1024;
// What the choosers answer into.
constexpr size_t kChosenPathBytes = 4096;

constexpr uint32_t kClicked = plat::kBnClicked;
constexpr uint32_t kChanged = plat::kEnChange;

bool IsOneOf(int32_t id, std::initializer_list<int32_t> ids) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Wallpaper page controls.
enum : int32_t {
    kWpFolder = 1000,
    kWpBrowseFolder = 1001,
    kWpSubfolders = 1002,
    kWpAtStart = 1003,
    kWpAtExit = 1004,
    kWpPeriodic = 1005,
    kWpInterval = 1006,
    kWpCentre = 1007,
    kWpTile = 1008,
    kWpFit = 1009,
    kWpNoEnlarge = 1010,
    kWpNoShrink = 1011,
    kWpInOrder = 1012,
    kWpRandom = 1013,
    kWpSound = 1014,
    kWpPreview = 1015,
    kWpSoundFile = 1016,
    kWpBrowseSound = 1017,
};

// Alarm and timer page controls.
enum : int32_t {
    kAtAlarmOn = 1018,
    kAtAlarmHour = 1019,
    kAtAlarmMinute = 1020,
    kAtAlarmPreview = 1021,
    kAtAlarmSound = 1022,
    kAtAlarmBrowse = 1023,
    kAtAlarmOneShot = 1024,
    // This number and that of kAt24Hour also occur on the wallpaper page, as kWpPeriodic and
    // kWpInterval. They do not clash, because each page looks its controls up through its own
    // window and handles its own commands.
    kAtTimerOn = 1005,
    // The ids from here to kAtTimerRepeat, 1026 to 1033, must stay consecutive and belong to
    // controls that depend on the timer's check box: UpdateControlStates enables them with one
    // loop over the range.
    kAtTimerHours = 1026,
    kAtTimerMinutes = 1027,
    kAtTimerSeconds = 1028,
    kAtTimerPreview = 1029,
    kAtTimerSound = 1030,
    kAtTimerBrowse = 1031,
    kAtTimerRestart = 1032,
    kAtTimerRepeat = 1033,
    kAt24Hour = 1006,
};

// Labels and group boxes carry ids of their own that nothing asks for.
constexpr int32_t kLabel = 1100;

// Check boxes and radio buttons of the wallpaper page with their flags.
struct FlagControl {
    int32_t id;
    uint32_t flag;
};
// LoadFromConfig and SaveToConfig both walk this table, so a new check box needs one row here for
// both directions. kWpCentre and kWpInOrder have no row because they stand for a clear bit, that
// of tiling and of random order.
constexpr FlagControl kWallpaperFlags[] = {
    {kWpSubfolders, kClockWallpaperSubfolders}, {kWpAtStart, kClockWallpaperAtStart},
    {kWpAtExit, kClockWallpaperAtExit},         {kWpPeriodic, kClockWallpaperPeriodic},
    {kWpTile, kClockWallpaperTile},             {kWpFit, kClockWallpaperFit},
    {kWpNoShrink, kClockWallpaperNoShrink},     {kWpNoEnlarge, kClockWallpaperNoEnlarge},
    {kWpRandom, kClockWallpaperRandom},         {kWpSound, kClockWallpaperSound},
};
// Each flag listed here must also be part of kClockAlarmTimerPageBits; otherwise SaveToConfig
// could set it but not clear it again.
constexpr FlagControl kAlarmTimerFlags[] = {
    {kAtAlarmOn, kClockAlarmOn},         {kAtAlarmOneShot, kClockAlarmOneShot},
    {kAtTimerOn, kClockTimerOn},         {kAtTimerRestart, kClockTimerRestart},
    {kAtTimerRepeat, kClockTimerRepeat}, {kAt24Hour, kClockDisplay24Hour},
};

// Leaves the icon field null; the version page, which shows an icon, writes its entries out in
// full. `groupStart` begins a new group of radio buttons, which keeps the placement pair and the
// order pair of the wallpaper page independent of each other.
DialogControl Make(ControlKind kind, int32_t id, const char* text, plat::Rect r,
                   bool groupStart = false, uint32_t style = 0) {
    return DialogControl{kind, id, text, r, groupStart, nullptr, style};
}

// Dialog 130, in dialog units.
const std::vector<DialogControl>& WallpaperControls() {
    // Built at the first call and kept from then on, so the pointer that Controls hands to the
    // page template stays valid while a sheet is open.
    static const std::vector<DialogControl> controls = {
        Make(ControlKind::kGroupBox, kLabel + 0, SJ("壁紙フォルダ"), {7, 4, 245, 48}),
        Make(ControlKind::kEdit, kWpFolder, "", {14, 16, 196, 29}),
        Make(ControlKind::kPushButton, kWpBrowseFolder, SJ("参照"), {200, 15, 238, 30}),
        Make(ControlKind::kCheckBox, kWpSubfolders, SJ("下位フォルダも検索する"), {14, 32, 200, 44}),
        Make(ControlKind::kGroupBox, kLabel + 1, SJ("切り替えタイミング"), {7, 51, 245, 82}),
        Make(ControlKind::kCheckBox, kWpAtStart, SJ("起動時"), {14, 64, 58, 76}),
        Make(ControlKind::kCheckBox, kWpAtExit, SJ("終了時"), {62, 64, 106, 76}),
        Make(ControlKind::kCheckBox, kWpPeriodic, SJ("定期的に"), {110, 64, 160, 76}),
        Make(ControlKind::kEdit, kWpInterval, "", {162, 63, 196, 76}, false, kControlRightAligned),
        Make(ControlKind::kStatic, kLabel + 2, SJ("分毎"), {200, 65, 238, 76}),
        Make(ControlKind::kGroupBox, kLabel + 3, SJ("表示方法"), {7, 85, 245, 141}),
        Make(ControlKind::kRadioButton, kWpCentre, SJ("中央"), {14, 97, 64, 108}, true),
        Make(ControlKind::kRadioButton, kWpTile, SJ("並べる"), {68, 97, 124, 108}),
        Make(ControlKind::kCheckBox, kWpFit, SJ("壁紙を画面サイズに合わせる"), {14, 111, 200, 122}),
        Make(ControlKind::kCheckBox, kWpNoShrink, SJ("大きな画像は縮小しない"), {24, 125, 132, 136}),
        Make(ControlKind::kCheckBox, kWpNoEnlarge, SJ("小さい画像は拡大しない"), {134, 125, 242, 136}),
        Make(ControlKind::kGroupBox, kLabel + 4, SJ("変更方法"), {7, 144, 245, 169}),
        Make(ControlKind::kRadioButton, kWpInOrder, SJ("順番"), {14, 156, 64, 167}, true),
        Make(ControlKind::kRadioButton, kWpRandom, SJ("ランダム"), {68, 156, 124, 167}),
        Make(ControlKind::kGroupBox, kLabel + 5, SJ("切り替え時の音声"), {7, 172, 245, 218}),
        Make(ControlKind::kCheckBox, kWpSound, SJ("切り替え時に音声を再生する"), {14, 184, 200, 195}),
        Make(ControlKind::kPushButton, kWpPreview, SJ("試聴"), {160, 199, 198, 214}),
        Make(ControlKind::kEdit, kWpSoundFile, "", {14, 200, 156, 213}),
        Make(ControlKind::kPushButton, kWpBrowseSound, SJ("参照"), {202, 199, 238, 214}),
    };
    return controls;
}

// Dialog 131.
const std::vector<DialogControl>& AlarmTimerControls() {
    static const std::vector<DialogControl> controls = {
        Make(ControlKind::kCheckBox, kAtAlarmOn, SJ("アラームを使う"), {7, 7, 140, 18}),
        Make(ControlKind::kEdit, kAtAlarmHour, "", {17, 22, 43, 35}, false, kControlRightAligned),
        Make(ControlKind::kStatic, kLabel + 0, SJ("時"), {46, 24, 58, 35}),
        Make(ControlKind::kEdit, kAtAlarmMinute, "", {62, 22, 88, 35}, false, kControlRightAligned),
        Make(ControlKind::kStatic, kLabel + 1, SJ("分"), {91, 24, 103, 35}),
        Make(ControlKind::kPushButton, kAtAlarmPreview, SJ("試聴"), {160, 38, 198, 53}),
        Make(ControlKind::kEdit, kAtAlarmSound, "", {17, 39, 156, 52}),
        Make(ControlKind::kPushButton, kAtAlarmBrowse, SJ("参照"), {202, 38, 240, 53}),
        Make(ControlKind::kCheckBox, kAtAlarmOneShot,
             SJ("アラームを再生したら、アラーム機能をOFFにする"), {17, 56, 245, 67}),
        Make(ControlKind::kCheckBox, kAtTimerOn, SJ("タイマーを使う"), {7, 78, 140, 89}),
        Make(ControlKind::kEdit, kAtTimerHours, "", {17, 93, 43, 106}, false, kControlRightAligned),
        Make(ControlKind::kStatic, kLabel + 2, SJ("時間"), {46, 95, 66, 106}),
        Make(ControlKind::kEdit, kAtTimerMinutes, "", {69, 93, 95, 106}, false, kControlRightAligned),
        Make(ControlKind::kStatic, kLabel + 3, SJ("分"), {98, 95, 110, 106}),
        Make(ControlKind::kEdit, kAtTimerSeconds, "", {113, 93, 139, 106}, false, kControlRightAligned),
        Make(ControlKind::kStatic, kLabel + 4, SJ("秒おき"), {142, 95, 180, 106}),
        Make(ControlKind::kPushButton, kAtTimerPreview, SJ("試聴"), {160, 109, 198, 124}),
        Make(ControlKind::kEdit, kAtTimerSound, "", {17, 110, 156, 123}),
        Make(ControlKind::kPushButton, kAtTimerBrowse, SJ("参照"), {202, 109, 240, 124}),
        Make(ControlKind::kCheckBox, kAtTimerRestart,
             SJ("タイマーを停止したら自動的に設定時間にリセットする"), {17, 127, 245, 138}),
        Make(ControlKind::kCheckBox, kAtTimerRepeat, SJ("ループする"), {17, 141, 140, 152}),
        Make(ControlKind::kCheckBox, kAt24Hour, SJ("時刻表示を24時間表記にする"), {7, 163, 200, 174}),
    };
    return controls;
}

// Dialog 133: fifteen buttons in two columns, one group.
const std::vector<DialogControl>& CharacterControls() {
    static const std::vector<DialogControl> controls = [] {
        std::vector<DialogControl> c;
        for (int32_t i = 0; i < CCharacterPropertyPage::kButtons; i++) {
            // A numbered caption serves until OnInitDialog replaces it with the character's name.
            const std::string caption = "キャラクター" + std::to_string(i + 1);
            // The first column takes eight buttons. Button 7 lands in column 0, row 7 at (14,
            // 115), and button 8 starts column 1 at (130, 10).
            const int32_t column = i / 8, row = i % 8;
            const int32_t left = 14 + column * 116, top = 10 + row * 15;
            // `caption` ends with this turn of the loop while the control keeps a plain pointer,
            // so the text has to come from StaticSjisText and not from the string itself.
            c.push_back(Make(ControlKind::kRadioButton, CCharacterPropertyPage::kFirstButton + i,
                             plat::StaticSjisText(caption.c_str()),
                             {left, top, left + 110, top + 12}, i == 0));
        }
        return c;
    }();
    return controls;
}

}  // namespace

// ---- shared page behaviour ----

plat::PropertyPageTemplate CClockPropertyPage::GetTemplate() {
    // The template carries `this` as the parameter of the page procedure along with pointers to
    // the control table, so the page object must outlive the sheet.
    size_t count = 0;
    const DialogControl* controls = Controls(&count);
    plat::PropertyPageTemplate t{Caption(), controls, count, &PageProc,
                                 reinterpret_cast<plat::LParam>(this)};
    t.fontFace = SJ("ＭＳ Ｐゴシック");
    t.fontPoints = FontPoints();
    return t;
}

intptr_t CClockPropertyPage::PageProc(plat::WindowHandle page, uint32_t message,
                                      plat::WParam wParam, plat::LParam lParam) {
    // The object's pointer arrives only with this message. It is stored in the window's user data,
    // where later messages find it, and m_hWnd is set before OnInitDialog because the control
    // helpers work through it.
    if (message == plat::kWmInitDialog) {
        auto* self = reinterpret_cast<CClockPropertyPage*>(lParam);
        plat::SetWindowLongPtr(page, plat::kGwlpUserData, lParam);
        self->m_hWnd = page;
        return self->OnInitDialog();
    }
    auto* self = reinterpret_cast<CClockPropertyPage*>(
        plat::GetWindowLongPtr(page, plat::kGwlpUserData));
    // Messages that come before initialisation find no object yet and are left unhandled.
    if (!self) return 0;
    switch (message) {
    case plat::kWmCommand:
        // The low word holds the control's id and the high word the notification code.
        return self->OnCommand(static_cast<int32_t>(plat::LowWord(wParam)), plat::HighWord(wParam));
    case plat::kWmNotify: {
        const auto* h = reinterpret_cast<const plat::NotifyHeader*>(lParam);
        // The results of OnSetActive and OnApply are not passed on, so a page cannot hold the
        // sheet open by returning false.
        if (h->code == plat::kPsnSetActive) self->OnSetActive();
        else if (h->code == plat::kPsnApply) self->OnApply();
        return 0;  // the page may be left; applying went well
    }
    default:
        return 0;
    }
}

// The order matters: filling the controls can raise change notifications, which OnCommand answers
// by marking the page as modified. Clearing the mark afterwards lets the sheet open with nothing
// to apply.
bool CClockPropertyPage::OnInitDialog() {
    LoadFromConfig();
    SetModified(false);
    return true;
}

bool CClockPropertyPage::OnApply() {
    return true;
}

bool CClockPropertyPage::OnSetActive() {
    // ShowClockPropertySheet opens the next sheet at this index, which is the page's fixed number
    // and not its position among the pages present.
    m_app->m_lastPropertyPage = m_index;
    return true;
}

void CClockPropertyPage::SetModified(bool modified) {
    // Without a window there is no sheet to tell, as before initialisation.
    if (!m_hWnd) return;
    plat::WindowHandle sheet = plat::GetParent(m_hWnd);
    if (modified)
        plat::PropSheetChanged(sheet, m_hWnd);
    else
        plat::PropSheetUnchanged(sheet, m_hWnd);
}

bool CClockPropertyPage::IsChecked(int32_t id) const {
    return plat::IsDlgButtonChecked(m_hWnd, id) == plat::kBstChecked;
}

void CClockPropertyPage::Check(int32_t id, bool checked) {
    plat::CheckDlgButton(m_hWnd, id, checked ? plat::kBstChecked : plat::kBstUnchecked);
}

void CClockPropertyPage::Enable(int32_t id, bool enable) {
    plat::EnableDlgItem(m_hWnd, id, enable);
}

std::string CClockPropertyPage::GetText(int32_t id) const {
    return plat::GetDlgItemString(m_hWnd, id);
}

void CClockPropertyPage::SetText(int32_t id, const char* text) {
    plat::SetDlgItemText(m_hWnd, id, text ? text : "");
}

void CClockPropertyPage::OnBrowseSound(int32_t editId) {
    char path[kChosenPathBytes] = {};
    // The text in the edit seeds the chooser. The limit of 1024 characters and a terminator stays
    // well inside the 4096 bytes of the buffer, which also receives the answer.
    plat::GetDlgItemText(m_hWnd, editId, path, kBrowseTextChars + 1);
    const plat::OpenFileChooser chooser{"Audio files", "*.wav;*.mp3;*.wma", nullptr, 0};
    // When the chooser is cancelled the edit keeps its text. A chosen path goes into the edit only
    // and reaches the configuration when the page is applied.
    if (plat::ShowOpenFileChooser(m_hWnd, chooser, path, sizeof path)) SetText(editId, path);
}

void CClockPropertyPage::OnPreviewSound(int32_t editId) {
    // Plays the path now in the edit, not the one in the configuration, so a choice can be heard
    // before it is applied.
    m_app->PlaySound(GetText(editId).c_str());
}

// ---- wallpaper page ----

const char* CWallPaperPropertyPage::Caption() const {
    return SJ("壁紙の設定");
}

const DialogControl* CWallPaperPropertyPage::Controls(size_t* count) const {
    *count = WallpaperControls().size();
    return WallpaperControls().data();
}

// Fills the controls from the configuration. UpdateControlStates has to come last, because it
// reads the check boxes set here to decide what is enabled.
void CWallPaperPropertyPage::LoadFromConfig() {
    const ClockConfig& c = m_app->m_config;
    SetText(kWpFolder, c.wallpaperFolder.GetText());
    SetText(kWpSoundFile, c.wallpaperSound.GetText());
    for (const FlagControl& f : kWallpaperFlags) Check(f.id, (c.flags & f.flag) != 0);
    // The other half of each radio pair is set by hand, since a clear bit has no row in the table.
    Check(kWpCentre, !(c.flags & kClockWallpaperTile));
    Check(kWpInOrder, !(c.flags & kClockWallpaperRandom));
    // The configuration counts seconds and the page minutes: the default of 1800 appears as 30.
    plat::SetDlgItemInt(m_hWnd, kWpInterval, c.wallpaperInterval / 60);
    UpdateControlStates();
}

void CWallPaperPropertyPage::SaveToConfig() {
    ClockConfig& c = m_app->m_config;
    // The page owns the low bits, the hold and the fit directions included.
    c.flags &= ~uint32_t{kClockWallpaperPageBits};
    c.wallpaperFolder = GetText(kWpFolder).c_str();
    for (const FlagControl& f : kWallpaperFlags)
        if (IsChecked(f.id)) c.flags |= f.flag;
    // A count of minutes whose seconds do not fit 32 bits keeps the interval
    // as it is, as any other text that is no number does.
    bool valid = false;
    const uint32_t minutes = plat::GetDlgItemInt(m_hWnd, kWpInterval, &valid);
    // The highest count accepted is 71582788 minutes, which makes 4294967280 seconds and still
    // fits 32 bits.
    if (valid && minutes <= 0xFFFFFFFFu / 60) c.wallpaperInterval = minutes * 60;
    c.wallpaperSound = GetText(kWpSoundFile).c_str();
}

// Enables each dependent control by the check box it belongs to. It reads the check boxes and not
// the configuration, so it follows clicks that are not applied yet. Disabled controls keep their
// contents, and SaveToConfig still stores them.
void CWallPaperPropertyPage::UpdateControlStates() {
    const bool periodic = IsChecked(kWpPeriodic);
    const bool fit = IsChecked(kWpFit);
    const bool sound = IsChecked(kWpSound);
    Enable(kWpInterval, periodic);
    Enable(kWpNoShrink, fit);
    Enable(kWpNoEnlarge, fit);
    Enable(kWpPreview, sound);
    Enable(kWpSoundFile, sound);
    Enable(kWpBrowseSound, sound);
}

// Returns true when the command was handled. The push buttons act at once and leave the Apply
// button alone here; a chosen path marks the page through the change notification of its edit.
bool CWallPaperPropertyPage::OnCommand(int32_t id, uint32_t code) {
    if (code == kClicked) {
        switch (id) {
        case kWpBrowseFolder: OnBrowseFolder(); return true;
        case kWpBrowseSound: OnBrowseSound(kWpSoundFile); return true;
        case kWpPreview: OnPreviewSound(kWpSoundFile); return true;
        default: break;
        }
        // 1004 and 1011 leave the Apply button as it is.
        if (IsOneOf(id, {kWpSubfolders, kWpAtStart, kWpPeriodic, kWpCentre, kWpTile, kWpFit,
                         kWpNoEnlarge, kWpInOrder, kWpRandom, kWpSound})) {
            SetModified(true);
            UpdateControlStates();
            return true;
        }
    } else if (code == kChanged && IsOneOf(id, {kWpFolder, kWpInterval, kWpSoundFile})) {
        SetModified(true);
        return true;
    }
    return false;
}

bool CWallPaperPropertyPage::OnApply() {
    // Saving has to come first, because ApplySettings takes no arguments and works from the
    // application's own configuration.
    SaveToConfig();
    m_app->ApplySettings();
    return CClockPropertyPage::OnApply();
}

void CWallPaperPropertyPage::OnBrowseFolder() {
    char folder[kChosenPathBytes] = {};
    // The folder in the edit is handed to the browser as its starting text, and a cancelled choice
    // leaves the edit unchanged.
    plat::GetDlgItemText(m_hWnd, kWpFolder, folder, kBrowseTextChars + 1);
    if (plat::ShowFolderChooser(m_hWnd, SJ("インストール先フォルダ"), folder, sizeof folder))
        SetText(kWpFolder, folder);
}

// ---- alarm and timer page ----

const char* CAlarmTimerPropertyPage::Caption() const {
    return SJ("アラーム＆タイマー");
}

const DialogControl* CAlarmTimerPropertyPage::Controls(size_t* count) const {
    *count = AlarmTimerControls().size();
    return AlarmTimerControls().data();
}

// Fills the page from the configuration and, as on the wallpaper page, sets the enabled states
// last, once the check boxes are in place.
void CAlarmTimerPropertyPage::LoadFromConfig() {
    const ClockConfig& c = m_app->m_config;
    for (const FlagControl& f : kAlarmTimerFlags) Check(f.id, (c.flags & f.flag) != 0);
    plat::SetDlgItemInt(m_hWnd, kAtAlarmHour, c.alarmHour);
    plat::SetDlgItemInt(m_hWnd, kAtAlarmMinute, c.alarmMinute);
    plat::SetDlgItemInt(m_hWnd, kAtTimerHours, c.timerHours);
    plat::SetDlgItemInt(m_hWnd, kAtTimerMinutes, c.timerMinutes);
    plat::SetDlgItemInt(m_hWnd, kAtTimerSeconds, c.timerSeconds);
    SetText(kAtAlarmSound, c.alarmSound.GetText());
    SetText(kAtTimerSound, c.timerSound.GetText());
    UpdateControlStates();
}

void CAlarmTimerPropertyPage::SaveToConfig() {
    ClockConfig& c = m_app->m_config;
    // The mask 0xBE000 covers the six flags of this page and leaves out 0x40000,
    // kClockAlwaysOnTop, which lies between them and must survive an apply.
    c.flags &= ~uint32_t{kClockAlarmTimerPageBits};
    for (const FlagControl& f : kAlarmTimerFlags)
        if (IsChecked(f.id)) c.flags |= f.flag;
    bool valid = false;
    uint32_t n = plat::GetDlgItemInt(m_hWnd, kAtAlarmHour, &valid);
    // An hour outside 0 to 23, or a text that is no number, keeps the stored hour. The minute
    // below follows the same rule with 0 to 59, so the alarm time in the configuration stays a
    // time of day.
    if (valid && n < 24) c.alarmHour = n;
    n = plat::GetDlgItemInt(m_hWnd, kAtAlarmMinute, &valid);
    if (valid && n < 60) c.alarmMinute = n;
    c.alarmSound = GetText(kAtAlarmSound).c_str();
    // The timer's fields take any number; the application holds the total.
    n = plat::GetDlgItemInt(m_hWnd, kAtTimerHours, &valid);
    if (valid) c.timerHours = n;
    n = plat::GetDlgItemInt(m_hWnd, kAtTimerMinutes, &valid);
    if (valid) c.timerMinutes = n;
    n = plat::GetDlgItemInt(m_hWnd, kAtTimerSeconds, &valid);
    if (valid) c.timerSeconds = n;
    c.timerSound = GetText(kAtTimerSound).c_str();
}

// The alarm's controls are listed one by one and the timer's are reached by their id range. Both
// check boxes stay enabled themselves, as does the 24-hour box, which depends on neither.
void CAlarmTimerPropertyPage::UpdateControlStates() {
    const bool alarm = IsChecked(kAtAlarmOn);
    for (int32_t id : {kAtAlarmHour, kAtAlarmMinute, kAtAlarmPreview, kAtAlarmSound,
                       kAtAlarmBrowse, kAtAlarmOneShot})
        Enable(id, alarm);
    const bool timer = IsChecked(kAtTimerOn);
    for (int32_t id = kAtTimerHours; id <= kAtTimerRepeat; id++) Enable(id, timer);
}

bool CAlarmTimerPropertyPage::OnCommand(int32_t id, uint32_t code) {
    if (code == kClicked) {
        // Preview and browse buttons are settled here, before the test for controls that change a
        // setting.
        switch (id) {
        case kAtAlarmPreview: OnPreviewSound(kAtAlarmSound); return true;
        case kAtTimerPreview: OnPreviewSound(kAtTimerSound); return true;
        case kAtAlarmBrowse: OnBrowseSound(kAtAlarmSound); return true;
        case kAtTimerBrowse: OnBrowseSound(kAtTimerSound); return true;
        default: break;
        }
        if (IsOneOf(id, {kAtAlarmOn, kAtAlarmOneShot, kAtTimerOn, kAtTimerRestart, kAtTimerRepeat,
                         kAt24Hour})) {
            SetModified(true);
            // Needed for the two check boxes that switch other controls; for the remaining ids it
            // sets the same states again.
            UpdateControlStates();
            return true;
        }
    } else if (code == kChanged &&
               IsOneOf(id, {kAtAlarmHour, kAtAlarmMinute, kAtAlarmSound, kAtTimerHours,
                            kAtTimerMinutes, kAtTimerSeconds, kAtTimerSound})) {
        SetModified(true);
        return true;
    } else if (code == plat::kEnKillFocus) {
        if (id == kAtAlarmHour) {
            // The time is corrected on leaving the field and not on each change, so that the user
            // can clear it and type a new number without being interrupted.
            OnKillFocusHour();
            return true;
        }
        if (id == kAtAlarmMinute) {
            OnKillFocusMinute();
            return true;
        }
    }
    return false;
}

// Puts 0 in the field when the hour is no number or is 24 or more. SaveToConfig checks the range
// again, since the page can be applied while the field still has the focus.
void CAlarmTimerPropertyPage::OnKillFocusHour() {
    bool valid = false;
    const uint32_t n = plat::GetDlgItemInt(m_hWnd, kAtAlarmHour, &valid);
    if (!valid || n >= 24) plat::SetDlgItemInt(m_hWnd, kAtAlarmHour, 0);
}

// The same correction for the minute, with 60 as the first value refused.
void CAlarmTimerPropertyPage::OnKillFocusMinute() {
    bool valid = false;
    const uint32_t n = plat::GetDlgItemInt(m_hWnd, kAtAlarmMinute, &valid);
    if (!valid || n >= 60) plat::SetDlgItemInt(m_hWnd, kAtAlarmMinute, 0);
}

bool CAlarmTimerPropertyPage::OnApply() {
    // The fields are stored before ApplySettings, which then works with the new alarm and timer
    // values.
    SaveToConfig();
    m_app->ApplySettings();
    return CClockPropertyPage::OnApply();
}

// ---- character page ----

const char* CCharacterPropertyPage::Caption() const {
    return SJ("キャラクタ選択");
}

const DialogControl* CCharacterPropertyPage::Controls(size_t* count) const {
    *count = CharacterControls().size();
    return CharacterControls().data();
}

// Names the buttons after the loaded characters and disables and hides those left over. With four
// characters, buttons 0 to 3 get names and the rest disappear. The base class runs last, so that
// its cleared modified mark is what the sheet starts with.
bool CCharacterPropertyPage::OnInitDialog() {
    for (int32_t i = 0; i < kButtons; i++) {
        const int32_t id = kFirstButton + i;
        if (static_cast<uint32_t>(i) < m_app->m_characters.GetLength()) {
            SetText(id, m_app->m_characters.GetAt(static_cast<uint32_t>(i))->name.GetText());
        } else {
            Enable(id, false);
            plat::ShowDlgItem(m_hWnd, id, false);
        }
    }
    return CClockPropertyPage::OnInitDialog();
}

void CCharacterPropertyPage::LoadFromConfig() {
    // The button's position is the character's index in the list. An index beyond the last button
    // leaves all of them unchecked.
    for (int32_t i = 0; i < kButtons; i++) Check(kFirstButton + i, m_app->m_config.character == i);
}

// Stores the index of the checked button. When none is checked the configuration keeps its
// character, so an index that has no button here survives an apply.
void CCharacterPropertyPage::SaveToConfig() {
    for (int32_t i = 0; i < kButtons; i++) {
        if (IsChecked(kFirstButton + i)) {
            m_app->m_config.character = i;
            return;
        }
    }
}

bool CCharacterPropertyPage::OnCommand(int32_t id, uint32_t code) {
    // Accepts the whole run of button ids, which CharacterControls numbers upward from
    // kFirstButton without gaps.
    if (code == kClicked && id >= kFirstButton && id < kFirstButton + kButtons) {
        SetModified(true);
        return true;
    }
    return false;
}

bool CCharacterPropertyPage::OnApply() {
    SaveToConfig();
    // This page calls ApplyCharacter where the wallpaper and alarm pages call ApplySettings; the
    // new index must already be in the configuration.
    m_app->ApplyCharacter();
    return CClockPropertyPage::OnApply();
}

// ---- version page ----

CVersionInfoPropertyPage::CVersionInfoPropertyPage(CClockApp* app, plat::IconHandle icon)
    : CClockPropertyPage(app, kClockVersionPage),
      m_controls{DialogControl{ControlKind::kIcon, kLabel + 0, nullptr, {14, 14, 46, 46}, false,
                               icon, 0},
                 DialogControl{ControlKind::kStatic, kLabel + 1, "Pellamor Clock Version 1.00",
                               {60, 24, 240, 36}, false, nullptr, 0}} {}

const char* CVersionInfoPropertyPage::Caption() const {
    return SJ("バージョン情報");
}

const DialogControl* CVersionInfoPropertyPage::Controls(size_t* count) const {
    *count = std::size(m_controls);
    // The table is a member, not a shared static one, because it holds the icon of this sheet; it
    // is valid for as long as the page object.
    return m_controls;
}

// ---- the sheet ----

void ShowClockPropertySheet(CClockApp* app, plat::WindowHandle owner) {
    if (!app) return;
    const plat::IconImage& image = pel_assets::ClockIcon();
    // The icon belongs to this function. The version page only borrows the handle, so the icon may
    // be destroyed only once the sheet is done with it.
    plat::IconHandle icon = plat::CreateIconFromPixels(image.width, image.height, image.pixels);

    CWallPaperPropertyPage wallpaper(app);
    CAlarmTimerPropertyPage alarmTimer(app);
    CCharacterPropertyPage character(app);
    CVersionInfoPropertyPage version(app, icon);
    std::vector<plat::PropertyPageTemplate> pages;
    pages.push_back(wallpaper.GetTemplate());
    pages.push_back(alarmTimer.GetTemplate());
    // With no characters loaded the page is left out, and the version page moves from position 2
    // to... position 2 of three pages instead of 3 of four.
    if (app->m_characters.GetLength() > 0) pages.push_back(character.GetTemplate());
    pages.push_back(version.GetTemplate());

    // A last page that this sheet lacks (the version page's 3 without the
    // character page) opens the last page there is.
    const int32_t last = static_cast<int32_t>(pages.size()) - 1;
    // With three pages `last` is 2, so a remembered 3 becomes 2, the version page.
    const int32_t start = std::clamp(app->m_lastPropertyPage, 0, last);
    const plat::PropertySheetHeader header{owner, SJ("プロパティ"), static_cast<uint32_t>(start),
                                           pages.data(), pages.size()};
    // The templates point into the page objects and the vector above, all local to this function.
    // This relies on the call returning only after the sheet has closed; a sheet that stayed open
    // beyond it would use destroyed pages.
    plat::PropertySheet(header);
    if (icon) plat::DestroyIcon(icon);
}
