/*
 * Passes the clock's system requests to the platform layer and keeps at most one sound player.
 * StartSound replaces the player, IsSoundComplete polls it and StopSound discards it; a null
 * player means that nothing is playing.
 */
#include "clock/ClockPlatformSystem.h"

#include "platform/Input.h"
#include "platform/SystemStatus.h"
#include "platform/Wallpaper.h"
#include "platform/media/SoundPlayer.h"

// Both are defined here because the header only declares SoundPlayer, and unique_ptr needs the
// complete type to delete it.
ClockPlatformSystem::ClockPlatformSystem() = default;
ClockPlatformSystem::~ClockPlatformSystem() = default;

ClockLocalTime ClockPlatformSystem::GetLocalTime() {
    const plat::LocalTime t = plat::GetLocalTime();
    ClockLocalTime local;
    local.year = t.year;
    local.month = t.month;
    local.day = t.day;
    local.dayOfWeek = t.weekday;
    local.hour = t.hour;
    local.minute = t.minute;
    local.second = t.second;
    return local;
}

void ClockPlatformSystem::GetScreenSize(int32_t* width, int32_t* height) {
    *width = plat::GetSystemMetrics(plat::kSmCxScreen);
    *height = plat::GetSystemMetrics(plat::kSmCyScreen);
}

void ClockPlatformSystem::SetDesktopWallpaper(const char* path, bool) {
    // The service reads the tiling from the desktop values written before.
    plat::SetDesktopWallpaper(path, plat::kSpifUpdateIniFile | plat::kSpifSendChange);
}

bool ClockPlatformSystem::StartSound(const char* path) {
    StopSound();
    m_player = plat::media::CreateSoundPlayer();
    if (m_player && m_player->Render(path) && m_player->Run()) return true;
    // A player that failed to start is dropped, so IsSoundComplete then answers true at once.
    m_player.reset();
    return false;
}

bool ClockPlatformSystem::IsSoundComplete() {
    if (!m_player) return true;
    const plat::media::SoundState state = m_player->Poll();
    // A player that is ready but not yet running still counts as unfinished.
    return state != plat::media::SoundState::kRunning && state != plat::media::SoundState::kReady;
}

void ClockPlatformSystem::StopSound() {
    if (!m_player) return;
    m_player->Stop();
    m_player.reset();
}
