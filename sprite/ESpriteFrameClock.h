// The time step of a window-bound sprite tree's frame timer: every timer
// message takes the milliseconds passed since the previous one (unsigned,
// so the wrap of the millisecond counter is harmless). Steps of 10 ms or
// less are dropped, not carried over; long gaps advance at most 10 s.
#pragma once

#include <cstdint>

class ESpriteFrameClock {
public:
    static constexpr uint32_t kTimerId = 1;
    static constexpr uint32_t kTimerPeriodMs = 16;
    static constexpr uint32_t kMinimumStepMs = 10;
    static constexpr uint32_t kMaximumStepMs = 10000;

    // When the window is attached: the reference time.
    void Reset(uint32_t nowMs) { m_previous = nowMs; }
    // At a timer message: the step to advance the tree by, 0 for none. The
    // reference moves either way.
    uint32_t Step(uint32_t nowMs) {
        const uint32_t dt = nowMs - m_previous;
        m_previous = nowMs;
        if (dt <= kMinimumStepMs) return 0;
        return dt < kMaximumStepMs ? dt : kMaximumStepMs;
    }
    uint32_t GetPrevious() const { return m_previous; }

private:
    uint32_t m_previous = 0;
};
