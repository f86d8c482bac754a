// The clock's icon, built into the program: the sample character's face at
// 128 x 128, for the tray, the window and the version page (resource 128).
#pragma once

#include <cstdint>

#include "platform/WindowBackend.h"

namespace pel_assets {

constexpr uint32_t kClockIconId = 128;

// 32-bit premultiplied pixels (B, G, R, A), rows top-down; valid for the
// life of the program.
const plat::IconImage& ClockIcon();

}  // namespace pel_assets
