// A recursive lock: the owning thread may enter it again.
//
// Entering a free lock and leaving it are a few instructions in line: one
// atomic exchange each way, no call. Only a thread that finds the lock held
// by another goes to the kernel, to sleep until it is woken.
#pragma once

#include <atomic>
#include <cstdint>

namespace plat {

// One byte per thread, whose address numbers the thread for the locks.
// Defined once, out of line, so that every library sees the same one;
// constinit tells every user that it has no initialiser to run, so that
// taking its address is a plain thread-local access with no check.
extern constinit thread_local char tLockOwnerMark;

class CriticalSection {
public:
    CriticalSection() = default;
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Enter() {
        const uintptr_t self = Self();
        if (owner_.load(std::memory_order_relaxed) == self) {
            depth_++;
            return;
        }
        uint32_t free = kFree;
        if (!state_.compare_exchange_strong(free, kHeld, std::memory_order_acquire,
                                            std::memory_order_relaxed))
            WaitAndEnter();
        Own(self);
    }

    bool TryEnter() {
        const uintptr_t self = Self();
        if (owner_.load(std::memory_order_relaxed) == self) {
            depth_++;
            return true;
        }
        uint32_t free = kFree;
        if (!state_.compare_exchange_strong(free, kHeld, std::memory_order_acquire,
                                            std::memory_order_relaxed))
            return false;
        Own(self);
        return true;
    }

    // A thread that does not hold the lock leaves it unchanged.
    void Leave() {
        if (owner_.load(std::memory_order_relaxed) != Self()) return;
        if (--depth_ > 0) return;
        owner_.store(0, std::memory_order_relaxed);
        if (state_.exchange(kFree, std::memory_order_release) == kContended) WakeOne();
    }

private:
    // kContended: held, and a thread may be asleep waiting for it.
    static constexpr uint32_t kFree = 0, kHeld = 1, kContended = 2;

    // A number of the calling thread's own, never 0.
    static uintptr_t Self() { return reinterpret_cast<uintptr_t>(&tLockOwnerMark); }
    void Own(uintptr_t self) {
        owner_.store(self, std::memory_order_relaxed);
        depth_ = 1;
    }
    void WaitAndEnter();
    void WakeOne();

    std::atomic<uint32_t> state_{kFree};
    // Only the owner finds its own number here, whatever else it reads.
    std::atomic<uintptr_t> owner_{0};
    // Entries of the owner not yet left; touched only by the owner.
    uint32_t depth_ = 0;
};

// Enters a critical section for the lifetime of the guard.
class CriticalSectionGuard {
public:
    explicit CriticalSectionGuard(CriticalSection& cs) : cs_(cs) { cs_.Enter(); }
    ~CriticalSectionGuard() { cs_.Leave(); }
    CriticalSectionGuard(const CriticalSectionGuard&) = delete;
    CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;

private:
    CriticalSection& cs_;
};

}  // namespace plat
