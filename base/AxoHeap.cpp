// The engine's region heaps and stack heaps.
#include "base/AxoHeap.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "base/AxoError.h"
#include "base/AxoHeapIndex.h"
#include "base/AxoHeapInternal.h"
#include "base/ZykLibrary.h"
#include "platform/CodePage.h"
#include "platform/CriticalSection.h"
#include "platform/Debug.h"
#include "platform/Dialog.h"
#include "platform/Memory.h"

using Region = AxoHeapRegion;
using Block = AxoHeapBlock;
using Links = AxoHeapFreeLinks;

struct RegionRange {
    uintptr_t start;
    uintptr_t end;
};

struct AxoHeapControl {
    plat::CriticalSection* lock;  // null for a heap created without locking
    alignas(plat::CriticalSection) unsigned char lockStorage[sizeof(plat::CriticalSection)];
    RegionRange* ranges;  // sorted by start; every region of the heap, then padding
    uint32_t count;
    uint32_t capacity;
    // The free blocks of every region but the anchors, for the search.
    alignas(AxoFreeIndex) unsigned char indexStorage[sizeof(AxoFreeIndex)];
    AxoFreeIndex& Index() { return *reinterpret_cast<AxoFreeIndex*>(indexStorage); }
    // The further ordinary regions in list order, side by side with their
    // largest-free bounds, so that the search finds the regions worth
    // entering in one short array instead of reading every region header.
    // Both hold `capacity` entries, like the ranges.
    AxoHeapRegion** order;
    uint32_t* bounds;
    uint32_t ordered;
    // The first region's free-list state and the head of its huge list
    // (further regions keep both in their header).
    AxoHeapListState lists;
    uint32_t hugeHead;
    // Searches and the free blocks they walked while the block index is off.
    uint32_t searches;
    uint64_t walked;
    // Every live control record is listed, so that leak checkers that do not
    // look inside region memory still see it reachable.
    AxoHeapControl* prevControl;
    AxoHeapControl* nextControl;
};

