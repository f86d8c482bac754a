/*
 * Checks the page functions against the counters that GetPageCounters reports. A commit adds one
 * to commits and its size to bytesInUse; a release adds one to releases and takes the same size
 * off again. The tests compare differences against a snapshot, so pages that were in use earlier
 * do not disturb them. FailNextPageCommits makes a commit answer null without the system being
 * short of memory.
 */
#include "platform/Memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

TEST(MemoryTest, PagesMappedAtOnceAreZeroedWritableCountedAndFollowTheFailureHook) {
    const size_t size = 16 * 4096;
    const plat::PageCounters before = plat::GetPageCounters();
    auto* p = static_cast<uint8_t*>(plat::CommitPagesMapped(size));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(plat::GetPageCounters().commits, before.commits + 1);
    EXPECT_EQ(plat::GetPageCounters().bytesInUse, before.bytesInUse + static_cast<int64_t>(size));
    // A step of 4095, one less than 4096, moves the sample back a byte per page: 0, 4095, 8190 and
    // so on up to 65520, so each of the 16 pages is read at least once.
    for (size_t at = 0; at < size; at += 4095) EXPECT_EQ(p[at], 0) << at;
    memset(p, 0x5A, size);
    EXPECT_EQ(p[size - 1], 0x5A);
    plat::ReleasePages(p, size);
    EXPECT_EQ(plat::GetPageCounters().releases, before.releases + 1);
    EXPECT_EQ(plat::GetPageCounters().bytesInUse, before.bytesInUse);
    // The one armed failure is spent on the first commit below. The size of 0 is then refused for
    // its own sake.
    plat::FailNextPageCommits(1);
    EXPECT_EQ(plat::CommitPagesMapped(size), nullptr);
    EXPECT_EQ(plat::CommitPagesMapped(0), nullptr);
}

TEST(MemoryTest, LargePagesAreAlignedZeroedWritableAndCounted) {
    for (const size_t size : {plat::kLargePageSize, 3 * plat::kLargePageSize}) {
        const plat::PageCounters before = plat::GetPageCounters();
        auto* p = static_cast<uint8_t*>(plat::CommitLargePages(size));
        ASSERT_NE(p, nullptr) << size;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % plat::kLargePageSize, 0u) << size;
        const plat::PageCounters held = plat::GetPageCounters();
        EXPECT_EQ(held.commits, before.commits + 1) << size;
        EXPECT_EQ(held.bytesInUse, before.bytesInUse + static_cast<int64_t>(size)) << size;
        // Zero at both ends and across each large page's border, and every
        // byte of the range can be written.
        for (size_t at : {size_t{0}, plat::kLargePageSize - 1, plat::kLargePageSize, size - 1}) {
            // With a single large page the offset kLargePageSize is one past the end and must be
            // skipped; with three pages all four offsets are inside.
            if (at < size) {
                EXPECT_EQ(p[at], 0) << size << " " << at;
            }
        }
        memset(p, 0xA5, size);
        EXPECT_EQ(p[size - 1], 0xA5) << size;
        plat::ReleasePages(p, size);
        const plat::PageCounters after = plat::GetPageCounters();
        EXPECT_EQ(after.releases, held.releases + 1) << size;
        EXPECT_EQ(after.bytesInUse, before.bytesInUse) << size;
    }
}

TEST(MemoryTest, LargePagesRefuseOtherSizesAndFollowTheFailureHook) {
    // Both sizes are tried before the hook is armed, so null can only come from the size: zero, or
    // not a whole multiple of kLargePageSize.
    EXPECT_EQ(plat::CommitLargePages(0), nullptr);
    EXPECT_EQ(plat::CommitLargePages(plat::kLargePageSize + 4096), nullptr);
    plat::FailNextPageCommits(1);
    EXPECT_EQ(plat::CommitLargePages(plat::kLargePageSize), nullptr);
    // The same size succeeds now, which shows that the hook failed one commit and no more.
    void* p = plat::CommitLargePages(plat::kLargePageSize);
    EXPECT_NE(p, nullptr);
    plat::ReleasePages(p, plat::kLargePageSize);
}

// Offered pages stay committed and usable: each byte reads as what it held
// or, once the system took the page back, as zero, and what is written after
// the offer stays.
TEST(MemoryTest, OfferedPagesStayUsable) {
    const size_t size = 2 * plat::kLargePageSize;
    auto* p = static_cast<uint8_t*>(plat::CommitLargePages(size));
    ASSERT_NE(p, nullptr);
    memset(p, 0x3C, size);
    // Taken after the commit, so an offer that counted as a release would show as fewer bytes in
    // use.
    const plat::PageCounters before = plat::GetPageCounters();
    plat::OfferPages(p, size);
    EXPECT_EQ(plat::GetPageCounters().bytesInUse, before.bytesInUse);
    for (size_t at = 0; at < size; at += 4096) {
        ASSERT_TRUE(p[at] == 0x3C || p[at] == 0) << at;
    }
    // A third value, neither 0x3C nor 0, so that a byte lost after the offer cannot pass as a kept
    // one.
    memset(p, 0xC3, size);
    for (size_t at = 0; at < size; at += 4093) ASSERT_EQ(p[at], 0xC3) << at;
    plat::OfferPages(nullptr, size);  // nothing to offer
    plat::ReleasePages(p, size);
}

}  // namespace
