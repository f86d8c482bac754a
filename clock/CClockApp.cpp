/*
 * Turns a millisecond tick count into whole seconds; each step advances a countdown, compares the
 * alarm time and moves the wallpaper period on, then redraws the clock. Settings live in one
 * record: LoadConfig fills it, ApplySettings carries changes into the running counters, and OnTick
 * clears flags in that same record, so SaveConfig stores what has since switched itself off.
 * ApplyCharacter needs both the characters and the settings loaded first, and ends by applying the
 * settings. The display is worked out as a list of picture names before it goes to the face.
 */
#include "clock/CClockApp.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "clock/ClockFace.h"
#include "clock/ClockSystem.h"
#include "platform/Time.h"
#include "platform/media/SoundPlayer.h"

namespace {

constexpr const char* kConfig = "config";

// Alarm guards: after an alarm has sounded, and after the settings switched
// the alarm on.
constexpr uint32_t kGuardAfterAlarm = 70;
// Both guards are in seconds. The alarm compares only hour and minute, so a match lasts 60
// seconds; 70 outlasts it and keeps one alarm from sounding twice.
constexpr uint32_t kGuardAfterSwitchOn = 60;
// Fade of a page whose alarm or timer switched itself off.
constexpr uint32_t kOffFadeMs = 150;

// Appends the number without padding: "ID_HOUR_" and 7 give "ID_HOUR_7", so the picture names must
// have no leading zeros.
EString Decimal(const char* prefix, int64_t n) {
    EString text(prefix);
    text += std::to_string(n).c_str();
    return text;
}

}  // namespace

CClockApp::CClockApp(ClockFace* face, ClockSystem* system)
    : m_lastTick(plat::TickCount()), m_randomSeed(plat::TickCount()), m_face(face),
      m_system(system) {
    SetRegistryKey("Kestrava");
    SetApplicationName("Pellamor");
}

CClockApp::~CClockApp() {
    StopSound();
}

// ---- settings ----

void CClockApp::LoadConfig() {
    // This only fills the record. The running counters and pages don't change until ApplySettings,
    // which start-up reaches through ApplyCharacter.
    ClockConfig& c = m_config;
    c.flags = GetProfileInt(kConfig, "flags", c.flags);
    c.wallpaperInterval = GetProfileInt(kConfig, "wp_chg_interval", c.wallpaperInterval);
    c.wallpaperFolder = GetProfileString(kConfig, "wp_base_dir", c.wallpaperFolder.GetText());
    c.wallpaperSound = GetProfileString(kConfig, "wp_chg_sound", c.wallpaperSound.GetText());
    c.alarmHour = GetProfileInt(kConfig, "alarm_hour", c.alarmHour);
    c.alarmMinute = GetProfileInt(kConfig, "alarm_minute", c.alarmMinute);
    c.alarmSound = GetProfileString(kConfig, "alarm_sound", c.alarmSound.GetText());
    c.timerHours = GetProfileInt(kConfig, "timer_hour", c.timerHours);
    c.timerMinutes = GetProfileInt(kConfig, "timer_minute", c.timerMinutes);
    // The key is spelled the same in SaveConfig; changing one without the other would lose the
    // stored seconds.
    c.timerSeconds = GetProfileInt(kConfig, "timer_scond", c.timerSeconds);
    c.timerSound = GetProfileString(kConfig, "timer_sound", c.timerSound.GetText());
    // The index is signed but stored as unsigned; the casts here and in SaveConfig carry a
    // negative value, meaning no character, through unchanged.
    c.character = int32_t(GetProfileInt(kConfig, "character", uint32_t(c.character)));
}

