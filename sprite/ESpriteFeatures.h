// The process-wide sprite feature word.
//
// One word of switches shared by every sprite tree of the process; the
// script bindings set and clear its bits. Bit 0 lets animation sprites
// advance their frames. The word starts as 7.
#pragma once

#include <cstdint>

enum : uint32_t {
    kSpriteFeatureAnimation = 0x1,
    kSpriteFeaturesInitial = 0x7,
};

uint32_t GetSpriteFeatures();
// Each returns the word as it was before.
uint32_t SetSpriteFeatures(uint32_t features);
uint32_t EnableSpriteFeatures(uint32_t bits);
uint32_t DisableSpriteFeatures(uint32_t bits);
