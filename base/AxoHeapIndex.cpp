/*
 * Each free list is a treap whose nodes sit in one growing array and name each other by number, 0
 * meaning no node. A change to a listed block goes from its address through the hash table to its
 * node, then by the node's key down from the caller's root, so that the sums and maxima on that
 * path can be rebuilt. All roots share the node array, the table and the key counter. Changes do
 * nothing while the index is off, but FirstFit and Walk do not test for that: their root must be 0
 * or built since the index was last switched on.
 */
#include "base/AxoHeapIndex.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Node 0 takes one place, so 63 blocks fit before the array first doubles. The first table has 128
// slots and takes 64 entries at half load.
constexpr uint32_t kFirstCapacity = 64;
constexpr uint32_t kFirstTableBits = 7;

// Multiplicative hashing: the top bits of the product pick the slot. The bit count must not be 0,
// since a shift by 64 is undefined; callers make sure that a table exists first.
uint32_t HashOf(uintptr_t block, uint32_t bits) {
    return static_cast<uint32_t>((static_cast<uint64_t>(block >> 3) * 0x9E3779B97F4A7C15ull) >>
                                 (64 - bits));
}

}  // namespace

// The callers' roots are out of reach here and keep their old node numbers. Each must be set to 0
// before it is used with the index switched on again, or it would name unrelated nodes.
void AxoFreeIndex::Disable() {
    enabled_ = false;
    std::free(nodes_);
    std::free(table_);
    nodes_ = nullptr;
    table_ = nullptr;
    capacity_ = 0;
    tableBits_ = 0;
    freeNode_ = 0;
    used_ = 1;
    live_ = 0;
}

bool AxoFreeIndex::Enable() {
    if (failed_) return false;
    enabled_ = true;
    return true;
}

// ---- Nodes ----

uint32_t AxoFreeIndex::NewNode(uintptr_t block, uint32_t payload) {
    uint32_t n = freeNode_;
    if (n) {
        freeNode_ = nodes_[n].left;
    } else {
        // The null test is needed at the start, when used_ is 1 and capacity_ is 0. Growing may
        // move the array, so no Node reference may be held across a call to NewNode.
        if (used_ == capacity_ || !nodes_) {
            uint32_t capacity = capacity_ ? capacity_ * 2 : kFirstCapacity;
            // Doubling 2^31 wraps to 0, which ends up here as a failure instead of shrinking the
            // array.
            if (capacity <= capacity_) return 0;
            auto* grown = static_cast<Node*>(std::realloc(nodes_, capacity * sizeof(Node)));
            if (!grown) return 0;
            if (!nodes_) std::memset(grown, 0, sizeof(Node));  // the empty tree
            nodes_ = grown;
            capacity_ = capacity;
        }
        n = used_++;
    }
    // A xorshift step. It never yields 0 from a nonzero seed, and the random priorities keep the
    // expected depth of the treap logarithmic.
    seed_ ^= seed_ << 13;
    seed_ ^= seed_ >> 17;
    seed_ ^= seed_ << 5;
    Node& x = nodes_[n];
    x.key = nextKey_--;
    x.block = block;
    x.left = x.right = 0;
    x.priority = seed_;
    x.payload = x.largest = payload;
    x.sum = payload;
    x.spare = 0;
    return n;
}

// Both children must be up to date already, so callers work from the bottom up. A missing child
// reads node 0, whose zeros add nothing; node 0 itself must never be written.
void AxoFreeIndex::Pull(uint32_t n) {
    Node& x = nodes_[n];
    const Node& l = nodes_[x.left];
    const Node& r = nodes_[x.right];
    x.sum = l.sum + r.sum + x.payload;
    const uint32_t below = l.largest > r.largest ? l.largest : r.largest;
    x.largest = x.payload > below ? x.payload : below;
}

// A node whose key is below every key of `t` goes leftmost.
uint32_t AxoFreeIndex::InsertFront(uint32_t t, uint32_t n) {
    if (!t) return n;
    // The new key is the smallest, so the whole subtree belongs to its right and nothing has to be
    // split.
    if (nodes_[n].priority > nodes_[t].priority) {
        nodes_[n].right = t;
        Pull(n);
        return n;
    }
    nodes_[t].left = InsertFront(nodes_[t].left, n);
    Pull(t);
    return t;
}

