// Time: the millisecond tick, sleeps, and the replaceable clock.
//
// By default time is the system's monotonic clock. Tests switch to a virtual
// clock that only moves when they advance it: sleeps and timed waits then
// return when virtual time has passed, so no test waits on the wall clock.
#pragma once

#include <cstdint>

namespace plat {

// Milliseconds since an arbitrary start, wrapping at 2^32.
uint32_t TickCount();

// Sleeps for `ms` milliseconds of the current clock (0 yields).
void SleepMs(uint32_t ms);

// Asks for a timer resolution; Linux timers are fine-grained, so it only
// answers success.
uint32_t TimeBeginPeriod(uint32_t ms);

// The virtual clock. While it is on, TickCount returns virtual time and
// SleepMs blocks until AdvanceVirtualClock has moved past the deadline.
void UseVirtualClock(bool on, uint32_t startMs = 0);
bool IsVirtualClock();
void AdvanceVirtualClock(uint32_t ms);

// Blocks the caller until the current clock reaches `deadlineMs` (a TickCount
// value) or `wake` returns true when polled after a clock change or a call to
// NotifyClockWaiters. Returns true when `wake` answered true.
// This is the one place where waits meet the clock; the waits of the
// synchronisation objects build on it.
using ClockWakeTest = bool (*)(void* context);
bool WaitUntilTick(uint32_t deadlineMs, ClockWakeTest wake, void* context);

// Wakes every WaitUntilTick so that it polls its wake test again.
void NotifyClockWaiters();

}  // namespace plat
