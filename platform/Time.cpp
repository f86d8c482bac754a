#include "platform/Time.h"

#include <time.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace plat {
namespace {

std::mutex g_clockMutex;
std::condition_variable g_clockChanged;
std::atomic<bool> g_virtual{false};
std::atomic<uint32_t> g_virtualNow{0};
uint64_t g_generation = 0;  // bumped on every notify, under g_clockMutex

uint32_t RealTick() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                 static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

// Signed distance from now to a deadline, correct across the 2^32 wrap.
int32_t Remaining(uint32_t deadline, uint32_t now) {
    return static_cast<int32_t>(deadline - now);
}

}  // namespace

uint32_t TickCount() { return g_virtual ? g_virtualNow.load() : RealTick(); }

void SleepMs(uint32_t ms) {
    if (ms == 0 && !g_virtual) {
        sched_yield();
        return;
    }
    WaitUntilTick(TickCount() + ms, nullptr, nullptr);
}

uint32_t TimeBeginPeriod(uint32_t) { return 0; }

void UseVirtualClock(bool on, uint32_t startMs) {
    {
        std::lock_guard<std::mutex> lock(g_clockMutex);
        g_virtualNow = startMs;
        g_virtual = on;
        g_generation++;
    }
    g_clockChanged.notify_all();
}

bool IsVirtualClock() { return g_virtual; }

void AdvanceVirtualClock(uint32_t ms) {
    {
        std::lock_guard<std::mutex> lock(g_clockMutex);
        g_virtualNow += ms;
        g_generation++;
    }
    g_clockChanged.notify_all();
}

void NotifyClockWaiters() {
    {
        std::lock_guard<std::mutex> lock(g_clockMutex);
        g_generation++;
    }
    g_clockChanged.notify_all();
}

bool WaitUntilTick(uint32_t deadlineMs, ClockWakeTest wake, void* context) {
    std::unique_lock<std::mutex> lock(g_clockMutex);
    for (;;) {
        if (wake && wake(context)) return true;
        int32_t left = Remaining(deadlineMs, TickCount());
        if (left <= 0) return false;
        uint64_t seen = g_generation;
        if (g_virtual) {
            g_clockChanged.wait(lock, [&] { return g_generation != seen; });
        } else {
            g_clockChanged.wait_for(lock, std::chrono::milliseconds(left),
                                    [&] { return g_generation != seen; });
        }
    }
}

}  // namespace plat