// Every key of a must be below every key of b. The root with the higher priority stays on top, and
// the other tree is merged into its inner side, which keeps both key order and heap order.
uint32_t AxoFreeIndex::Merge(uint32_t a, uint32_t b) {
    if (!a) return b;
    if (!b) return a;
    if (nodes_[a].priority > nodes_[b].priority) {
        nodes_[a].right = Merge(nodes_[a].right, b);
        Pull(a);
        return a;
    }
    nodes_[b].left = Merge(a, nodes_[b].left);
    Pull(b);
    return b;
}

uint32_t AxoFreeIndex::Erase(uint32_t t, uint64_t key) {
    if (!t) return 0;
    Node& x = nodes_[t];
    if (x.key == key) {
        // The children must be joined before left is reused as the link of the free-node chain.
        uint32_t rest = Merge(x.left, x.right);
        x.left = freeNode_;
        freeNode_ = t;
        live_--;
        return rest;
    }
    if (key < x.key) {
        x.left = Erase(x.left, key);
    } else {
        x.right = Erase(x.right, key);
    }
    Pull(t);
    return t;
}

uint32_t AxoFreeIndex::Refresh(uint32_t t, uint64_t key, uint32_t payload) {
    // Down to the node along a path kept on the stack, then the aggregates
    // up again; a path deeper than the stack takes the recursive way.
    constexpr int kDepth = 64;
    uint32_t path[kDepth];
    int depth = 0;
    for (uint32_t n = t; n; depth++) {
        // No payload has been written yet at this point, so the recursive version can start over
        // from the top.
        if (depth == kDepth) return RefreshDeep(t, key, payload);
        path[depth] = n;
        Node& x = nodes_[n];
        if (x.key == key) {
            x.payload = payload;
            depth++;
            break;
        }
        n = key < x.key ? x.left : x.right;
    }
    while (depth > 0) Pull(path[--depth]);
    return t;
}

uint32_t AxoFreeIndex::RefreshDeep(uint32_t t, uint64_t key, uint32_t payload) {
    if (!t) return 0;
    Node& x = nodes_[t];
    if (x.key == key) {
        x.payload = payload;
    } else if (key < x.key) {
        RefreshDeep(x.left, key, payload);
    } else {
        RefreshDeep(x.right, key, payload);
    }
    Pull(t);
    return t;
}

// ---- The address table ----

// The table slot holding the block's node, or null when it is not listed.
uint32_t* AxoFreeIndex::Slot(uintptr_t block) {
    if (!table_) return nullptr;
    const uint32_t mask = (1u << tableBits_) - 1;
    for (uint32_t i = HashOf(block, tableBits_);; i = (i + 1) & mask) {
        const uint32_t n = table_[i];
        if (!n) return nullptr;
        if (nodes_[n].block == block) return &table_[i];
    }
}

uint32_t AxoFreeIndex::Find(uintptr_t block) const {
    if (!table_) return 0;
    const uint32_t mask = (1u << tableBits_) - 1;
    for (uint32_t i = HashOf(block, tableBits_);; i = (i + 1) & mask) {
        const uint32_t n = table_[i];
        if (!n || nodes_[n].block == block) return n;
    }
}

bool AxoFreeIndex::GrowTable() {
    const uint32_t bits = tableBits_ ? tableBits_ + 1 : kFirstTableBits;
    // Masks are built by shifting a 32-bit one, so the table stops at 2^31 slots. On either
    // failure the old table remains in place.
    if (bits > 31) return false;
    auto* table = static_cast<uint32_t*>(std::calloc(size_t(1) << bits, sizeof(uint32_t)));
    if (!table) return false;
    uint32_t* old = table_;
    const uint32_t oldSize = tableBits_ ? 1u << tableBits_ : 0;
    table_ = table;
    tableBits_ = bits;
    const uint32_t mask = (1u << bits) - 1;
    for (uint32_t j = 0; j < oldSize; j++) {
        const uint32_t n = old[j];
        if (!n) continue;
        uint32_t i = HashOf(nodes_[n].block, bits);
        while (table_[i]) i = (i + 1) & mask;
        table_[i] = n;
    }
    std::free(old);
    return true;
}

// Counts the entry in live_, which Erase takes back, not Unput. With 128 slots the 64th entry
// still fits (64 * 2 = 128), while the 65th gives 130 and doubles the table first. The free slots
// this leaves are also what ends the probe loops.
bool AxoFreeIndex::Put(uint32_t n) {
    // At most half full, so that probes stay short.
    if ((uint64_t(live_) + 1) * 2 > (tableBits_ ? uint64_t(1) << tableBits_ : 0) && !GrowTable())
        return false;
    const uint32_t mask = (1u << tableBits_) - 1;
    uint32_t i = HashOf(nodes_[n].block, tableBits_);
    while (table_[i]) i = (i + 1) & mask;
    table_[i] = n;
    live_++;
    return true;
}

