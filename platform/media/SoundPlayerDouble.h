// A sound player for tests: it plays nothing, and the test decides how each
// sound goes. Every player made while the double is installed writes into
// one shared log.
#pragma once

#include <string>
#include <vector>

#include "platform/media/SoundPlayer.h"

namespace plat::media {

struct SoundPlayerLog {
    // What the next calls answer.
    bool renderSucceeds = true;
    bool runSucceeds = true;
    // Calls in order: "render NAME", "run", "stop", "release" (a player
    // destroyed while it held a graph); a refused render is "refused NAME".
    std::vector<std::string> calls;
    // Players that hold a graph now, and those of them that run.
    int live = 0;
    int running = 0;
    // Set by the test: every running player answers kComplete, or kFailed
    // with this error, at its next poll.
    bool completeRunning = false;
    std::string failRunning;
};

// Installs the double with `log` (null removes it and restores the media
// graph player). The log must outlive the players.
void UseSoundPlayerDouble(SoundPlayerLog* log);

}  // namespace plat::media