void CClockApp::SaveConfig() {
    const ClockConfig& c = m_config;
    WriteProfileInt(kConfig, "flags", c.flags);
    WriteProfileInt(kConfig, "wp_chg_interval", c.wallpaperInterval);
    WriteProfileString(kConfig, "wp_base_dir", c.wallpaperFolder.GetText());
    WriteProfileString(kConfig, "wp_chg_sound", c.wallpaperSound.GetText());
    WriteProfileInt(kConfig, "alarm_hour", c.alarmHour);
    WriteProfileInt(kConfig, "alarm_minute", c.alarmMinute);
    WriteProfileString(kConfig, "alarm_sound", c.alarmSound.GetText());
    WriteProfileInt(kConfig, "timer_hour", c.timerHours);
    WriteProfileInt(kConfig, "timer_minute", c.timerMinutes);
    WriteProfileInt(kConfig, "timer_scond", c.timerSeconds);
    WriteProfileString(kConfig, "timer_sound", c.timerSound.GetText());
    WriteProfileInt(kConfig, "character", uint32_t(c.character));
}

void CClockApp::LoadWallpaperIndex() {
    m_wallpaperIndex =
        int32_t(GetProfileInt(kConfig, "wall_paper_index", uint32_t(m_wallpaperIndex)));
}

void CClockApp::SaveWallpaperIndex() {
    WriteProfileInt(kConfig, "wall_paper_index", uint32_t(m_wallpaperIndex));
}

// Compares the record with the running copies and resets only what differs, so applying unchanged
// settings doesn't restart a countdown or a wallpaper period.
void CClockApp::ApplySettings() {
    const ClockConfig& c = m_config;
    // The total in 64 bits: stored hours and minutes may be anything, and a
    // length past the counter's range is held at its largest value.
    const uint64_t total =
        (uint64_t(c.timerHours) * 60 + c.timerMinutes) * 60 + uint64_t(c.timerSeconds);
    // For 1 hour, 30 minutes and 15 seconds the total is (1 * 60 + 30) * 60 + 15 = 5415 seconds.
    const uint32_t newTotal = total > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(total);
    if (newTotal != m_timerTotal) {
        m_timerTotal = newTotal;
        m_timerElapsed = 0;
    } else if (c.flags & kClockTimerRestart) {
        m_timerElapsed = 0;
    }

    if (c.wallpaperInterval != m_wallpaperInterval) {
        m_wallpaperInterval = c.wallpaperInterval;
        m_wallpaperElapsed = 0;
    }

    const uint8_t subfolders = (c.flags & kClockWallpaperSubfolders) ? 1 : 0;
    // The list belongs to one folder and one subfolder option, so a change of either empties it. A
    // folder name that differs only in case counts as the same.
    if (m_listedFolder.CompareNoCase(c.wallpaperFolder.GetText()) != 0 ||
        subfolders != m_listedSubfolders) {
        m_wallpapers.DeleteAll();
        m_listedFolder = c.wallpaperFolder;
        m_listedSubfolders = subfolders;
    }

    if (m_face) {
        // A page with some transparency left is taken as just switched on. The guard then keeps an
        // alarm set to the current minute from sounding at once. If the page is already opaque, a
        // guard still running is left alone.
        if ((c.flags & kClockAlarmOn) && m_face->GetTransparency(ClockPage::kAlarm) != 0) {
            m_face->FlushAndMakeOpaque(ClockPage::kAlarm);
            m_alarmGuard = kGuardAfterSwitchOn;
        }
        if ((c.flags & kClockTimerOn) && m_face->GetTransparency(ClockPage::kTimer) != 0)
            m_face->FlushAndMakeOpaque(ClockPage::kTimer);
        // The buttons work inversely: checked means that the alarm or timer is off.
        m_face->CheckButton(ClockPage::kAlarm, "ID_ALARM", !(c.flags & kClockAlarmOn));
        m_face->CheckButton(ClockPage::kTimer, "ID_TIMER", !(c.flags & kClockTimerOn));
    }
    UpdateClock();
}

// ---- per-second tick ----