// Empties the block's slot and shifts back the entries that probed past it.
void AxoFreeIndex::Unput(uintptr_t block) {
    // The block must be listed, because the search below does not stop at an empty slot. live_ is
    // left to the caller.
    const uint32_t mask = (1u << tableBits_) - 1;
    uint32_t i = HashOf(block, tableBits_);
    while (nodes_[table_[i]].block != block) i = (i + 1) & mask;
    // Simply clearing the slot would cut the probe chain and hide later entries. With i = 5 and j
    // = 6, an entry whose home is 5 moves back (1 >= 1), but one whose home is 6 stays (0 >= 1
    // fails).
    for (uint32_t j = (i + 1) & mask;; j = (j + 1) & mask) {
        const uint32_t n = table_[j];
        if (!n) break;
        const uint32_t home = HashOf(nodes_[n].block, tableBits_);
        // The entry may move to i when i lies on its way from home to j.
        if (((j - home) & mask) >= ((j - i) & mask)) {
            table_[i] = n;
            i = j;
        }
    }
    table_[i] = 0;
}

// ---- Operations ----

void AxoFreeIndex::Insert(uint32_t* root, const void* block, uint32_t payload) {
    if (!enabled_) return;
    const uint32_t n = NewNode(reinterpret_cast<uintptr_t>(block), payload);
    // A node that got no table slot is not linked anywhere yet; Disable releases it with the rest.
    // The root keeps its old value.
    if (!n || !Put(n)) {
        Disable();
        failed_ = true;
        return;
    }
    *root = InsertFront(*root, n);
}

void AxoFreeIndex::Remove(uint32_t* root, const void* block) {
    if (!enabled_) return;
    const uintptr_t b = reinterpret_cast<uintptr_t>(block);
    const uint32_t n = Find(b);
    if (!n) return;
    const uint64_t key = nodes_[n].key;
    Unput(b);
    *root = Erase(*root, key);
}

void AxoFreeIndex::Resize(uint32_t* root, const void* block, uint32_t payload) {
    if (!enabled_) return;
    const uint32_t n = Find(reinterpret_cast<uintptr_t>(block));
    if (n && nodes_[n].payload != payload) Refresh(*root, nodes_[n].key, payload);
}

void AxoFreeIndex::Move(uint32_t* root, const void* from, const void* to, uint32_t payload) {
    if (!enabled_) return;
    const uintptr_t f = reinterpret_cast<uintptr_t>(from);
    const uint32_t n = Find(f);
    if (!n) return;
    // This must come before the node's address changes, as Unput finds the slot by comparing that
    // address. The key is kept, so the block holds its position in the list.
    Unput(f);
    // Put counts the node again.
    live_--;
    nodes_[n].block = reinterpret_cast<uintptr_t>(to);
    Put(n);  // the slot just emptied keeps the table below its bound
    Refresh(*root, nodes_[n].key, payload);
}

// Goes left whenever the left subtree holds a fit, and otherwise adds that subtree's sum and tries
// the node itself. For payloads 16, 40, 24 with 40 at the root and a need of 24, the left maximum
// 16 is too small, so the block of 40 is returned with 16 before it. The need must be above 0, or
// an empty left subtree would count as a fit.
void* AxoFreeIndex::FirstFit(uint32_t t, uint32_t need, uint64_t* before) const {
    uint64_t sum = 0;
    while (t) {
        const Node& x = nodes_[t];
        const Node& l = nodes_[x.left];
        if (l.largest >= need) {
            t = x.left;
            continue;
        }
        sum += l.sum;
        if (x.payload >= need) {
            *before = sum;
            return reinterpret_cast<void*>(x.block);
        }
        sum += x.payload;
        t = x.right;
    }
    *before = sum;
    return nullptr;
}

