#include "platform/Memory.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>

namespace plat {
namespace {
std::atomic<uint64_t> g_commits{0};
std::atomic<uint64_t> g_releases{0};
std::atomic<int64_t> g_bytesInUse{0};
std::atomic<int> g_failNext{0};
}  // namespace

namespace {
void* Commit(size_t size, int extraFlags) {
    if (size == 0) return nullptr;
    int pending = g_failNext.load();
    while (pending > 0) {
        if (g_failNext.compare_exchange_weak(pending, pending - 1)) return nullptr;
    }
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | extraFlags,
                   -1, 0);
    if (p == MAP_FAILED) return nullptr;
    g_commits++;
    g_bytesInUse += static_cast<int64_t>(size);
    return p;
}
}  // namespace

void* CommitPages(size_t size) { return Commit(size, 0); }

void* CommitPagesMapped(size_t size) { return Commit(size, MAP_POPULATE); }

void* CommitLargePages(size_t size) {
    if (size == 0 || size % kLargePageSize != 0) return nullptr;
    int pending = g_failNext.load();
    while (pending > 0) {
        if (g_failNext.compare_exchange_weak(pending, pending - 1)) return nullptr;
    }
    // A mapping one large page longer holds an aligned range; the ends
    // around it go back at once.
    const size_t mapped = size + kLargePageSize;
    void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(p);
    const uintptr_t aligned = (start + kLargePageSize - 1) & ~uintptr_t{kLargePageSize - 1};
    if (aligned > start) munmap(p, aligned - start);
    const uintptr_t end = aligned + size;
    if (start + mapped > end) munmap(reinterpret_cast<void*>(end), start + mapped - end);
    void* base = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
    madvise(base, size, MADV_HUGEPAGE);  // a hint: small pages serve as well
#endif
    g_commits++;
    g_bytesInUse += static_cast<int64_t>(size);
    return base;
}

void ReleasePages(void* base, size_t size) {
    if (!base) return;
    munmap(base, size);
    g_releases++;
    g_bytesInUse -= static_cast<int64_t>(size);
}

void OfferPages(void* base, size_t size) {
    if (!base || size == 0) return;
#ifdef MADV_FREE
    if (madvise(base, size, MADV_FREE) == 0) return;
#endif
    // A system without lazy freeing drops the pages at once; they come back
    // as zeros at the next touch.
    madvise(base, size, MADV_DONTNEED);
}

PageCounters GetPageCounters() {
    return PageCounters{g_commits.load(), g_releases.load(), g_bytesInUse.load()};
}

void FailNextPageCommits(int count) { g_failNext = count; }

}  // namespace plat