void CClockApp::OnTick() {
    // Done before the early return below, so a finished sound is released even on calls that don't
    // complete a second.
    if (!IsSoundPlaying()) StopSound();

    const uint32_t now = plat::TickCount();
    m_accumulator += now - m_lastTick;  // unsigned: right across the wrap
    m_lastTick = now;
    // The remainder is carried over, so no time is lost between calls: 2350 ms counts 2 seconds
    // and leaves 350. Exactly 1000 ms waits for a later call.
    if (m_accumulator <= 1000) return;
    const uint32_t seconds = m_accumulator / 1000;
    m_accumulator %= 1000;
    ClockConfig& c = m_config;

    // Counters add in 64 bits and stop at their largest value rather than
    // wrap back below a long timer's total.
    if ((c.flags & kClockTimerOn) && m_timerTotal != 0) {
        const uint64_t elapsed = uint64_t(m_timerElapsed) + seconds;
        m_timerElapsed = elapsed > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(elapsed);
        if (m_timerElapsed >= m_timerTotal) {
            PlaySound(c.timerSound.GetText());
            // Any overshoot is dropped: a 10-second timer found at 12 starts again from 0, not
            // from 2.
            m_timerElapsed = 0;
            if (!(c.flags & kClockTimerRepeat)) {
                c.flags &= ~uint32_t(kClockTimerOn);
                if (m_face) m_face->FadePage(ClockPage::kTimer, 256, kOffFadeMs);
                m_timerShown = 0;
            }
        }
    }

    if (c.flags & kClockAlarmOn) {
        // With a guard of 70 and one-second steps, 69 steps only count down; the 70th clears the
        // guard and compares the time again.
        if (m_alarmGuard > seconds) {
            m_alarmGuard -= seconds;
        } else {
            m_alarmGuard = 0;
            const ClockLocalTime t = m_system ? m_system->GetLocalTime() : ClockLocalTime{};
            if (uint32_t(t.hour) == c.alarmHour && uint32_t(t.minute) == c.alarmMinute) {
                PlaySound(c.alarmSound.GetText());
                // A one-shot alarm needs no guard, because clearing its flag already skips this
                // block on the next step.
                if (c.flags & kClockAlarmOneShot) {
                    c.flags &= ~uint32_t(kClockAlarmOn);
                    if (m_face) m_face->FadePage(ClockPage::kAlarm, 256, kOffFadeMs);
                    m_alarmShown = 0;
                } else {
                    m_alarmGuard = kGuardAfterAlarm;
                }
            }
        }
    }

    if ((c.flags & kClockWallpaperPeriodic) && m_wallpaperInterval != 0) {
        const uint64_t elapsed = uint64_t(m_wallpaperElapsed) + seconds;
        m_wallpaperElapsed = elapsed > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(elapsed);
        // The count must pass the interval, not just reach it: at 600 with one-second steps the
        // change comes at 601. It restarts even under the hold, so a suppressed change isn't made
        // up later.
        if (m_wallpaperElapsed > m_wallpaperInterval) {
            m_wallpaperElapsed = 0;
            // The hold keeps a scheduled change, and its sound, from happening.
            if (!IsWallpaperHeld()) {
                // PlaySound ends whatever is running, so when several events fall in one step the
                // last one wins: the wallpaper sound replaces the alarm's, and the alarm's
                // replaces the timer's.
                if (c.flags & kClockWallpaperSound) PlaySound(c.wallpaperSound.GetText());
                ChangeWallpaper();
            }
        }
    }

    UpdateClock();
}

// ---- display ----

void CClockApp::SetPageImage(const char* spriteId, const char* resourceId) {
    if (m_face) m_face->SetSpriteResource(spriteId, resourceId);
}

ClockCharacter* CClockApp::GetSelectedCharacter() const {
    // The stored index can point past the list, as the list depends on which files loaded this
    // time.
    if (m_config.character < 0 || uint32_t(m_config.character) >= m_characters.GetLength())
        return nullptr;
    return m_characters.GetAt(uint32_t(m_config.character));
}

