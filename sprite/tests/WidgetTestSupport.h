// Helpers of the widget tests.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/Time.h"
#include "sprite/ESpriteInterface.h"

namespace widget_test {

// Advances the virtual clock in steps up to `until` ms, giving the root a
// timer tick after each, and answers the times at which `seen` (a count of
// what reached the root) grew.
template <class F>
std::vector<uint32_t> NotifyingTicks(ESpriteInterface& root, uint32_t until, uint32_t step,
                                     F&& seen) {
    std::vector<uint32_t> at;
    for (uint32_t t = step; t <= until; t += step) {
        plat::AdvanceVirtualClock(step);
        const auto before = seen();
        root.OnTimer(1);
        if (seen() != before) at.push_back(t);
    }
    return at;
}

}  // namespace widget_test