namespace {

constexpr size_t kPage = 4096;
// Room for regions that a heap's control record starts with.
constexpr uint32_t kInitialRanges = 16;
constexpr size_t kDefaultSize = 65536;
// Room a further region needs besides the request: region and block headers
// and the anchor's minimum.
constexpr size_t kRegionOverhead = 168;
// Further regions up to this size get all their pages mapped when obtained.
constexpr size_t kMapAllLimit = 256 * 1024;

std::atomic<Region*> g_global{nullptr};
std::mutex g_globalCreation;
std::atomic<uint32_t> g_globalFlags{0};
std::atomic<AxoNoMemoryHook> g_hook{nullptr};
std::mutex g_controlsMutex;
AxoHeapControl* g_controls = nullptr;

size_t RoundUp(size_t v, size_t to) {
    return (v + to - 1) & ~(to - 1);
}

char* Base(Region* r) {
    return reinterpret_cast<char*>(r);
}
uintptr_t End(Region* r) {
    return reinterpret_cast<uintptr_t>(r) + r->size;
}
Block* At(Region* r, uint32_t offset) {
    return reinterpret_cast<Block*>(Base(r) + offset);
}
uint32_t OffsetOf(Region* r, const void* p) {
    return static_cast<uint32_t>(static_cast<const char*>(p) - Base(r));
}
char* PayloadOf(Block* b) {
    return reinterpret_cast<char*>(b) + kAxoBlockHeaderSize;
}
Block* HeaderOf(void* p) {
    return reinterpret_cast<Block*>(static_cast<char*>(p) - 8);
}
Block* NextOf(Block* b) {
    return reinterpret_cast<Block*>(PayloadOf(b) + b->Payload());
}
Links* LinksOf(Block* b) {
    return reinterpret_cast<Links*>(PayloadOf(b));
}
void SetPayload(Block* b, size_t payload) {
    b->word0 = (b->word0 & ~kAxoBlockSizeMask) | static_cast<uint32_t>(payload / 4);
}

// The root of a region's free-block index lives in its anchor, after the
// free-list links: an anchor always keeps at least 24 bytes of payload.
uint32_t* IndexRoot(Region* r) {
    return reinterpret_cast<uint32_t*>(PayloadOf(r->firstFree) + sizeof(Links));
}

// The word `i` of the anchor's payload past its free-list links and the
// index root, where a region whose free list starts with its first block
// keeps its miss memo and the heads of its lists; null for any other region
// (one without a free list among them, as its anchor is null).
uint32_t* AnchorWord(Region* r, uint32_t i) {
    Block* anchor = r->firstFree;
    if (anchor != r->FirstBlock()) return nullptr;
    return reinterpret_cast<uint32_t*>(PayloadOf(anchor) + sizeof(Links)) + 1 + i;
}

// The request size of the last search of a region that found no block, or
// 0; any change to the region's free list clears it. The memo lives in the
// anchor after the index root (an anchor keeps 24 bytes of payload); a
// region whose free list does not start with its first block keeps none.
uint32_t* MissOf(Region* r) {
    return AnchorWord(r, 0);
}

// The big list of a region: the blocks of its free list (the anchor aside)
// whose payload is kBig or more, in free-list order, so that a request that
// only such a block can serve passes over the smaller ones without reading
// them. Its head lives in the anchor after the miss memo, its tail in the
// region's free-list state; each big block keeps its links there after its
// free-list links. Links are region offsets
// divided by 8 (0: none), which never carry the signature bit, so a stale
// header they overwrite cannot pass for a block.
//
// The huge list does the same for the blocks of kHuge or more, which are on
// the big list too, in the same order: it keeps requests of a few hundred
// bytes and more from passing over the many middling big blocks. Its head
// is in the region header (the control record for the first region); each
// huge block keeps its links after its big links.
//
// A block that grows onto the big list by merging finds its place by
// walking past the small blocks around it in the free list, which are most
// of the list; with blocks of 56 bytes on the big list too, those runs are
// shorter, while the big list is hardly longer to search.
constexpr uint32_t kBig = 56;
constexpr uint32_t kHuge = 256;

struct BigLinks {
    uint32_t prev;
    uint32_t next;
};

// Where a block keeps its links on the big and on the huge list.
constexpr uint32_t kBigLinksAt = sizeof(Links);
constexpr uint32_t kHugeLinksAt = sizeof(Links) + sizeof(BigLinks);

uint32_t* BigHead(Region* r) {
    return AnchorWord(r, 1);
}
// The last block of the free list (a region offset; 0 when the anchor is
// alone), after the big list's head.
uint32_t* TailOf(Region* r) {
    return AnchorWord(r, 2);
}
// `first` for the first region, else `own`, chosen by masking the two
// addresses rather than by a branch: releases come for every region, the
// first among them, in an order no branch predictor foresees (a compiler
// turns a plain conditional between the two into a branch).
template <typename T>
T* FirstOr(Region* heap, Region* r, T* first, T* own) {
    const uintptr_t mask = uintptr_t(0) - static_cast<uintptr_t>(r == heap);
    return reinterpret_cast<T*>((reinterpret_cast<uintptr_t>(first) & mask) |
                                (reinterpret_cast<uintptr_t>(own) & ~mask));
}

// The count of a region's free list and the tail of its big list: in the
// region header, or in the control record for the first region.
AxoHeapListState& ListStateOf(Region* heap, Region* r) {
    return *FirstOr(heap, r, &heap->control->lists, &r->lists);
}

// A size list of a region: where its head (and its tail, for the big list)
// is kept, and where its blocks keep their links.
struct SizeList {
    uint32_t* head;
    uint32_t* tail;  // null for a list that keeps none
    uint32_t at;     // offset of the links in the payload
};

// The big and the huge list, where the region keeps a big list.
SizeList BigList(Region* heap, Region* r) {
    return SizeList{BigHead(r), &ListStateOf(heap, r).bigTail, kBigLinksAt};
}
SizeList HugeList(Region* heap, Region* r) {
    return SizeList{FirstOr(heap, r, &heap->control->hugeHead, &r->hugeHead), nullptr, kHugeLinksAt};
}
// A block's links on a size list, kept `at` bytes into its payload.
BigLinks* ListLinks(Block* b, uint32_t at) {
    return reinterpret_cast<BigLinks*>(PayloadOf(b) + at);
}
BigLinks* BigOf(Block* b) {
    return ListLinks(b, kBigLinksAt);
}
Block* BigAt(Region* r, uint32_t link) {
    return At(r, link << 3);
}
uint32_t BigLinkOf(Region* r, Block* b) {
    return OffsetOf(r, b) >> 3;
}

// Makes a size list point at `self` from the block before it (`prev`, or
// the head for 0), and from the block after it (`next`, or the tail for 0
// where the list keeps one).
void PointNextAt(Region* r, const SizeList& list, uint32_t prev, uint32_t self) {
    if (prev) {
        ListLinks(BigAt(r, prev), list.at)->next = self;
    } else {
        *list.head = self;
    }
}
void PointPrevAt(Region* r, const SizeList& list, uint32_t next, uint32_t self) {
    if (next) {
        ListLinks(BigAt(r, next), list.at)->prev = self;
    } else if (list.tail) {
        *list.tail = self;
    }
}

// Puts `b` on a size list after `after`, or at its front.
void ListInsert(Region* r, const SizeList& list, Block* b, Block* after) {
    const uint32_t self = BigLinkOf(r, b);
    BigLinks* l = ListLinks(b, list.at);
    l->prev = after ? BigLinkOf(r, after) : 0;
    l->next = after ? ListLinks(after, list.at)->next : *list.head;
    PointPrevAt(r, list, l->next, self);
    PointNextAt(r, list, l->prev, self);
}

void ListRemove(Region* r, const SizeList& list, Block* b) {
    const BigLinks l = *ListLinks(b, list.at);
    PointNextAt(r, list, l.prev, l.next);
    PointPrevAt(r, list, l.next, l.prev);
}

// A block whose header moved to `moved` takes over the links `l` it had on
// a list, and its neighbours there point at it anew.
void ListMoved(Region* r, const SizeList& list, Block* moved, BigLinks l) {
    *ListLinks(moved, list.at) = l;
    const uint32_t self = BigLinkOf(r, moved);
    PointNextAt(r, list, l.prev, self);
    PointPrevAt(r, list, l.next, self);
}

// A block that has just grown to `least` bytes, the least payload of a
// size list, joins it after the nearest block before it on `within`, a list
// that holds every block of that list (the free list for the big list, the
// big list for the huge list), that is on the list already. `within` is
// walked both ways from the block at once, a step each way per round, since
// the nearest such block after it tells the place as well (the new block
// goes right before it), and so does the end of `within` where the list
// keeps its tail (the new block goes last); the two chains of loads overlap,
// and the shorter way ends the walk. `prev` and `next` step along `within`,
// null past its ends.
template <typename Prev, typename Next>
void JoinList(Region* r, const SizeList& list, uint32_t least, Block* b, Prev prev, Next next) {
    Block* back = prev(b);
    Block* ahead = next(b);
    for (;;) {
        if (!back || back->Payload() >= least) return ListInsert(r, list, b, back);
        if (ahead) {
            if (ahead->Payload() >= least) {
                const uint32_t before = ListLinks(ahead, list.at)->prev;
                return ListInsert(r, list, b, before ? BigAt(r, before) : nullptr);
            }
            ahead = next(ahead);
        } else if (list.tail) {
            return ListInsert(r, list, b, *list.tail ? BigAt(r, *list.tail) : nullptr);
        }
        back = prev(back);
    }
}

// A listed block that has just become big joins the big list, its place
// found along the free list.
void BigJoin(Region* heap, Region* r, Block* b) {
    Block* const anchor = r->firstFree;
    JoinList(
        r, BigList(heap, r), kBig, b,
        [r, anchor](Block* x) {
            Block* p = At(r, LinksOf(x)->prev);
            return p == anchor ? nullptr : p;
        },
        [r](Block* x) {
            const uint32_t n = LinksOf(x)->next;
            return n ? At(r, n) : nullptr;
        });
}

// A block on the big list that has just become huge joins the huge list,
// its place found along the big list.
void HugeJoin(Region* heap, Region* r, Block* b) {
    JoinList(
        r, HugeList(heap, r), kHuge, b,
        [r](Block* x) {
            const uint32_t p = BigOf(x)->prev;
            return p ? BigAt(r, p) : nullptr;
        },
        [r](Block* x) {
            const uint32_t n = BigOf(x)->next;
            return n ? BigAt(r, n) : nullptr;
        });
}

// The region's free list or free bytes are about to change.
void Changing(Region* r) {
    if (uint32_t* miss = MissOf(r)) *miss = 0;
}

// The number of blocks on a region's free list besides the anchor, which
// tells how far a walk along it would have gone.
uint32_t& ListedOf(Region* heap, Region* r) {
    return ListStateOf(heap, r).listed;
}

// The heap's index when it is on and the region has a free list.
AxoFreeIndex* IndexFor(Region* heap, Region* r) {
    if (!r->firstFree) return nullptr;
    AxoFreeIndex& index = heap->control->Index();
    return index.Enabled() ? &index : nullptr;
}

// The work of Resized for a block besides the anchor.
[[gnu::noinline]] void ListedResized(Region* heap, Region* r, Block* b, uint32_t old) {
    if (BigHead(r)) {
        const uint32_t p = b->Payload();
        // The huge list is found along the big list, so the big list comes
        // first on the way up.
        if (old < kBig && p >= kBig) BigJoin(heap, r, b);
        if (old < kHuge && p >= kHuge) {
            HugeJoin(heap, r, b);
        } else if (old >= kHuge && p < kHuge) {
            ListRemove(r, HugeList(heap, r), b);
        }
        if (old >= kBig && p < kBig) ListRemove(r, BigList(heap, r), b);
    }
    if (AxoFreeIndex* index = IndexFor(heap, r)) index->Resize(IndexRoot(r), b, b->Payload());
}

// The size lists a payload puts a block on: 0 none, 1 the big list, 2 the
// big and the huge list.
uint32_t SizeClass(uint32_t payload) {
    return (payload >= kBig ? 1 : 0) + (payload >= kHuge ? 1 : 0);
}

// Tells the index and the big and huge lists that a listed block's payload
// changed in place from `old`. The anchor is on none of them, and it is the
// block that carving and merging resize most; other blocks mostly stay on
// the lists they were on, which then keep their links. Either costs no call
// unless the index is on.
inline void Resized(Region* heap, Region* r, Block* b, uint32_t old) {
    if (b == r->firstFree) return;
    if (SizeClass(old) != SizeClass(b->Payload()) || heap->control->Index().Enabled())
        ListedResized(heap, r, b, old);
}

// Whether the region order holds `r`: a further region with a free list.
// The bound is all the search tests before it enters a region, so carving
// and most releases, which change only the free bytes, leave it untouched.
bool Ordered(Region* heap, Region* r) {
    return r != heap && r->firstFree;
}

// Each ordered region keeps its place in the region order, so that a change
// of its bound, which releases and searches make all over the heap, is told
// without looking for it; the places from `from` on are written anew after
// the order shifted.
void Renumber(AxoHeapControl* c, uint32_t from) {
    for (uint32_t i = from; i < c->ordered; i++) c->order[i]->place = i;
}

// Tells the region order that a region's bound changed.
void RegionChanged(Region* heap, Region* r) {
    if (Ordered(heap, r)) heap->control->bounds[r->place] = r->largestFree;
}

uint32_t Combined(Region* heap, uint32_t flags) {
    return heap->flags | flags | g_globalFlags.load(std::memory_order_relaxed);
}

// Holds a heap's lock unless the flags say that the caller holds it.
class HeapLock {
public:
    HeapLock(Region* heap, uint32_t flags) {
        if (!(flags & kAxoHeapNoLock) && heap->control) lock_ = heap->control->lock;
        if (lock_) lock_->Enter();
    }
    ~HeapLock() {
        if (lock_) lock_->Leave();
    }
    HeapLock(const HeapLock&) = delete;
    HeapLock& operator=(const HeapLock&) = delete;

private:
    plat::CriticalSection* lock_ = nullptr;
};

// ---- The control record and the region index ----

// Fills the unused ranges past `from` up to `to`: a start above every
// address, so that the region lookup may count them with the rest.
void PadRanges(RegionRange* ranges, uint32_t from, uint32_t to) {
    for (uint32_t i = from; i < to; i++) ranges[i] = RegionRange{UINTPTR_MAX, UINTPTR_MAX};
}

AxoHeapControl* NewControl(bool locking) {
    auto* c = static_cast<AxoHeapControl*>(std::calloc(1, sizeof(AxoHeapControl)));
    if (!c) return nullptr;
    c->capacity = kInitialRanges;
    c->ranges = static_cast<RegionRange*>(std::malloc(c->capacity * sizeof(RegionRange)));
    c->order = static_cast<Region**>(std::malloc(c->capacity * sizeof(Region*)));
    c->bounds = static_cast<uint32_t*>(std::malloc(c->capacity * sizeof(uint32_t)));
    if (!c->ranges || !c->order || !c->bounds) {
        std::free(c->ranges);
        std::free(c->order);
        std::free(c->bounds);
        std::free(c);
        return nullptr;
    }
    PadRanges(c->ranges, 0, c->capacity);
    if (locking) c->lock = new (c->lockStorage) plat::CriticalSection();
    // The block index starts off and is built once the walks grow long.
    new (c->indexStorage) AxoFreeIndex();
    c->Index().Disable();
    std::lock_guard<std::mutex> guard(g_controlsMutex);
    c->nextControl = g_controls;
    if (g_controls) g_controls->prevControl = c;
    g_controls = c;
    return c;
}

void DeleteControl(AxoHeapControl* c) {
    if (!c) return;
    {
        std::lock_guard<std::mutex> guard(g_controlsMutex);
        if (c->prevControl) {
            c->prevControl->nextControl = c->nextControl;
        } else {
            g_controls = c->nextControl;
        }
        if (c->nextControl) c->nextControl->prevControl = c->prevControl;
    }
    if (c->lock) c->lock->~CriticalSection();
    c->Index().~AxoFreeIndex();
    std::free(c->ranges);
    std::free(c->order);
    std::free(c->bounds);
    std::free(c);
}

// Makes room for one more region before one is obtained, so that a region
// never exists outside the index.
bool ReserveRange(Region* heap) {
    AxoHeapControl* c = heap->control;
    if (c->count < c->capacity) return true;
    uint32_t capacity = c->capacity * 2;
    auto* ranges =
        static_cast<RegionRange*>(std::realloc(c->ranges, capacity * sizeof(RegionRange)));
    if (!ranges) return false;
    PadRanges(ranges, c->capacity, capacity);
    c->ranges = ranges;
    auto* order = static_cast<Region**>(std::realloc(c->order, capacity * sizeof(Region*)));
    if (!order) return false;
    c->order = order;
    auto* bounds = static_cast<uint32_t*>(std::realloc(c->bounds, capacity * sizeof(uint32_t)));
    if (!bounds) return false;
    c->bounds = bounds;
    c->capacity = capacity;
    return true;
}

// The number of the `kWindow` ranges from `base` whose start is at or
// below `address`, counted with loads that do not wait on one another, in
// a loop that the compiler unrolls.
template <uint32_t kWindow>
uint32_t CountAtOrBelow(const RegionRange* base, uintptr_t address) {
    uint32_t below = 0;
#pragma GCC unroll 16
    for (uint32_t i = 0; i < kWindow; i++) below += base[i].start <= address ? 1 : 0;
    return below;
}

// Index of the first range whose start is above `address`.
// Every release and reallocation asks, for addresses all over the heap, so
// the halving step is a conditional move rather than a branch that the
// processor cannot foresee. Each halving waits for the load before it; the
// last few ranges are counted instead, over a window of fixed length: the
// ranges in the window around the ones left are counted by their side of
// `address` just the same, and so is the padding past the last range, which
// lies above every address (there are always as many ranges as the window
// holds, padding included). A heap of a few regions counts a window half as
// long, without halving.
uint32_t UpperBound(AxoHeapControl* c, uintptr_t address) {
    constexpr uint32_t kCounted = 16;
    static_assert(kCounted <= kInitialRanges, "the window fits the fewest ranges kept");
    const RegionRange* const ranges = c->ranges;
    if (c->count <= kCounted / 2) return CountAtOrBelow<kCounted / 2>(ranges, address);
    const uint32_t count = std::max(c->count, kCounted);
    const RegionRange* base = ranges;
    uint32_t n = count;
    // The first range whose start is above `address` is base[0..n].
    while (n > kCounted) {
        const uint32_t half = n / 2;
        base = base[half].start <= address ? base + half : base;
        n -= half;
    }
    base = std::min(base, ranges + count - kCounted);
    return static_cast<uint32_t>(base - ranges) + CountAtOrBelow<kCounted>(base, address);
}

void AddRange(Region* heap, Region* r) {
    AxoHeapControl* c = heap->control;
    uintptr_t start = reinterpret_cast<uintptr_t>(r);
    uint32_t at = UpperBound(c, start);
    std::memmove(c->ranges + at + 1, c->ranges + at, (c->count - at) * sizeof(RegionRange));
    c->ranges[at] = RegionRange{start, End(r)};
    c->count++;
}

void RemoveRange(Region* heap, Region* r) {
    AxoHeapControl* c = heap->control;
    uint32_t at = UpperBound(c, reinterpret_cast<uintptr_t>(r));
    if (at == 0 || c->ranges[at - 1].start != reinterpret_cast<uintptr_t>(r)) return;
    at--;
    std::memmove(c->ranges + at, c->ranges + at + 1, (c->count - at - 1) * sizeof(RegionRange));
    c->count--;
    PadRanges(c->ranges, c->count, c->count + 1);
}

// The heap's region that contains `address`, or null.
Region* FindRegion(Region* heap, const void* address) {
    AxoHeapControl* c = heap->control;
    if (!c) return nullptr;
    uintptr_t a = reinterpret_cast<uintptr_t>(address);
    uint32_t at = UpperBound(c, a);
    if (at == 0 || a >= c->ranges[at - 1].end) return nullptr;
    return reinterpret_cast<Region*>(c->ranges[at - 1].start);
}

// ---- Obtaining and returning region memory ----

// After a failed region: asks the hook, or the user, whether to try again.
bool RetryAfterNoMemory(int retry, uint32_t flags) {
    if (AxoNoMemoryHook hook = g_hook.load()) {
        int answer = hook(retry);
        return answer == 0 || answer == plat::kIdYes;
    }
    if ((flags | g_globalFlags.load()) & kAxoHeapNoDialog) return false;
    int answer = plat::ShowMessageBox(
        nullptr,
        PLAT_SJIS(u8"メモリ確保に失敗しました。\n他のアプリケーションで使用しているメモリを解放"
                  u8"してください。\nメモリ確保を再実行しますか？"),
        PLAT_SJIS(u8"◆ Axo メモリアロケーション ◆"), plat::kMbYesNo);
    return answer == plat::kIdYes;
}

// A new region of `size` bytes holding one free block, from the system or
// from `parent`. Null when it cannot be had (after the hook or the user gave
// up) or when the size is beyond what a region can describe.
Region* NewRegion(size_t size, uint32_t regionFlags, Region* parent, uint32_t callFlags,
                  bool mapAll = false) {
    if (size > kAxoMaxRegionSize || size < kPage) return nullptr;
    for (int retry = 0;; retry++) {
        void* block = nullptr;
        char* base = nullptr;
        if (parent) {
            block = axoHeapAllocate(parent, size + 16,
                                    kAxoHeapZeroFill | (callFlags & kAxoHeapNoDialog));
            if (block)
                base = reinterpret_cast<char*>(RoundUp(reinterpret_cast<uintptr_t>(block), 16));
        } else {
            base = static_cast<char*>(mapAll ? plat::CommitPagesMapped(size)
                                             : plat::CommitPages(size));
        }
        if (base) {
            if (parent) __atomic_add_fetch(&parent->refCount, 1, __ATOMIC_ACQ_REL);
            auto* r = reinterpret_cast<Region*>(base);
            uint32_t payload = static_cast<uint32_t>(size - kAxoRegionHeaderSize - 8);
            *r = Region{};
            r->firstFree = r->FirstBlock();
            r->freeBytes = payload;
            r->largestFree = payload;
            r->flags = regionFlags;
            r->size = static_cast<uint32_t>(size);
            r->parent = parent;
            r->parentBlock = block;
            Block* first = r->FirstBlock();
            first->word0 =
                (payload / 4) | kAxoBlockSignature | kAxoBlockFirst | kAxoBlockLast | kAxoBlockFree;
            first->prevOffset = 0;
            *LinksOf(first) = Links{0, 0};
            *IndexRoot(r) = 0;
            *MissOf(r) = 0;
            *BigHead(r) = 0;
            *TailOf(r) = 0;
            return r;
        }
        if (!RetryAfterNoMemory(retry, callFlags)) return nullptr;
    }
}

// Gives a region's memory back to where it came from; a region from a
// parent drops the reference it held on the parent.
void ReleaseRegionMemory(Region* r) {
    Region* parent = r->parent;
    void* block = r->parentBlock;
    size_t size = r->size;
    if (parent) {
        axoHeapFree(parent, block, 0);
        axoHeapDestroy(parent);
    } else {
        plat::ReleasePages(r, size);
    }
}

// ---- The region list ----

void InsertAfterFirst(Region* heap, Region* r) {
    r->prev = heap;
    r->next = heap->next;
    if (heap->next) heap->next->prev = r;
    heap->next = r;
    if (!heap->last) heap->last = r;
    if (Ordered(heap, r)) {
        AxoHeapControl* c = heap->control;
        std::memmove(c->order + 1, c->order, c->ordered * sizeof(Region*));
        std::memmove(c->bounds + 1, c->bounds, c->ordered * sizeof(uint32_t));
        c->order[0] = r;
        c->bounds[0] = r->largestFree;
        c->ordered++;
        Renumber(c, 0);
    }
}

void AppendAtTail(Region* heap, Region* r) {
    Region* tail = heap->last ? heap->last : heap;
    r->prev = tail;
    r->next = tail->next;
    tail->next = r;
    heap->last = r;
}

void Unlink(Region* heap, Region* r) {
    if (Ordered(heap, r)) {
        AxoHeapControl* c = heap->control;
        const uint32_t i = r->place;
        c->ordered--;
        std::memmove(c->order + i, c->order + i + 1, (c->ordered - i) * sizeof(Region*));
        std::memmove(c->bounds + i, c->bounds + i + 1, (c->ordered - i) * sizeof(uint32_t));
        Renumber(c, i);
    }
    if (heap->last == r) heap->last = r->prev == heap ? nullptr : r->prev;
    r->prev->next = r->next;
    if (r->next) r->next->prev = r->prev;
    r->next = r->prev = nullptr;
}

void ReleaseRegion(Region* heap, Region* r) {
    Unlink(heap, r);
    RemoveRange(heap, r);
    ReleaseRegionMemory(r);
}

bool IsEmptyOrdinary(Region* r) {
    return r->firstFree && r->FirstBlock()->IsLast();
}

// Swaps a region with its predecessor (which is not the first region).
void SwapWithPrevious(Region* heap, Region* r) {
    Region* a = r->prev;
    if (Ordered(heap, r)) {
        AxoHeapControl* c = heap->control;
        const uint32_t i = r->place;
        if (i > 0 && c->order[i - 1] == a) {
            std::swap(c->order[i - 1], c->order[i]);
            std::swap(c->bounds[i - 1], c->bounds[i]);
            a->place = i;
            r->place = i - 1;
        }
    }
    Region* before = a->prev;
    Region* after = r->next;
    before->next = r;
    r->prev = before;
    r->next = a;
    a->prev = r;
    a->next = after;
    if (after) after->prev = a;
    if (heap->last == r) heap->last = a;
}

// ---- Free lists ----

void UnlinkFree(Region* heap, Region* r, Block* b) {
    Changing(r);
    const bool listed = b != r->firstFree;  // counted, and on the size lists its payload asks
    if (listed) ListedOf(heap, r)--;
    // The tail is kept where the size lists are.
    if (uint32_t* const tail = TailOf(r)) {
        if (listed) {
            const uint32_t p = b->Payload();
            if (p >= kBig) ListRemove(r, BigList(heap, r), b);
            if (p >= kHuge) ListRemove(r, HugeList(heap, r), b);
        }
        if (*tail == OffsetOf(r, b)) {
            const uint32_t before = LinksOf(b)->prev;
            *tail = before == OffsetOf(r, r->firstFree) ? 0 : before;
        }
    }
    if (AxoFreeIndex* index = IndexFor(heap, r)) index->Remove(IndexRoot(r), b);
    Links* l = LinksOf(b);
    if (l->prev) LinksOf(At(r, l->prev))->next = l->next;
    if (l->next) LinksOf(At(r, l->next))->prev = l->prev;
}

// Freed blocks go second, right after the anchor.
void InsertAfterAnchor(Region* heap, Region* r, Block* b) {
    Changing(r);
    Block* anchor = r->firstFree;
    Links* bl = LinksOf(b);
    if (!anchor) {
        // Not seen in practice: the block becomes the anchor, which may be
        // too small to hold an index root, so the heap walks its lists.
        r->firstFree = b;
        *bl = Links{0, 0};
        heap->control->Index().Disable();
        return;
    }
    if (AxoFreeIndex* index = IndexFor(heap, r)) index->Insert(IndexRoot(r), b, b->Payload());
    Links* al = LinksOf(anchor);
    uint32_t self = OffsetOf(r, b);
    bl->prev = OffsetOf(r, anchor);
    bl->next = al->next;
    if (uint32_t* tail = TailOf(r)) {
        if (!al->next) *tail = self;
    }
    ListedOf(heap, r)++;
    if (al->next) LinksOf(At(r, al->next))->prev = self;
    al->next = self;
    if (BigHead(r)) {
        const uint32_t p = b->Payload();
        if (p >= kBig) ListInsert(r, BigList(heap, r), b, nullptr);
        if (p >= kHuge) ListInsert(r, HugeList(heap, r), b, nullptr);
    }
}

// Moves a free block's header by `delta` bytes (a multiple of 8, up or down)
// while the block keeps its place in the free list and its flags.
Block* ShiftFreeHeader(Region* heap, Region* r, Block* f, ptrdiff_t delta) {
    Changing(r);
    Block old = *f;
    Links links = *LinksOf(f);
    const bool sized = BigHead(r) != nullptr;  // the region keeps size lists
    const uint32_t newPayload =
        static_cast<uint32_t>(static_cast<ptrdiff_t>(old.Payload()) - delta);
    const bool wasBig = sized && old.Payload() >= kBig;
    const bool isBig = sized && newPayload >= kBig;
    const bool wasHuge = sized && old.Payload() >= kHuge;
    const bool isHuge = sized && newPayload >= kHuge;
    // Every link is read before the moved header and links overwrite them.
    BigLinks big{}, hugeLinks{};
    if (wasBig) big = *BigOf(f);
    if (wasHuge) hugeLinks = *ListLinks(f, kHugeLinksAt);
    if (wasHuge && !isHuge) ListRemove(r, HugeList(heap, r), f);
    if (wasBig && !isBig) ListRemove(r, BigList(heap, r), f);
    auto* moved = reinterpret_cast<Block*>(reinterpret_cast<char*>(f) + delta);
    // A header left behind inside the free payload must not pass for a block.
    if (delta <= -16) f->word0 = 0;
    moved->word0 = old.word0;
    moved->prevOffset = old.prevOffset;
    SetPayload(moved, static_cast<size_t>(static_cast<ptrdiff_t>(old.Payload()) - delta));
    *LinksOf(moved) = links;
    uint32_t self = OffsetOf(r, moved);
    if (links.prev) LinksOf(At(r, links.prev))->next = self;
    if (links.next) LinksOf(At(r, links.next))->prev = self;
    if (!moved->IsLast()) NextOf(moved)->prevOffset = self;
    if (sized && *TailOf(r) == OffsetOf(r, f)) *TailOf(r) = self;
    // The block keeps its places on the lists it stays on.
    if (wasBig && isBig) {
        ListMoved(r, BigList(heap, r), moved, big);
    } else if (isBig) {
        BigJoin(heap, r, moved);
    }
    if (wasHuge && isHuge) {
        ListMoved(r, HugeList(heap, r), moved, hugeLinks);
    } else if (isHuge) {
        HugeJoin(heap, r, moved);
    }
    if (AxoFreeIndex* index = IndexFor(heap, r)) index->Move(IndexRoot(r), f, moved, moved->Payload());
    return moved;
}

// ---- Allocation ----

// Hands out a free block whole, for a request that leaves it less than 32
// bytes to spare.
[[gnu::noinline]] Block* TakeWhole(Region* heap, Region* r, Block* b) {
    UnlinkFree(heap, r, b);
    b->word0 &= ~kAxoBlockFree;
    r->freeBytes -= b->Payload();
    return b;
}

// Carves `s` bytes from a free block; returns the allocated block. A split
// costs no call unless the block leaves a size list or the index is on.
inline Block* Carve(Region* heap, Region* r, Block* b, uint32_t s) {
    Changing(r);
    const uint32_t p = b->Payload();
    if (!b->IsFirst() && p < s + 32) return TakeWhole(heap, r, b);
    const uint32_t rest = p - 8 - s;
    SetPayload(b, rest);
    Resized(heap, r, b, p);
    auto* n = reinterpret_cast<Block*>(PayloadOf(b) + rest);
    n->word0 = kAxoBlockSignature | (s / 4);
    n->prevOffset = OffsetOf(r, b);
    if (b->IsLast()) {
        b->word0 &= ~kAxoBlockLast;
        n->word0 |= kAxoBlockLast;
    } else {
        NextOf(n)->prevOffset = OffsetOf(r, n);
    }
    r->freeBytes -= s + 8;
    return n;
}

// The walk of SearchRegion past the anchor for a request that only a big
// block can serve, along the big list (the huge list for a request that
// only a huge block can serve): the block the walk takes, or null. With
// null, `*none` tells that the walk takes no block at all; it stays false
// for a region that keeps no big list, where only the whole walk tells.
//
// Without the budget cut-off the walk would take the first listed block
// whose payload is at least s + 8. The cut-off ends the walk after a block
// when the blocks after it hold less than s + 32 bytes (the budget is their
// payloads less 32), so that block is taken exactly when its payload and the
// payloads after it in the free list add up to s + 32 or more.
Block* SearchBig(Region* heap, Region* r, uint32_t s, bool* none) {
    const uint32_t* head = BigHead(r);
    if (!head) return nullptr;
    const uint64_t need = uint64_t(s) + 8;
    const bool huge = need >= kHuge;
    const uint32_t linksAt = huge ? kHugeLinksAt : kBigLinksAt;
    uint32_t at = huge ? *HugeList(heap, r).head : *head;
    uint64_t walked = 0;
    while (at && BigAt(r, at)->Payload() < need) {
        walked++;
        at = ListLinks(BigAt(r, at), linksAt)->next;
    }
    heap->control->walked += walked;
    *none = true;
    if (!at) return nullptr;
    // The walk passes every block before the fit, which are too small, and
    // ends before the fit when the cut-off comes first.
    Block* fit = BigAt(r, at);
    uint64_t reach = fit->Payload();
    for (uint32_t n = LinksOf(fit)->next; n && reach < need + 24; n = LinksOf(At(r, n))->next)
        reach += At(r, n)->Payload();
    if (reach < need + 24) return nullptr;
    *none = false;
    return fit;
}

// The largest payload on a size list (head `head`, links `at` the payload)
// before `stop`, the first block of the list that the walk does not pass
// (null: it passes them all); false when the walk passes none of the list.
bool LargestBefore(Region* r, uint32_t head, uint32_t at, const Block* stop, uint32_t* largest) {
    bool seen = false;
    *largest = 0;
    for (uint32_t link = head; link; link = ListLinks(BigAt(r, link), at)->next) {
        Block* b = BigAt(r, link);
        if (b == stop) break;
        *largest = std::max(*largest, b->Payload());
        seen = true;
    }
    return seen;
}

// The largest payload from the first listed block up to `end`, where all of
// them are below kBig: the walk stops early at kBig - 8, the most such a
// payload can be.
uint32_t LargestSmallUpTo(Region* r, const Block* end) {
    uint32_t largest = 0;
    for (uint32_t at = LinksOf(r->firstFree)->next; at && largest < kBig - 8;) {
        Block* b = At(r, at);
        largest = std::max(largest, b->Payload());
        if (b == end) break;
        at = LinksOf(b)->next;
    }
    return largest;
}

// Where the walk for a request of `s` bytes ends when it takes no listed
// block (every block it passes has a payload below s + 8, and so below kBig
// unless it is on the big list), found from both ends instead of walking the
// whole list: the walk ends at the first block after which less than s + 32
// bytes are left, which is near the tail, and the largest payload it passes
// is that of the largest big block before the end, when there is one. The
// budget the walk ends with and that payload go to `budget` and `most`;
// false when the end is not near the tail, so that the caller walks.
bool EndWithoutFit(Region* heap, Region* r, uint32_t s, int64_t* budget, uint32_t* most) {
    constexpr int kTail = 32;
    const uint64_t need = uint64_t(s) + 8;
    const uint32_t anchorOffset = OffsetOf(r, r->firstFree);
    // Of the blocks after the end, the ones nearest the front that are on
    // the big and on the huge list: where the walk leaves each list.
    const Block* bigStop = nullptr;
    const Block* hugeStop = nullptr;
    int count = 0;      // blocks after the end
    uint64_t left = 0;  // payloads after the block looked at
    Block* end = nullptr;
    for (uint32_t at = *TailOf(r); at && at != anchorOffset && left < need + 24;) {
        if (end) {
            if (count == kTail) return false;
            count++;
            if (end->Payload() >= kBig) bigStop = end;
            if (end->Payload() >= kHuge) hugeStop = end;
        }
        end = At(r, at);
        *budget = static_cast<int64_t>(left) - 32;
        left += end->Payload();
        at = LinksOf(end)->prev;
    }
    if (!end) return false;
    // A huge block before the end outweighs every other big block, so the
    // shorter huge list answers whenever it holds one. With none big before
    // the end, the blocks passed are below kBig, and they can raise the
    // bound only where the budget and the anchor leave it below kBig - 8.
    if (!LargestBefore(r, *HugeList(heap, r).head, kHugeLinksAt, hugeStop, most) &&
        !LargestBefore(r, *BigHead(r), kBigLinksAt, bigStop, most) &&
        std::max<int64_t>(*budget, r->firstFree->Payload()) < kBig - 8)
        *most = LargestSmallUpTo(r, end);
    // As many blocks as the walk would have passed, for the choice of the
    // block index.
    heap->control->walked += ListedOf(heap, r) - count;
    return true;
}

// A search of region `r` for `s` bytes that found nothing: the request is
// remembered, and the region's bound is lowered to what the walk saw (the
// budget it left, or the largest payload it passed).
Block* Missed(Region* heap, Region* r, uint32_t s, uint32_t* miss, int64_t budget,
              int64_t largest) {
    if (miss) *miss = s;
    const int64_t bound = std::max(budget, largest);
    if (bound < r->largestFree) {
        r->largestFree = static_cast<uint32_t>(bound);
        RegionChanged(heap, r);
    }
    return nullptr;
}

// The walk of WalkRegion, answered by the index: the first listed block
// that fits, provided that the payloads before it leave the budget at the
// request or above.
[[gnu::noinline]] Block* WalkIndexed(Region* heap, Region* r, AxoFreeIndex* index, uint32_t s,
                                     int64_t budget, uint32_t* const miss) {
    const uint32_t p = r->firstFree->Payload();
    int64_t largest = p;
    budget -= p;
    if (budget >= s) {
        const uint64_t limit = static_cast<uint64_t>(budget - s);
        uint64_t before = 0;
        void* fit = index->FirstFit(*IndexRoot(r), s + 8, &before);
        if (fit && before <= limit) return Carve(heap, r, static_cast<Block*>(fit), s);
        uint64_t walked = 0;
        uint32_t most = 0;
        index->Walk(*IndexRoot(r), limit, &walked, &most);
        budget -= static_cast<int64_t>(walked);
        largest = std::max<int64_t>(largest, most);
    }
    return Missed(heap, r, s, miss, budget, largest);
}

// The search of SearchRegion past the anchor, which could not serve the
// request: the budget it starts with and the region's miss memo (or null)
// come from there. A listed block needs a surplus of only 8 bytes; the walk
// is the search's inner loop, so it keeps to registers.
[[gnu::noinline]] Block* WalkRegion(Region* heap, Region* r, uint32_t s, int64_t budget,
                                    uint32_t* const miss) {
    Block* anchor = r->firstFree;
    const uint32_t first = anchor->Payload();
    int64_t largest = first;
    budget -= first;
    if (budget >= s) {
        const uint64_t need = uint64_t(s) + 8;
        char* const base = Base(r);
        if (need >= kBig) {
            bool none = false;
            if (Block* fit = SearchBig(heap, r, s, &none)) return Carve(heap, r, fit, s);
            uint32_t most = 0;
            int64_t end = 0;
            if (none && EndWithoutFit(heap, r, s, &end, &most)) {
                budget = end;
                largest = std::max<int64_t>(largest, most);
                return Missed(heap, r, s, miss, budget, largest);
            }
        }
        uint32_t next = LinksOf(anchor)->next;
        uint32_t most = 0;
        uint64_t walked = 0;
        while (next) {
            Block* b = At(r, next);
            const uint32_t p = b->Payload();
            walked++;
            if (p >= need) {
                heap->control->walked += walked;
                return Carve(heap, r, b, s);
            }
            most = std::max(most, p);
            budget -= p;
            if (budget < s) break;
            next = reinterpret_cast<const Links*>(base + next + kAxoBlockHeaderSize)->next;
        }
        heap->control->walked += walked;
        largest = std::max<int64_t>(largest, most);
    }
    return Missed(heap, r, s, miss, budget, largest);
}

// First fit in one region, cut off when the free bytes left cannot hold the
// request; a walk without a fit lowers the region's bound. Most regions the
// search enters are refused at once, which costs no call.
inline Block* SearchRegion(Region* heap, Region* r, uint32_t s) {
    // The anchor and the miss memo follow the region header, past the
    // cache line that holds the free bytes; both lines are asked for at once.
    __builtin_prefetch(Base(r) + kAxoRegionHeaderSize);
    const int64_t budget = static_cast<int64_t>(r->freeBytes) - 32;
    if (budget < s) return nullptr;
    // The same request found nothing here, and nothing changed since: it
    // would walk the same blocks to the same end, which lowered the bound
    // as far as this walk can.
    uint32_t* const miss = MissOf(r);
    if (miss && *miss == s) return nullptr;
    // The anchor first, without a call: the region's first block must keep
    // 24 bytes of its own, and so must the anchor while the index is on. A
    // walk along the list counts the anchor among its blocks.
    AxoHeapControl* const c = heap->control;
    const bool indexed = c->Index().Enabled();
    if (!indexed) c->walked++;
    Block* const anchor = r->firstFree;
    if (anchor->Payload() >= uint64_t(s) + (anchor->IsFirst() || indexed ? 32 : 8))
        return Carve(heap, r, anchor, s);
    if (indexed) return WalkIndexed(heap, r, &c->Index(), s, budget, miss);
    return WalkRegion(heap, r, s, budget, miss);
}

// Builds the block index from every free list, once searches walk many
// blocks on average; short lists are walked faster than they are indexed.
void ConsiderIndex(Region* heap) {
    constexpr uint32_t kSearches = 1024;
    constexpr uint64_t kLongWalk = 64;  // blocks per search
    AxoHeapControl* c = heap->control;
    if (c->Index().Enabled() || ++c->searches < kSearches) return;
    const bool longWalks = c->walked > kSearches * kLongWalk;
    c->searches = 0;
    c->walked = 0;
    if (!longWalks || !c->Index().Enable()) return;
    for (Region* r = heap; r && c->Index().Enabled(); r = r->next) {
        if (!r->firstFree) continue;
        *IndexRoot(r) = 0;
        size_t count = 0;
        for (uint32_t at = LinksOf(r->firstFree)->next; at; at = LinksOf(At(r, at))->next) count++;
        auto* blocks = static_cast<Block**>(std::malloc(count * sizeof(Block*) + 1));
        if (!blocks) {
            c->Index().Disable();
            return;
        }
        size_t i = 0;
        for (uint32_t at = LinksOf(r->firstFree)->next; at; at = LinksOf(At(r, at))->next)
            blocks[i++] = At(r, at);
        // Each block joins at the front, so the last one goes in first.
        while (i > 0) {
            i--;
            c->Index().Insert(IndexRoot(r), blocks[i], blocks[i]->Payload());
        }
        std::free(blocks);
    }
}

// Allocation with the lock held (or not needed) and the flags combined.
void* AllocateLocked(Region* heap, size_t size, uint32_t flags) {
    if (size > kAxoMaxPayload) return nullptr;
    uint32_t s = size ? static_cast<uint32_t>(RoundUp(size, 8)) : 8;
    uint32_t regionFlags = (flags & kAxoHeapNoDialog) | kAxoHeapNoLock;
    Block* got = nullptr;
    bool freshPages = false;
    if (!heap->parent && 2ull * s >= heap->growth) {
        // A large block gets a region of its own at the tail of the list.
        if (!ReserveRange(heap)) return nullptr;
        Region* r =
            NewRegion(RoundUp(s + kAxoLargeBlockOffset, kPage), regionFlags, nullptr, flags);
        if (!r) return nullptr;
        AppendAtTail(heap, r);
        AddRange(heap, r);
        r->firstFree = nullptr;
        got = Carve(heap, r, r->FirstBlock(), r->size - static_cast<uint32_t>(kAxoLargeBlockOffset));
        freshPages = true;
    } else {
        // The regions in list order up to the first without a free list,
        // entering those whose bound may serve the request.
        if (heap->firstFree && heap->largestFree >= s) got = SearchRegion(heap, heap, s);
        const AxoHeapControl* c = heap->control;
        for (uint32_t i = 0; !got && i < c->ordered; i++) {
            if (c->bounds[i] >= s) got = SearchRegion(heap, c->order[i], s);
        }
        ConsiderIndex(heap);
        if (!got) {
            size_t want = s + kRegionOverhead;
            if (!heap->parent) want = std::max<size_t>(want, heap->growth);
            want = RoundUp(want, kPage);
            if (!ReserveRange(heap)) return nullptr;
            // A further region is searched right after the first, so its
            // blocks are carved from it until it is full: its pages are
            // mapped at once rather than faulted in one by one, unless the
            // growth size makes it large.
            Region* r = NewRegion(want, regionFlags, heap->parent, flags, want <= kMapAllLimit);
            if (!r) return nullptr;
            InsertAfterFirst(heap, r);
            AddRange(heap, r);
            got = SearchRegion(heap, r, s);
        }
    }
    void* p = PayloadOf(got);
    // Pages fresh from the system already read as zeros.
    if ((flags & kAxoHeapZeroFill) && !freshPages) axoFillMemory(p, 0, got->Payload());
    return p;
}

// ---- Release ----

// The allocated block whose payload is `p` in region `r`, or null. The
// chain of headers around it must agree, so that a stale header (a block
// freed twice, merged away or handed out again) is never taken for a block.
inline Block* ValidBlock(Region* r, void* p) {
    uintptr_t off = reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(r) - 8;
    if (off < kAxoRegionHeaderSize + 16 || off + 16 > r->size) return nullptr;
    Block* b = At(r, static_cast<uint32_t>(off));
    if ((b->word0 & (kAxoBlockSignature | kAxoBlockFirst | kAxoBlockFree)) != kAxoBlockSignature)
        return nullptr;
    uint64_t end = off + 8 + b->Payload();
    if (b->IsLast()) {
        if (end != r->size) return nullptr;
    } else {
        if (end + 16 > r->size) return nullptr;
        Block* n = At(r, static_cast<uint32_t>(end));
        if (!(n->word0 & kAxoBlockSignature) || n->prevOffset != off) return nullptr;
    }
    uint32_t prevOff = b->prevOffset;
    if (prevOff < kAxoRegionHeaderSize || prevOff + 16 > off) return nullptr;
    Block* prev = At(r, prevOff);
    if (!(prev->word0 & kAxoBlockSignature) || prevOff + 8 + prev->Payload() != off) return nullptr;
    return b;
}

void FreeLocked(Region* heap, Region* r, Block* b) {
    Changing(r);
    uint32_t payload = b->Payload();
    Block* prev = At(r, b->prevOffset);
    Block* result;
    if (prev->IsFree()) {
        // The block's header is cleared first: the grown block's links may
        // take its place.
        Block* after = b->IsLast() ? nullptr : NextOf(b);
        b->word0 = 0;
        const uint32_t old = prev->Payload();
        SetPayload(prev, old + 8 + payload);
        Resized(heap, r, prev, old);
        r->freeBytes += payload + 8;
        if (!after) {
            prev->word0 |= kAxoBlockLast;
        } else {
            after->prevOffset = OffsetOf(r, prev);
        }
        result = prev;
    } else {
        b->word0 |= kAxoBlockFree;
        InsertAfterAnchor(heap, r, b);
        r->freeBytes += payload;
        result = b;
    }
    if (!result->IsLast()) {
        Block* next = NextOf(result);
        if (next->IsFree()) {
            UnlinkFree(heap, r, next);
            Block* after = next->IsLast() ? nullptr : NextOf(next);
            const uint32_t merged = next->Payload();
            next->word0 = 0;
            const uint32_t old = result->Payload();
            SetPayload(result, old + 8 + merged);
            Resized(heap, r, result, old);
            r->freeBytes += 8;
            if (!after) {
                result->word0 |= kAxoBlockLast;
            } else {
                after->prevOffset = OffsetOf(r, result);
            }
        }
    }
    if (result->Payload() > r->largestFree) {
        r->largestFree = result->Payload();
        RegionChanged(heap, r);
    }
    if (r == heap) return;
    if (result->IsFirst() && result->IsLast()) {
        if (!r->firstFree) {
            ReleaseRegion(heap, r);
            return;
        }
        // Keep at most one empty ordinary region, at the front.
        Region* front = heap->next;
        if (front == r) return;
        Unlink(heap, r);
        InsertAfterFirst(heap, r);
        if (IsEmptyOrdinary(front)) ReleaseRegion(heap, front);
    } else if (r->prev != heap && r->prev->freeBytes < r->freeBytes) {
        SwapWithPrevious(heap, r);
    }
}

Region* ExistingHeap(AxoHeapHandle heap) {
    return heap ? static_cast<Region*>(heap) : g_global.load(std::memory_order_acquire);
}

// The heap a call names; for handle 0 the global heap, made on the first
// call (every later one finds it without a call).
Region* HeapOrGlobal(AxoHeapHandle heap) {
    if (Region* r = ExistingHeap(heap)) return r;
    return static_cast<Region*>(axoGetGlobalHeap());
}

bool Aligned(const void* p) {
    return (reinterpret_cast<uintptr_t>(p) & 7) == 0;
}

// Starts bringing in the header in front of `p` before the lock is taken:
// the header is read only once the pointer is matched to its region, under
// the lock, and no load starts before the lock's atomic exchange is done,
// while a prefetch may. A prefetch never faults, so a pointer that turns out
// to be no block's costs nothing but the prefetch.
void PrefetchHeader(const void* p) {
    __builtin_prefetch(static_cast<const char*>(p) - kAxoBlockHeaderSize);
}

// Moves a block to a new one of `size` bytes, copying `copy` bytes. The old
// block stays as it was when no new block can be had.
void* MoveBlock(Region* heap, Region* r, Block* b, size_t size, size_t copy, uint32_t flags) {
    void* q = AllocateLocked(heap, size, flags | kAxoHeapNoLock);
    if (!q) return nullptr;
    axoMoveMemory(q, PayloadOf(b), copy);
    FreeLocked(heap, r, b);
    return q;
}

// ---- Stack heaps ----

struct StackSegment {
    StackSegment* next;
    StackSegment* current;  // the segment allocations come from (first segment only)
    uint32_t growth;
    uint32_t capacity;  // data bytes; the data starts right after the header
    uint32_t used;
    uint32_t reserved;
    char* Data() { return reinterpret_cast<char*>(this) + sizeof(StackSegment); }
};
static_assert(sizeof(StackSegment) == 32, "stack segment header is 32 bytes");

constexpr size_t kMaxSegmentSize = 0xFFFFF000u;

StackSegment* NewSegment(size_t size, uint32_t growth) {
    if (size > kMaxSegmentSize) return nullptr;
    auto* s = static_cast<StackSegment*>(plat::CommitPages(size));
    if (!s) return nullptr;
    s->next = nullptr;
    s->current = s;
    s->growth = growth;
    s->capacity = static_cast<uint32_t>(size - sizeof(StackSegment));
    s->used = 0;
    return s;
}

void ReleaseSegment(StackSegment* s) {
    plat::ReleasePages(s, s->capacity + sizeof(StackSegment));
}

}  // namespace

