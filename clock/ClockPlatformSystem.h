// The clock's system services on the platform layer: local time, the
// primary screen, the desktop picture service and one media-graph sound
// player, made at the first sound.
#pragma once

#include <memory>

#include "clock/ClockSystem.h"

namespace plat::media {
class SoundPlayer;
}

class ClockPlatformSystem : public ClockSystem {
public:
    ClockPlatformSystem();
    ~ClockPlatformSystem() override;

    ClockLocalTime GetLocalTime() override;
    void GetScreenSize(int32_t* width, int32_t* height) override;
    void SetDesktopWallpaper(const char* path, bool tile) override;
    bool StartSound(const char* path) override;
    bool IsSoundComplete() override;
    void StopSound() override;

private:
    std::unique_ptr<plat::media::SoundPlayer> m_player;
};
