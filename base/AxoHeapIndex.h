// The index over a heap's free lists: it answers "the first block of this
// free list whose payload is at least n, and the payloads before it" in
// logarithmic time instead of walking the list.
//
// Each region's free list runs from its anchor (its first block, kept out of
// the index) through the other free blocks. Blocks join a list right after
// the anchor and leave it from anywhere, so list order is the reverse order
// of joining: every block gets a key that falls with each join, and a treap
// per region ordered by key, with the largest payload and the payload sum of
// every subtree, stands for the list. A hash table finds a block's node from
// the block's address. Nothing here reads or writes region memory except
// the root, which the caller keeps.
//
// The index belongs to one heap and runs under that heap's lock. It may be
// switched off and on again (empty); when it cannot get memory it switches
// itself off for good (Enabled() turns false) and the heap walks its lists
// as before.
#pragma once

#include <cstddef>
#include <cstdint>

class AxoFreeIndex {
public:
    AxoFreeIndex() = default;
    ~AxoFreeIndex() { Disable(); }
    AxoFreeIndex(const AxoFreeIndex&) = delete;
    AxoFreeIndex& operator=(const AxoFreeIndex&) = delete;

    bool Enabled() const { return enabled_; }
    // Drops every node; the index stays off.
    void Disable();
    // Turns an index that is off on again, empty; false after it ran out of
    // memory once.
    bool Enable();

    // A block that joins the list whose treap is `*root`, at its front.
    void Insert(uint32_t* root, const void* block, uint32_t payload);
    // A block that leaves its list.
    void Remove(uint32_t* root, const void* block);
    // A listed block whose payload changed.
    void Resize(uint32_t* root, const void* block, uint32_t payload);
    // A listed block whose header moved to `to` (its payload given anew).
    void Move(uint32_t* root, const void* from, const void* to, uint32_t payload);

    // The first listed block (in list order) with a payload of at least
    // `need`, or null; `before` receives the sum of the payloads listed
    // before it (of all of them when there is none).
    void* FirstFit(uint32_t root, uint32_t need, uint64_t* before) const;
    // The same, among the blocks listed after `after` (a listed block).
    void* FirstFitAfter(uint32_t root, uint32_t need, const void* after) const;
    // Two neighbours of a list trade places: each takes the other's position.
    void Exchange(uint32_t* root, const void* a, uint32_t payloadA, const void* b,
                  uint32_t payloadB);
    // A walk along the list that goes on while the payloads passed add up to
    // at most `limit`: the sum and the largest payload of the blocks it
    // passes, the one that crossed the limit included.
    void Walk(uint32_t root, uint64_t limit, uint64_t* sum, uint32_t* largest) const;

    // For the consistency check: the listed blocks in list order, through
    // `visit` (false stops); false when an aggregate, the order of keys or
    // the address table disagree with the nodes.
    bool Visit(uint32_t root, bool (*visit)(void* context, const void* block, uint32_t payload),
               void* context) const;
    // The number of blocks listed in all lists.
    uint32_t Count() const { return live_; }

private:
    struct Node {
        uint64_t key;     // smaller keys come first in the list
        uintptr_t block;  // address of the block header
        uint64_t sum;     // payloads of the subtree
        uint32_t left, right;
        uint32_t priority;
        uint32_t payload;
        uint32_t largest;  // largest payload of the subtree
        uint32_t spare;
    };

    uint32_t NewNode(uintptr_t block, uint32_t payload);
    void Pull(uint32_t n);
    uint32_t InsertFront(uint32_t t, uint32_t n);
    uint32_t Merge(uint32_t a, uint32_t b);
    uint32_t Erase(uint32_t t, uint64_t key);
    uint32_t Refresh(uint32_t t, uint64_t key, uint32_t payload);
    uint32_t RefreshDeep(uint32_t t, uint64_t key, uint32_t payload);
    uint32_t FirstAbove(uint32_t t, uint64_t key, uint32_t need) const;
    bool Check(uint32_t t, uint64_t low, uint64_t high,
               bool (*visit)(void*, const void*, uint32_t), void* context, bool* stopped) const;

    // Address table: node numbers, 0 for an empty slot.
    uint32_t* Slot(uintptr_t block);
    uint32_t Find(uintptr_t block) const;
    bool Put(uint32_t n);
    void Unput(uintptr_t block);
    bool GrowTable();

    bool enabled_ = true;
    bool failed_ = false;
    Node* nodes_ = nullptr;  // node 0 is the empty tree: all zeros
    uint32_t capacity_ = 0;
    uint32_t freeNode_ = 0;  // chain of unused nodes through `left`
    uint32_t used_ = 1;      // nodes handed out so far, node 0 included
    uint32_t live_ = 0;
    uint32_t* table_ = nullptr;
    uint32_t tableBits_ = 0;
    uint64_t nextKey_ = UINT64_MAX;
    uint32_t seed_ = 2463534242u;
};