// ---- Checking (for tests and diagnostics) ----

// The region order must hold the further ordinary regions in list order,
// each with its present bound.
static const char* CheckRegionIndex(Region* heap) {
    const AxoHeapControl* c = heap->control;
    uint32_t i = 0;
    for (Region* r = heap->next; r && r->firstFree; r = r->next, i++) {
        if (i >= c->ordered || c->order[i] != r) return "region order differs from the region list";
        if (c->bounds[i] != r->largestFree) return "region order holds a stale bound";
        if (r->place != i) return "region keeps a wrong place in the region order";
    }
    if (i != c->ordered) return "region order holds regions past the list";
    return nullptr;
}

// A size list of a region must hold the blocks of its free list whose
// payload is `least` or more, in its order, and end at its tail.
static const char* CheckSizeList(Region* r, const SizeList& list, uint32_t least) {
    uint32_t listed = *list.head, before = 0;
    for (uint32_t f = LinksOf(r->firstFree)->next; f; f = LinksOf(At(r, f))->next) {
        Block* b = At(r, f);
        if (b->Payload() < least) continue;
        if (listed != BigLinkOf(r, b)) return "size list differs from the free list";
        if (ListLinks(b, list.at)->prev != before) return "broken size-list link";
        before = listed;
        listed = ListLinks(b, list.at)->next;
    }
    if (listed) return "size list longer than its free blocks";
    if (list.tail && *list.tail != before) return "wrong size-list tail";
    return nullptr;
}

