// Committed memory pages from the system. Pages are read-write and never
// executable.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

// Commits `size` bytes (rounded up to whole pages), zero-filled. Null when the
// system refuses.
void* CommitPages(size_t size);

// The same, with every page mapped at once instead of one fault per page on
// first touch: for memory that is about to be written all through.
void* CommitPagesMapped(size_t size);

// The size of the large pages that CommitLargePages aligns to.
constexpr size_t kLargePageSize = size_t{2} << 20;

// Commits `size` bytes (a multiple of kLargePageSize), zero-filled, aligned
// to kLargePageSize and marked for the system's large pages where it has
// them, so that filling them takes one fault per large page instead of one
// per small page. Null when the system refuses. Released by ReleasePages.
void* CommitLargePages(size_t size);

// Releases pages obtained from CommitPages or CommitLargePages; `size` is
// the size asked for.
void ReleasePages(void* base, size_t size);

// Tells the system that what committed pages hold is no longer needed: it
// may take the pages back when memory runs short, and each one then reads as
// zeros; until then they keep what they held. The pages stay committed and
// usable, and writing one keeps it. For memory kept for reuse, which is then
// neither zero-filled nor freed again at the next use.
void OfferPages(void* base, size_t size);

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
