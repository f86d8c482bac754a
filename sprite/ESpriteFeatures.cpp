/*
 * Keeps the feature word in one atomic, so concurrent set and clear calls lose no bits; the
 * relaxed order publishes no other data along with a change.
 */
#include "sprite/ESpriteFeatures.h"

#include <atomic>

namespace {
std::atomic<uint32_t> g_features{kSpriteFeaturesInitial};
}  // namespace

uint32_t GetSpriteFeatures() { return g_features.load(std::memory_order_relaxed); }

uint32_t SetSpriteFeatures(uint32_t features) {
    return g_features.exchange(features, std::memory_order_relaxed);
}

uint32_t EnableSpriteFeatures(uint32_t bits) {
    return g_features.fetch_or(bits, std::memory_order_relaxed);
}

uint32_t DisableSpriteFeatures(uint32_t bits) {
    return g_features.fetch_and(~bits, std::memory_order_relaxed);
}