// The index of a region must list the blocks of its free list after the
// anchor, in the same order and with the same payloads.
static const char* CheckIndex(Region* heap, Region* r) {
    AxoFreeIndex* index = IndexFor(heap, r);
    if (!index) return nullptr;
    struct Cursor {
        Region* r;
        Block* expected;
        bool agrees;
    } cursor{r, nullptr, true};
    uint32_t first = LinksOf(r->firstFree)->next;
    cursor.expected = first ? At(r, first) : nullptr;
    bool sound = index->Visit(
        *IndexRoot(r),
        [](void* context, const void* block, uint32_t payload) {
            auto* c = static_cast<Cursor*>(context);
            if (block != c->expected || c->expected->Payload() != payload) {
                c->agrees = false;
                return false;
            }
            uint32_t next = LinksOf(c->expected)->next;
            c->expected = next ? At(c->r, next) : nullptr;
            return true;
        },
        &cursor);
    if (!sound) return "free-block index out of shape";
    if (!cursor.agrees || cursor.expected) return "free-block index differs from the free list";
    return nullptr;
}

const char* axoHeapCheckConsistency(AxoHeapHandle handle) {
    Region* heap = ExistingHeap(handle);
    if (!heap) return nullptr;
    HeapLock lock(heap, heap->flags);
    if (heap->prev) return "first region has a predecessor";
    uint32_t regions = 0;
    uint64_t indexed = 0;
    Region* tail = heap;
    for (Region* r = heap; r; r = r->next) {
        if (++regions > heap->control->count) return "region list longer than the index";
        if (FindRegion(heap, r) != r) return "region missing from the index";
        if (r != heap && r->prev != tail) return "broken previous link";
        tail = r;
        // The chain of blocks covers the region exactly.
        uint64_t freeSum = 0, freeBlocks = 0, largest = 0;
        uint32_t off = kAxoRegionHeaderSize, prevOff = 0;
        bool prevFree = false;
        for (;;) {
            if (off + 16 > r->size) return "block outside its region";
            Block* b = At(r, off);
            if (!(b->word0 & kAxoBlockSignature)) return "block without signature";
            if (b->IsFirst() != (off == kAxoRegionHeaderSize)) return "misplaced first bit";
            if (b->prevOffset != prevOff) return "broken preceding-block offset";
            if (b->Payload() < 8 || (b->Payload() & 7)) return "bad payload size";
            if (b->IsFree()) {
                if (prevFree) return "two free neighbours";
                freeSum += b->Payload();
                freeBlocks++;
                largest = std::max<uint64_t>(largest, b->Payload());
            }
            prevFree = b->IsFree();
            uint64_t end = uint64_t(off) + 8 + b->Payload();
            if (b->IsLast()) {
                if (end != r->size) return "last block does not end the region";
                break;
            }
            prevOff = off;
            off = static_cast<uint32_t>(end);
        }
        if (freeSum != r->freeBytes) return "free bytes do not match the free blocks";
        if (!r->firstFree) {
            if (r == heap || freeBlocks != 1 || !r->FirstBlock()->IsFree())
                return "region without a free list holds more than one block";
            continue;
        }
        if (r->firstFree != r->FirstBlock() || LinksOf(r->firstFree)->prev != 0)
            return "free list does not start with the anchor";
        if (largest > uint64_t(r->largestFree) + 32) return "largest-free bound too low";
        uint64_t listed = 0;
        uint32_t before = 0;
        for (Block* b = r->firstFree; b;) {
            if (++listed > freeBlocks) return "free list longer than the free blocks";
            if (!b->IsFree()) return "allocated block in the free list";
            if (LinksOf(b)->prev != before) return "broken free-list link";
            before = OffsetOf(r, b);
            uint32_t next = LinksOf(b)->next;
            b = next ? At(r, next) : nullptr;
        }
        if (listed != freeBlocks) return "free block missing from the free list";
        // The big and huge lists hold the big and huge blocks of the free
        // list in its order.
        if (BigHead(r)) {
            if (const char* fault = CheckSizeList(r, BigList(heap, r), kBig)) return fault;
            if (const char* fault = CheckSizeList(r, HugeList(heap, r), kHuge)) return fault;
            uint32_t last = 0;
            for (uint32_t at = LinksOf(r->firstFree)->next; at; at = LinksOf(At(r, at))->next)
                last = at;
            if (*TailOf(r) != last) return "wrong free-list tail";
            if (ListedOf(heap, r) != listed - 1) return "wrong count of free-list blocks";
        }
        if (const char* fault = CheckIndex(heap, r)) return fault;
        indexed += listed - 1;
    }
    if (heap->control->Index().Enabled() && indexed != heap->control->Index().Count())
        return "index holds blocks of no free list";
    if (regions != heap->control->count) return "index holds regions not in the list";
    if (const char* fault = CheckRegionIndex(heap)) return fault;
    if (heap->next ? heap->last != tail : heap->last != nullptr) return "wrong last region";
    return nullptr;
}

