// Committed memory pages from the system. Pages are read-write and never
// executable.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

// Commits `size` bytes (rounded up to whole pages), zero-filled. Null when the
// system refuses.
void* CommitPages(size_t size);

// Releases pages obtained from CommitPages; `size` is the size asked for.
void ReleasePages(void* base, size_t size);

// Counters of page commits and releases, for tests of the allocators.
struct PageCounters {
    uint64_t commits;
    uint64_t releases;
    int64_t bytesInUse;
};
PageCounters GetPageCounters();

// Test hook: the next `count` commits fail as if the system were out of memory.
void FailNextPageCommits(int count);

}  // namespace plat