// The first node of `t` in order with a key above `key` and a payload of at
// least `need`, or 0.
uint32_t AxoFreeIndex::FirstAbove(uint32_t t, uint64_t key, uint32_t need) const {
    while (t) {
        const Node& x = nodes_[t];
        // The maximum also covers nodes at or before the key, so passing this test promises
        // nothing: the descent to the left may return 0, and the search then goes on with the node
        // and its right side.
        if (x.largest < need) return 0;
        if (x.key <= key) {
            t = x.right;
            continue;
        }
        if (uint32_t found = FirstAbove(x.left, key, need)) return found;
        if (x.payload >= need) return t;
        t = x.right;
    }
    return 0;
}

// Null means either that nothing later fits or that the given block is not listed.
void* AxoFreeIndex::FirstFitAfter(uint32_t root, uint32_t need, const void* after) const {
    const uint32_t n = Find(reinterpret_cast<uintptr_t>(after));
    if (!n) return nullptr;
    const uint32_t found = FirstAbove(root, nodes_[n].key, need);
    return found ? reinterpret_cast<void*>(nodes_[found].block) : nullptr;
}

// The nodes keep their keys and places in the treap and only swap addresses, so no relinking is
// needed. Each payload is the new one of the block named before it: payloadA goes to the node that
// b had, which now stands for a.
void AxoFreeIndex::Exchange(uint32_t* root, const void* a, uint32_t payloadA, const void* b,
                            uint32_t payloadB) {
    if (!enabled_) return;
    const uintptr_t pa = reinterpret_cast<uintptr_t>(a);
    const uintptr_t pb = reinterpret_cast<uintptr_t>(b);
    uint32_t* sa = Slot(pa);
    uint32_t* sb = Slot(pb);
    if (!sa || !sb) return;
    const uint32_t na = *sa;
    const uint32_t nb = *sb;
    // Each address keeps its slot and takes the other's node.
    *sa = nb;
    *sb = na;
    nodes_[na].block = pb;
    nodes_[nb].block = pa;
    if (nodes_[na].payload != payloadB) Refresh(*root, nodes_[na].key, payloadB);
    if (nodes_[nb].payload != payloadA) Refresh(*root, nodes_[nb].key, payloadA);
}

// For payloads 16, 40, 24 with 40 at the root, a limit of 20 gives the sum 56 and the largest 40.
// A limit of exactly 56 is not yet crossed, so the walk also takes 24 and ends at 80.
void AxoFreeIndex::Walk(uint32_t t, uint64_t limit, uint64_t* sum, uint32_t* largest) const {
    uint64_t s = 0;
    uint32_t most = 0;
    while (t) {
        const Node& x = nodes_[t];
        const Node& l = nodes_[x.left];
        // The limit is crossed inside the left subtree, so this node is not reached and must not
        // be counted.
        if (s + l.sum > limit) {
            t = x.left;
            continue;
        }
        s += l.sum + x.payload;
        most = std::max({most, l.largest, x.payload});
        if (s > limit) break;
        t = x.right;
    }
    *sum = s;
    *largest = most;
}

// Visits in key order, narrowing the allowed key range at each step down. A stop asked for by the
// visitor returns true, so false is left for real disagreements; blocks before a fault may already
// have been visited.
bool AxoFreeIndex::Check(uint32_t t, uint64_t low, uint64_t high,
                         bool (*visit)(void*, const void*, uint32_t), void* context,
                         bool* stopped) const {
    if (!t || *stopped) return true;
    const Node& x = nodes_[t];
    if (x.key < low || x.key > high) return false;
    const Node& l = nodes_[x.left];
    const Node& r = nodes_[x.right];
    // Equal priorities pass, since InsertFront and Merge can both leave ties. The lookup by
    // address must lead back to this very node, which also catches two nodes with the same
    // address.
    if (x.sum != l.sum + r.sum + x.payload ||
        x.largest != std::max({x.payload, l.largest, r.largest}) ||
        (x.left && l.priority > x.priority) || (x.right && r.priority > x.priority) ||
        Find(x.block) != t) {
        return false;
    }
    if (!Check(x.left, low, x.key - 1, visit, context, stopped)) return false;
    if (*stopped) return true;
    if (!visit(context, reinterpret_cast<const void*>(x.block), x.payload)) {
        *stopped = true;
        return true;
    }
    return Check(x.right, x.key + 1, high, visit, context, stopped);
}

bool AxoFreeIndex::Visit(uint32_t root, bool (*visit)(void*, const void*, uint32_t),
                         void* context) const {
    // An index that is off counts as consistent, and the visitor is not called at all.
    if (!enabled_) return true;
    bool stopped = false;
    return Check(root, 0, UINT64_MAX, visit, context, &stopped);
}