bool axoHeapIsIndexed(AxoHeapHandle handle) {
    Region* heap = ExistingHeap(handle);
    if (!heap) return false;
    HeapLock lock(heap, heap->flags);
    return heap->control->Index().Enabled();
}

extern "C" {

AxoHeapHandle axoHeapCreate(size_t initialSize, size_t growthSize, uint32_t flags,
                            AxoHeapHandle parent) {
    if (initialSize > kAxoMaxRegionSize || growthSize > kAxoMaxRegionSize) return nullptr;
    size_t size = initialSize ? RoundUp(initialSize, kPage) : kDefaultSize;
    size_t growth = growthSize ? growthSize : kDefaultSize;
    AxoHeapControl* control = NewControl(!(flags & kAxoHeapNoLock));
    if (!control) return nullptr;
    Region* r = NewRegion(size, flags, static_cast<Region*>(parent), flags);
    if (!r) {
        DeleteControl(control);
        return nullptr;
    }
    r->growth = static_cast<uint32_t>(growth);
    r->refCount = 1;
    r->control = control;
    AddRange(r, r);
    return r;
}

void axoHeapDestroy(AxoHeapHandle handle) {
    if (!handle) return;
    auto* heap = static_cast<Region*>(handle);
    if (__atomic_fetch_sub(&heap->refCount, 1, __ATOMIC_ACQ_REL) != 1) return;
    Region* expected = heap;
    g_global.compare_exchange_strong(expected, nullptr);
    DeleteControl(heap->control);
    heap->control = nullptr;
    for (Region* r = heap; r;) {
        Region* next = r->next;
        ReleaseRegionMemory(r);
        r = next;
    }
}

void* axoHeapAllocate(AxoHeapHandle handle, size_t size, uint32_t flags) {
    Region* heap = HeapOrGlobal(handle);
    if (!heap) return nullptr;
    uint32_t f = Combined(heap, flags);
    HeapLock lock(heap, f);
    return AllocateLocked(heap, size, f);
}

void axoHeapFree(AxoHeapHandle handle, void* p, uint32_t flags) {
    if (!p || !Aligned(p)) return;
    Region* heap = ExistingHeap(handle);
    if (!heap) return;
    uint32_t f = Combined(heap, flags);
    PrefetchHeader(p);
    HeapLock lock(heap, f);
    Region* r = FindRegion(heap, HeaderOf(p));
    if (!r) return;
    if (Block* b = ValidBlock(r, p)) FreeLocked(heap, r, b);
}

void* axoHeapReallocate(AxoHeapHandle handle, void* p, size_t size, uint32_t flags) {
    if (!p) return axoHeapAllocate(handle, size, flags);
    if (!Aligned(p)) return nullptr;
    Region* heap = ExistingHeap(handle);
    if (!heap) return nullptr;
    uint32_t f = Combined(heap, flags);
    HeapLock lock(heap, f);
    Region* r = FindRegion(heap, HeaderOf(p));
    if (!r) return nullptr;
    Block* b = ValidBlock(r, p);
    if (!b || size > kAxoMaxPayload) return nullptr;
    uint32_t want = size ? static_cast<uint32_t>(RoundUp(size, 8)) : 8;
    uint32_t cur = b->Payload();
    if (want == cur) return p;
    Block* next = b->IsLast() ? nullptr : NextOf(b);
    if (next && !next->IsFree()) next = nullptr;
    char* payload = PayloadOf(b);
    if (want > cur) {
        uint64_t available = cur + (next ? 8ull + next->Payload() : 0);
        if (available < want) return MoveBlock(heap, r, b, size, cur, f);
        uint32_t need = want - cur;
        if (need >= next->Payload() / 2) {
            UnlinkFree(heap, r, next);
            SetPayload(b, cur + 8 + next->Payload());
            r->freeBytes -= next->Payload();
            if (next->IsLast()) {
                b->word0 |= kAxoBlockLast;
            } else {
                NextOf(next)->prevOffset = OffsetOf(r, b);
            }
        } else {
            ShiftFreeHeader(heap, r, next, need);
            SetPayload(b, want);
            r->freeBytes -= need;
        }
        if (f & kAxoHeapZeroFill) axoFillMemory(payload + cur, 0, b->Payload() - cur);
        return p;
    }
    if (next) {
        Block* moved = ShiftFreeHeader(heap, r, next, -static_cast<ptrdiff_t>(cur - want));
        SetPayload(b, want);
        r->freeBytes += cur - want;
        if (moved->Payload() > r->largestFree) {
            r->largestFree = moved->Payload();
            RegionChanged(heap, r);
        }
    } else if (b->IsLast() && !(want > 256 && want > heap->growth / 16)) {
        return MoveBlock(heap, r, b, size, size, f);
    }
    if (f & kAxoHeapZeroFill) axoFillMemory(payload + size, 0, b->Payload() - size);
    return p;
}

ptrdiff_t axoHeapGetLength(AxoHeapHandle, const void* p) {
    if (!p || !Aligned(p)) return -1;
    const Block* b = reinterpret_cast<const Block*>(static_cast<const char*>(p) - 8);
    if ((b->word0 & (kAxoBlockSignature | kAxoBlockFirst | kAxoBlockFree)) != kAxoBlockSignature)
        return -1;
    return b->Payload();
}

void axoHeapLock(AxoHeapHandle handle) {
    Region* heap = HeapOrGlobal(handle);
    if (heap && heap->control && heap->control->lock) heap->control->lock->Enter();
}

void axoHeapUnlock(AxoHeapHandle handle) {
    Region* heap = ExistingHeap(handle);
    if (heap && heap->control && heap->control->lock) heap->control->lock->Leave();
}

uint32_t axoHeapGetGlobalFlag(void) {
    return g_globalFlags.load();
}

uint32_t axoHeapSetGlobalFlag(uint32_t flags) {
    g_globalFlags.store(flags);
    return flags;
}

AxoNoMemoryHook axoHeapHookNoMemory(AxoNoMemoryHook hook) {
    g_hook.store(hook);
    return hook;
}

AxoHeapHandle axoGetGlobalHeap(void) {
    Region* heap = g_global.load(std::memory_order_acquire);
    if (heap) return heap;
    std::lock_guard<std::mutex> guard(g_globalCreation);
    heap = g_global.load(std::memory_order_acquire);
    if (!heap) {
        heap = static_cast<Region*>(axoHeapCreate(0, 0, 0, nullptr));
        g_global.store(heap, std::memory_order_release);
    }
    return heap;
}

void axoFreeGlobalHeap(void) {
    Region* heap = g_global.load(std::memory_order_acquire);
    if (!heap) return;
    axoHeapDump(heap, 100);
    axoHeapDestroy(heap);
    g_global.store(nullptr, std::memory_order_release);
}

void axoHeapDump(AxoHeapHandle handle, int maxCount) {
    Region* heap = ExistingHeap(handle);
    if (!heap) return;
    HeapLock lock(heap, Combined(heap, 0));
    int count = 0;
    for (Region* r = heap; r; r = r->next) {
        if (FindRegion(heap, r) != r) return;
        uint32_t off = kAxoRegionHeaderSize;
        for (;;) {
            if (off + 16 > r->size) return;
            Block* b = At(r, off);
            if (!(b->word0 & kAxoBlockSignature)) return;
            uint64_t end = uint64_t(off) + 8 + b->Payload();
            if (end > r->size) return;
            if (!b->IsFree()) {
                if (count >= maxCount) return;
                if (count == 0) {
                    plat::OutputDebugText(
                        PLAT_SJIS(u8"Axo の解放されていないメモリブロックがあります\n"));
                }
                const auto* bytes = reinterpret_cast<const unsigned char*>(PayloadOf(b));
                char line[160];
                int n =
                    snprintf(line, sizeof line, "block %08llXH (%d bytes) :",
                             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(bytes)),
                             static_cast<int>(b->Payload()));
                // The line ends early where the region ends.
                size_t shown = std::min<size_t>(16, r->size - (off + 8));
                for (size_t i = 0; i < shown; i++) {
                    n += snprintf(line + n, sizeof line - n, " %02X", bytes[i]);
                }
                snprintf(line + n, sizeof line - n, "\n");
                plat::OutputDebugText(line);
                count++;
            }
            if (b->IsLast()) break;
            off = static_cast<uint32_t>(end);
        }
    }
}