void CClockApp::UpdateClock() {
    if (!m_face) return;
    // Read once, so that the character, the date and the digits agree even when the minute changes
    // during the update.
    const ClockLocalTime now = m_system ? m_system->GetLocalTime() : ClockLocalTime{};
    const ClockConfig& c = m_config;

    // The character follows the real time whatever the mode.
    ClockAnimation* item = nullptr;
    if (ClockCharacter* character = GetSelectedCharacter()) {
        ClockItemState state;
        state.alarmOn = (c.flags & kClockAlarmOn) != 0;
        state.alarmHour = c.alarmHour;
        state.alarmMinute = c.alarmMinute;
        state.timerOn = (c.flags & kClockTimerOn) != 0;
        state.timerElapsed = m_timerElapsed;
        state.timerTotal = m_timerTotal;
        item = character->FindAnimation(now.hour, now.minute, state);
    }
    // The still picture is used when there is no character, no matching animation, one that isn't
    // loaded, or one the face doesn't attach.
    if (!item || !item->IsLoaded() || !m_face->AttachAnimation("ID_CHAR", item))
        SetPageImage("ID_CHAR", "ID_CHAR_IMAGE");

    for (const FaceImage& image : FaceImages(now, c))
        SetPageImage(image.sprite, image.shown ? image.resource.GetText() : nullptr);

    const bool playing = IsSoundPlaying();
    m_face->ShowButton("ID_NEXT_WALLPAPER", !playing);
    m_face->ShowButton("ID_STOP_SOUND", playing);
}

// Changes nothing on the face, so start-up can also call it to learn which pictures to decode
// early. It passes its own settings for that, but the display mode and timer counters still come
// from the object.
std::vector<CClockApp::FaceImage> CClockApp::FaceImages(const ClockLocalTime& now,
                                                        const ClockConfig& c) const {
    std::vector<FaceImage> images;
    // A null resource becomes an empty name with shown false, which UpdateClock turns back into
    // null to empty the sprite.
    auto set = [&](const char* sprite, const char* resource) {
        images.push_back(FaceImage{sprite, EString(resource ? resource : ""), resource != nullptr});
    };
    auto setText = [&](const char* sprite, const EString& resource) {
        images.push_back(FaceImage{sprite, resource, true});
    };
    if (m_displayMode == kClockShowTime) {
        setText("ID_MONTH", Decimal("ID_MONTH_", now.month));
        setText("ID_DAY", Decimal("ID_DAY_", now.day));
        setText("ID_WEEK", Decimal("ID_WEEK_", now.dayOfWeek));
    } else {
        set("ID_MONTH", nullptr);
        set("ID_DAY", nullptr);
        set("ID_WEEK", nullptr);
    }

    int64_t hour = now.hour, minute = now.minute;
    if (m_displayMode == kClockShowAlarm) {
        hour = c.alarmHour;
        minute = c.alarmMinute;
    } else if (m_displayMode == kClockShowTimer) {
        // Signed 64-bit arithmetic keeps an elapsed count above the total from wrapping to a huge
        // remainder.
        const int64_t remaining = std::max<int64_t>(int64_t(m_timerTotal) - m_timerElapsed, 0);
        // Rounds up, so the display reaches 0:00 only when no time is left: 1 second shows 0:01,
        // and 3661 seconds give 62 minutes, shown as 1:02.
        const int64_t wholeMinutes = (remaining + 59) / 60;
        minute = wholeMinutes % 60;
        hour = wholeMinutes / 60;
        // Longer times are held at 23:59; 90000 seconds would otherwise ask for hour 25.
        if (hour >= 24) {
            hour = 23;
            minute = 59;
        }
    }
    if (m_displayMode != kClockShowTimer && !(c.flags & kClockDisplay24Hour)) {
        set("ID_TIME_AMPM", hour >= 12 ? "ID_TIME_PM" : "ID_TIME_AM");
        // Must follow the AM/PM choice, which needs the 24-hour value. Noon becomes PM 0 and 15
        // becomes PM 3.
        if (hour >= 12) hour -= 12;
    } else {
        set("ID_TIME_AMPM", nullptr);
    }
    setText("ID_HOUR", Decimal("ID_HOUR_", hour));
    setText("ID_MINUTE", Decimal("ID_MINUTE_", minute));
    return images;
}

