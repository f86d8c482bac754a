#include "platform/CriticalSection.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace plat {

constinit thread_local char tLockOwnerMark = 0;

namespace {

long Futex(std::atomic<uint32_t>* word, int op, uint32_t value) {
    return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op | FUTEX_PRIVATE_FLAG, value,
                   nullptr, nullptr, 0);
}

}  // namespace

// The lock was held: mark it contended, so that its leaving wakes a
// sleeper, and sleep while it stays so. Whoever takes it from here marks it
// contended too, as other threads may still sleep on it.
void CriticalSection::WaitAndEnter() {
    while (state_.exchange(kContended, std::memory_order_acquire) != kFree)
        Futex(&state_, FUTEX_WAIT, kContended);
}

void CriticalSection::WakeOne() {
    Futex(&state_, FUTEX_WAKE, 1);
}

}  // namespace plat
