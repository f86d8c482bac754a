// Compact copies of a heap's free lists, for the search while the lists are
// short enough to be walked.
//
// Walking a free list reads one block header after the other, spread over
// the region; the copy keeps each list's blocks (region offset and payload)
// side by side in one array, so the same walk reads consecutive words. A
// list runs from its anchor (kept out of the copy) through the other free
// blocks; blocks join right after the anchor, so the array holds the list
// back to front and a join is an append. A block that leaves becomes a gap
// (offset and payload 0), which a walk passes like a block of payload 0;
// gaps are squeezed out once they are many.
//
// The copies belong to one heap and run under its lock. When one cannot get
// memory, all of them are dropped for good (Enabled() turns false) and the
// heap walks its lists as before.
#pragma once

#include <cstddef>
#include <cstdint>

class AxoFreeMirrors {
public:
    AxoFreeMirrors() = default;
    ~AxoFreeMirrors() { Disable(); }
    AxoFreeMirrors(const AxoFreeMirrors&) = delete;
    AxoFreeMirrors& operator=(const AxoFreeMirrors&) = delete;

    bool Enabled() const { return enabled_; }
    // Drops every copy; the copies stay off.
    void Disable();

    // Copies are numbered from 1; 0 stands for an empty copy not made yet,
    // which the first Insert makes (and stores in `*list`).
    void Insert(uint32_t* list, uint32_t offset, uint32_t payload);
    void Remove(uint32_t list, uint32_t offset);
    void Resize(uint32_t list, uint32_t offset, uint32_t payload);
    void Move(uint32_t list, uint32_t from, uint32_t to, uint32_t payload);
    // A copy whose region goes away.
    void Drop(uint32_t list);

    // The walk of a free list after its anchor for a request of `request`
    // bytes: the first block whose payload is at least request + 8, while
    // `*budget` (lowered by each payload passed) stays at the request or
    // above. Returns the block's offset or 0; `*largest` takes the largest
    // payload passed, `*walked` counts the blocks looked at, the fit
    // included.
    uint32_t Walk(uint32_t list, uint32_t request, int64_t* budget, int64_t* largest,
                  uint64_t* walked);

    // For the consistency check: the copied blocks in list order, through
    // `visit` (false stops).
    void Visit(uint32_t list, bool (*visit)(void* context, uint32_t offset, uint32_t payload),
               void* context) const;

private:
    struct Entry {
        uint32_t offset;
        uint32_t payload;
    };
    // Every kGroup consecutive entries (from the start of the array) have a
    // summary, so that a walk passes a group without a fit in one step.
    static constexpr uint32_t kGroup = 16;
    struct Summary {
        uint32_t sum;      // payloads of the group
        uint32_t largest;  // largest payload of the group
        uint32_t blocks;   // entries of the group that are not gaps
        uint32_t spare;
    };
    struct List {
        Entry* entries;  // back to front: the last entry follows the anchor
        Summary* groups;  // capacity / kGroup of them
        uint32_t count;
        uint32_t capacity;
        uint32_t gaps;
        uint32_t nextFree;  // chain of unused list numbers
    };

    // The position of `offset` in list `n`, or UINT32_MAX.
    uint32_t Find(uint32_t n, uint32_t offset);
    void Squeeze(List& l);
    // Recomputes the summary of the group holding entry `at`.
    static void Summarize(List& l, uint32_t at);
    void Fail();

    bool enabled_ = true;
    List* lists_ = nullptr;  // lists_[0] is unused
    uint32_t listCount_ = 1;
    uint32_t listCapacity_ = 0;
    uint32_t freeLists_ = 0;
    // Where the last walk stopped, for the change that follows it.
    uint32_t hintList_ = 0;
    uint32_t hintAt_ = 0;
};
