#include "platform/Time.h"

#include <errno.h>
#include <sched.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace plat {
namespace {

// Never destroyed: threads may still wait while the process exits.
struct ClockState {
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<bool> isVirtual{false};
    std::atomic<uint32_t> virtualNow{0};
    uint64_t generation = 0;  // bumped on every notify, under mutex
    uint32_t blocked = 0;     // waits blocked now, under mutex
    uint32_t idle = 0;        // of those, the ones that polled since the last bump
    std::condition_variable blockedChanged;
};

ClockState& Clock() {
    static ClockState* state = new ClockState;
    return *state;
}

uint32_t RealTick() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                 static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

void Bump() {
    ClockState& c = Clock();
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        c.generation++;
        c.idle = 0;
    }
    c.changed.notify_all();
}

}  // namespace

uint32_t TickCount() {
    ClockState& c = Clock();
    return c.isVirtual ? c.virtualNow.load() : RealTick();
}

void SleepMs(uint32_t ms) {
    ClockState& c = Clock();
    if (c.isVirtual) {
        WaitForClock(ms, nullptr, nullptr);
        return;
    }
    if (ms == 0) {
        sched_yield();
        return;
    }
    // Nothing ends a sleep on the real clock early, so it is one sleep of
    // the system's rather than a timed wait on the clock's condition: a
    // message loop that polls every few milliseconds pays for each turn.
    // It counts as a blocked clock wait all the same.
    uint64_t seen = 0;
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        seen = c.generation;
        c.blocked++;
        c.idle++;
    }
    c.blockedChanged.notify_all();
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    std::lock_guard<std::mutex> lock(c.mutex);
    c.blocked--;
    if (c.generation == seen) c.idle--;
}

uint32_t TimeBeginPeriod(uint32_t) {
    return 0;
}

void UseVirtualClock(bool on, uint32_t startMs) {
    ClockState& c = Clock();
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        c.virtualNow = startMs;
        c.isVirtual = on;
        c.generation++;
        c.idle = 0;
    }
    c.changed.notify_all();
}

bool IsVirtualClock() {
    return Clock().isVirtual;
}

void AdvanceVirtualClock(uint32_t ms) {
    ClockState& c = Clock();
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        c.virtualNow += ms;
        c.generation++;
        c.idle = 0;
    }
    c.changed.notify_all();
}

void NotifyClockWaiters() {
    Bump();
}

bool WaitForClock(uint32_t timeoutMs, ClockWaitTest test, void* context) {
    ClockState& c = Clock();
    std::unique_lock<std::mutex> lock(c.mutex);
    const uint32_t start = TickCount();
    for (;;) {
        ClockWaitHint hint;
        if (test && test(context, &hint)) return true;
        const uint32_t now = TickCount();
        int64_t left = -1;  // -1: no end
        if (timeoutMs != kInfinite) {
            const uint32_t passed = now - start;
            if (passed >= timeoutMs) return false;
            left = timeoutMs - passed;
        }
        if (hint.set) {
            int32_t untilHint = TicksUntil(hint.tick, now);
            if (untilHint <= 0) untilHint = 1;  // due but not answered: poll again soon
            if (left < 0 || untilHint < left) left = untilHint;
        }
        const uint64_t seen = c.generation;
        c.blocked++;
        c.idle++;
        c.blockedChanged.notify_all();
        if (c.isVirtual || left < 0) {
            c.changed.wait(lock, [&] { return c.generation != seen; });
        } else {
            c.changed.wait_for(lock, std::chrono::milliseconds(left),
                               [&] { return c.generation != seen; });
        }
        c.blocked--;
        // A wait that ends by its time-out, with nothing changed, was counted
        // idle; one woken by a change was already uncounted by it.
        if (c.generation == seen) c.idle--;
    }
}

void WaitForBlockedClockWaiters(uint32_t count) {
    ClockState& c = Clock();
    std::unique_lock<std::mutex> lock(c.mutex);
    c.blockedChanged.wait(lock, [&] { return c.blocked >= count; });
}

void WaitForClockIdle(uint32_t count) {
    ClockState& c = Clock();
    std::unique_lock<std::mutex> lock(c.mutex);
    c.blockedChanged.wait(lock, [&] { return c.idle >= count; });
}

bool WaitUntilTick(uint32_t deadlineMs, ClockWakeTest wake, void* context) {
    const int32_t left = TicksUntil(deadlineMs, TickCount());
    const uint32_t timeout = left > 0 ? static_cast<uint32_t>(left) : 0;
    return WaitForClockWith(timeout, [&](ClockWaitHint*) { return wake && wake(context); });
}

}  // namespace plat
