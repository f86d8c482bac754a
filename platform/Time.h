// Time: the millisecond tick, sleeps, and the replaceable clock.
//
// By default time is the system's monotonic clock. Tests switch to a virtual
// clock that only moves when they advance it: sleeps, timed waits and window
// timers then come due when virtual time has passed, so no test waits on the
// wall clock.
#pragma once

#include <cstdint>
#include <type_traits>

namespace plat {

// A time-out that never ends.
constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// Milliseconds since an arbitrary start, wrapping at 2^32.
uint32_t TickCount();

// Sleeps for `ms` milliseconds of the current clock (0 yields).
void SleepMs(uint32_t ms);

// Asks for a timer resolution; Linux timers are fine-grained, so it only
// answers success.
uint32_t TimeBeginPeriod(uint32_t ms);

// The virtual clock. While it is on, TickCount returns virtual time and
// every clock wait blocks until AdvanceVirtualClock has moved past its end.
void UseVirtualClock(bool on, uint32_t startMs = 0);
bool IsVirtualClock();
void AdvanceVirtualClock(uint32_t ms);

// Signed distance from `now` to `deadline`, correct across the 2^32 wrap.
inline int32_t TicksUntil(uint32_t deadline, uint32_t now) {
    return static_cast<int32_t>(deadline - now);
}

// Every blocking wait of the layer meets the clock here. A wait polls its
// test under the clock's lock, again after every clock change and every
// NotifyClockWaiters. State that a test reads must therefore be changed
// before NotifyClockWaiters is called, and a test must not block or call
// back into code that waits.
//
// A test that knows a moment at which its answer changes by itself (a
// window timer coming due) names it through the hint, so that the real
// clock wakes it then.
struct ClockWaitHint {
    bool set = false;
    uint32_t tick = 0;
    void PollAt(uint32_t t) {
        if (!set || TicksUntil(t, tick) < 0) {
            tick = t;
            set = true;
        }
    }
};
using ClockWaitTest = bool (*)(void* context, ClockWaitHint* hint);

// Blocks until `test` answers true (then true) or `timeoutMs` of the current
// clock have passed (then false; kInfinite never ends). A null test only
// waits out the time.
bool WaitForClock(uint32_t timeoutMs, ClockWaitTest test, void* context);

// The same with any callable `bool(ClockWaitHint*)`.
template <class F>
bool WaitForClockWith(uint32_t timeoutMs, F&& test) {
    using Fn = std::remove_reference_t<F>;
    return WaitForClock(
        timeoutMs, [](void* c, ClockWaitHint* h) { return (*static_cast<Fn*>(c))(h); },
        const_cast<void*>(static_cast<const void*>(&test)));
}

// Blocks until the current clock reaches `deadlineMs` (a TickCount value) or
// `wake` answers true. Returns true when `wake` answered true.
using ClockWakeTest = bool (*)(void* context);
bool WaitUntilTick(uint32_t deadlineMs, ClockWakeTest wake, void* context);

// Wakes every clock wait so that it polls its test again.
void NotifyClockWaiters();

// For tests that drive the virtual clock: blocks until at least `count`
// clock waits (sleeps, timed waits, message waits) are blocked, so that
// their start times are taken before the clock is advanced.
void WaitForBlockedClockWaiters(uint32_t count);

// For tests that drive the virtual clock with several threads: blocks until
// at least `count` clock waits are blocked having polled their tests since
// the last clock change or notification, i.e. until the threads behind them
// have done everything that the current time asks of them.
void WaitForClockIdle(uint32_t count);

}  // namespace plat