// ---- characters ----

void CClockApp::LoadCharacters(const char* folder) {
    namespace fs = std::filesystem;
    // With an error code instead of exceptions, a folder that can't be read simply gives no
    // characters.
    std::error_code error;
    std::vector<std::string> names;
    for (fs::directory_iterator it(folder ? folder : "", error), end; !error && it != end;
         it.increment(error)) {
        if (it->is_directory(error)) continue;
        const std::string name = it->path().filename().string();
        if (name.size() > 4 && EString(name.c_str() + name.size() - 4).CompareNoCase(".bxd") == 0)
            names.push_back(it->path().string());
    }
    // Directory order is unspecified, while the settings store a character by its position;
    // sorting keeps that position steady for the same set of files.
    std::sort(names.begin(), names.end());
    for (const std::string& path : names) {
        auto character = std::make_unique<ClockCharacter>();
        if (character->Load(path.c_str()) != 0) continue;
        const uint32_t at = m_characters.GetLength();
        m_characters.InsertAt(at, character.get());
        // Ownership passes to the array only if the pointer really is in it; otherwise the
        // unique_ptr still deletes the character.
        if (m_characters.GetAt(at) == character.get()) character.release();
    }
}

void CClockApp::ApplyCharacter() {
    ClockCharacter* character = GetSelectedCharacter();
    if (character && m_face) {
        m_face->Lock();
        m_face->RebuildPage(ClockPage::kTimer,
                            Decimal("ID_PAGE_TIMER", character->timerPage).GetText());
        m_face->RebuildPage(ClockPage::kAlarm,
                            Decimal("ID_PAGE_ALARM", character->alarmPage).GetText());
        // The home positions are read again after the rebuild, since another character's pages may
        // be placed differently.
        m_face->GetPagePosition(ClockPage::kTimer, &m_timerHome.x, &m_timerHome.y);
        m_face->GetPagePosition(ClockPage::kAlarm, &m_alarmHome.x, &m_alarmHome.y);
        SetPageImage("ID_GENRE_BG", Decimal("ID_GENRE_BG", character->theme).GetText());
        m_face->Unlock();
    }
    // Runs even without a character, and after the rebuild, so that the button states and opacity
    // are set on the new pages.
    ApplySettings();
}

// ---- sounds ----

void CClockApp::PlaySound(const char* name) {
    // Comes before the name is checked, so even an empty or refused name silences the current
    // sound.
    StopSound();
    // Only local files are played: a stored name that is a URL is refused
    // rather than fetched, and an empty one plays nothing.
    if (!name || !*name || plat::media::HasUrlScheme(name) || !m_system) return;
    // A player that fails to build, render or run is released by StartSound
    // at once, so a failed sound never shows as playing.
    if (!m_system->StartSound(name)) return;
    m_soundStarted = true;
    if (m_face) {
        m_face->ShowButton("ID_NEXT_WALLPAPER", false);
        m_face->ShowButton("ID_STOP_SOUND", true);
    }
}

void CClockApp::StopSound() {
    // Repeated calls are harmless: the system is told to stop only if a sound was started, while
    // the buttons are reset every time.
    if (m_soundStarted) {
        m_soundStarted = false;
        if (m_system) m_system->StopSound();
    }
    if (m_face) {
        m_face->ShowButton("ID_NEXT_WALLPAPER", true);
        m_face->ShowButton("ID_STOP_SOUND", false);
    }
}

bool CClockApp::IsSoundPlaying() {
    // The started flag stays set after a sound completes by itself, until OnTick sees false here
    // and calls StopSound.
    return m_soundStarted && m_system && !m_system->IsSoundComplete();
}
