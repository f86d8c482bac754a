#include "platform/Memory.h"

#include <sys/mman.h>

#include <atomic>

namespace plat {
namespace {
std::atomic<uint64_t> g_commits{0};
std::atomic<uint64_t> g_releases{0};
std::atomic<int64_t> g_bytesInUse{0};
std::atomic<int> g_failNext{0};
}  // namespace

void* CommitPages(size_t size) {
    if (size == 0) return nullptr;
    int pending = g_failNext.load();
    while (pending > 0) {
        if (g_failNext.compare_exchange_weak(pending, pending - 1)) return nullptr;
    }
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    g_commits++;
    g_bytesInUse += static_cast<int64_t>(size);
    return p;
}

void ReleasePages(void* base, size_t size) {
    if (!base) return;
    munmap(base, size);
    g_releases++;
    g_bytesInUse -= static_cast<int64_t>(size);
}

PageCounters GetPageCounters() {
    return PageCounters{g_commits.load(), g_releases.load(), g_bytesInUse.load()};
}

void FailNextPageCommits(int count) { g_failNext = count; }

}  // namespace plat