int axoVerifyHeapChain(AxoHeapHandle handle) {
    Region* heap = ExistingHeap(handle);
    if (!heap) return 0;
    HeapLock lock(heap, Combined(heap, 0));
    bool ok = true;
    uint32_t steps = 0;
    Region* tail = heap;
    for (Region* r = heap->next; r; r = r->next) {
        // Only addresses of the heap's own regions are followed.
        if (++steps > heap->control->count || FindRegion(heap, r) != r || r->prev != tail) {
            ok = false;
            break;
        }
        tail = r;
    }
    if (ok && heap->next && heap->last != tail) ok = false;
    if (ok) return 0;
    plat::BreakIntoDebugger();
    return 1;
}

AxoStackHeapHandle axoStackHeapCreate(size_t size, size_t growthSize) {
    if (size > kMaxSegmentSize || growthSize > kMaxSegmentSize) return nullptr;
    size_t bytes = size ? RoundUp(size, kPage) : kDefaultSize;
    size_t growth = growthSize ? growthSize : kDefaultSize;
    return NewSegment(bytes, static_cast<uint32_t>(growth));
}

void* axoStackHeapAllocate(AxoStackHeapHandle handle, size_t size) {
    auto* first = static_cast<StackSegment*>(handle);
    if (!first || size > kMaxSegmentSize - sizeof(StackSegment)) return nullptr;
    size_t n = RoundUp(size, 16);
    StackSegment* cur = first->current;
    if (cur->used + n > cur->capacity) {
        size_t bytes = RoundUp(std::max<size_t>(first->growth, n + sizeof(StackSegment)), kPage);
        StackSegment* s = NewSegment(bytes, first->growth);
        if (!s) return nullptr;
        s->next = cur->next;
        cur->next = s;
        first->current = cur = s;
        AxoTrace("Extended stack heap.\n");
    }
    void* p = cur->Data() + cur->used;
    cur->used += static_cast<uint32_t>(n);
    return p;
}

void axoStackHeapLeave(AxoStackHeapHandle handle, void* p) {
    auto* first = static_cast<StackSegment*>(handle);
    if (!first) return;
    StackSegment* cur = first->current;
    uintptr_t a = reinterpret_cast<uintptr_t>(p);
    uintptr_t data = reinterpret_cast<uintptr_t>(cur->Data());
    if (a < data || a >= data + cur->used || (a & 15)) return;
    cur->used = static_cast<uint32_t>(a - data);
}

void axoStackHeapFree(AxoStackHeapHandle handle) {
    auto* first = static_cast<StackSegment*>(handle);
    if (!first) return;
    for (StackSegment* s = first->next; s;) {
        StackSegment* next = s->next;
        ReleaseSegment(s);
        s = next;
    }
    first->next = nullptr;
    first->current = first;
    first->used = 0;
}

void axoStackHeapDestroy(AxoStackHeapHandle handle) {
    if (!handle) return;
    axoStackHeapFree(handle);
    ReleaseSegment(static_cast<StackSegment*>(handle));
}

}  // extern "C"
