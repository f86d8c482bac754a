// The engine's region heaps and stack heaps.
#include "base/AxoHeap.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <sys/single_threaded.h>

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
using Table = AxoHeapFreeTable;

struct RegionRange {
    uintptr_t start;
    uintptr_t end;
};

// See the free tables below.
struct AxoHeapFreeTable {
    int32_t* pay;   // payload of each entry, 0 for a hole
    uint32_t* off;  // region offset of each entry's block
    int32_t* top;   // the largest payload of each chunk of entries
    uint32_t count;  // entries in use, holes included
    uint32_t capacity;
    uint32_t holes;
    // The request size of the last search of the region that found no
    // block, or 0; any change to the region's free list or free bytes
    // clears it.
    uint32_t miss;
    // Every table of a heap is listed in its control record, so that leak
    // checkers that do not look inside region memory, where the region
    // headers point at them, still see them reachable.
    AxoHeapFreeTable* prevTable;
    AxoHeapFreeTable* nextTable;
};

// The regions that meet one chunk of the address space (at most two when
// every region is at least a chunk long), so that most releases find their
// region without searching the ranges.
struct alignas(32) ChunkRegions {
    uintptr_t chunk;   // the chunk's number + 1; 0 for a slot that holds none
    uintptr_t lo, hi;  // starts of the regions meeting it, 0 for none
    uint32_t loSize, hiSize;
};
static_assert(sizeof(ChunkRegions) == 32, "a memo slot never straddles a cache line");
constexpr uint32_t kChunkSlots = 256;

struct AxoHeapControl {
    // A memo of the regions of recently looked-up chunks, one slot for each
    // chunk number modulo kChunkSlots. Chunks are 2^chunkShift bytes, no
    // longer than the heap's shortest region can be.
    ChunkRegions chunks[kChunkSlots];
    uint32_t chunkShift;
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
    // The first region's free table (further regions keep theirs in their
    // header), and the list of all the heap's tables.
    AxoHeapFreeTable* firstTable;
    AxoHeapFreeTable* tables;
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

// The heap's index when it is on and the region has a free list.
AxoFreeIndex* IndexFor(Region* heap, Region* r) {
    if (!r->firstFree) return nullptr;
    AxoFreeIndex& index = heap->control->Index();
    return index.Enabled() ? &index : nullptr;
}

// ---- Free tables ----
//
// Each ordinary region keeps, outside its memory, a table of the blocks of
// its free list besides the anchor: their payloads and region offsets, in
// the order they joined the list, the oldest first. A block joins the list
// right after the anchor and keeps its place when it is resized or its
// header moves, so the list runs from the table's last entry down to its
// first. A block that leaves the list leaves a hole (payload 0, which no
// request fits and no sum counts) until the table is packed. Every chunk of
// kChunk entries keeps its largest payload, so that the search passes a
// chunk that cannot serve a request with one comparison, and reads no
// header of a block it does not take.
//
// A listed block of 16 bytes or more keeps its entry number in its payload
// after its free-list links; one of 8 bytes has no room for it and is
// looked up by its offset. Entry numbers stay far below the signature bit,
// so a stale one cannot pass for a block header.

constexpr uint32_t kChunk = 16;
// For the choice of the block index, a search through a table counts as a
// walk along half the listed blocks it passes, as it passes them far faster.
constexpr uint32_t kEntriesPerStep = 2;
constexpr uint32_t kFirstEntries = 32;  // a multiple of kChunk

Table*& TableOf(Region* heap, Region* r) {
    return *FirstOr(heap, r, &heap->control->firstTable, &r->table);
}

uint32_t* EntryWord(Block* b) {
    return reinterpret_cast<uint32_t*>(PayloadOf(b) + sizeof(Links));
}

// The larger of two payloads, as a value: std::max returns a reference,
// which the compiler may turn into a branch the data decides.
inline int32_t Larger(int32_t a, int32_t b) {
    return a > b ? a : b;
}

// The largest of the kChunk payloads from `p`, compared as a tree so that
// the compiler compares many at a time.
inline int32_t ChunkMax(const int32_t* p) {
    static_assert(kChunk == 16, "the tree below covers 16 payloads");
    const auto larger = Larger;
    int32_t m[8];
    for (uint32_t j = 0; j < 8; j++) m[j] = larger(p[j], p[j + 8]);
    int32_t n[4];
    for (uint32_t j = 0; j < 4; j++) n[j] = larger(m[j], m[j + 4]);
    return larger(larger(n[0], n[1]), larger(n[2], n[3]));
}

// The chunks' largest payloads are kept for whole runs of kChunk chunks, so
// that the search compares a run at once; the chunks past the capacity are
// empty.
size_t TopSlots(uint32_t capacity) {
    return RoundUp(capacity / kChunk, kChunk);
}

// Gives the table room for `capacity` entries (a multiple of kChunk); the
// entries past the count read as holes.
bool Reserve(Table* t, uint32_t capacity) {
    const size_t chunks = TopSlots(capacity);
    auto* pay = static_cast<int32_t*>(std::calloc(2 * size_t(capacity) + chunks, 4));
    if (!pay) return false;
    auto* off = reinterpret_cast<uint32_t*>(pay + capacity);
    int32_t* top = pay + 2 * size_t(capacity);
    if (t->pay) {
        std::memcpy(pay, t->pay, t->count * 4);
        std::memcpy(off, t->off, t->count * 4);
        std::memcpy(top, t->top, TopSlots(t->capacity) * 4);
        std::free(t->pay);
    }
    t->pay = pay;
    t->off = off;
    t->top = top;
    t->capacity = capacity;
    return true;
}

// An empty table of heap `c`, or null when there is no memory for one:
// the region's free list is then walked.
Table* NewTable(AxoHeapControl* c) {
    auto* t = static_cast<Table*>(std::calloc(1, sizeof(Table)));
    if (t && !Reserve(t, kFirstEntries)) {
        std::free(t);
        return nullptr;
    }
    if (t) {
        t->nextTable = c->tables;
        if (c->tables) c->tables->prevTable = t;
        c->tables = t;
    }
    return t;
}

void DeleteTable(AxoHeapControl* c, Table* t) {
    if (!t) return;
    if (t->prevTable) {
        t->prevTable->nextTable = t->nextTable;
    } else {
        c->tables = t->nextTable;
    }
    if (t->nextTable) t->nextTable->prevTable = t->prevTable;
    std::free(t->pay);
    std::free(t);
}

// Gives entry `i` a payload no smaller than its own.
void Raise(Table* t, uint32_t i, uint32_t payload) {
    const int32_t p = static_cast<int32_t>(payload);
    t->pay[i] = p;
    int32_t& top = t->top[i / kChunk];
    top = Larger(top, p);
}

// Gives entry `i` a smaller payload; its chunk's largest is found anew,
// which costs less than a branch on whether the entry held it.
void Lower(Table* t, uint32_t i, uint32_t payload) {
    t->pay[i] = static_cast<int32_t>(payload);
    t->top[i / kChunk] = ChunkMax(t->pay + (i & ~(kChunk - 1)));
}

// The entry of a listed block whose payload was `payload` when it last
// took its entry number.
uint32_t EntryOf(const Table* t, Region* r, Block* b, uint32_t payload) {
    if (payload >= 16) return *EntryWord(b);
    const uint32_t offset = OffsetOf(r, b);
    uint32_t i = t->count;
    while (t->off[--i] != offset) {
    }
    return i;
}

// Closes the holes, keeping the order; the blocks that move learn their new
// entry numbers.
void Pack(Table* t, Region* r) {
    uint32_t to = 0;
    for (uint32_t i = 0; i < t->count; i++) {
        const int32_t p = t->pay[i];
        if (!p) continue;
        if (to != i) {
            t->pay[to] = p;
            t->off[to] = t->off[i];
            if (p >= 16) *EntryWord(At(r, t->off[i])) = to;
        }
        to++;
    }
    std::memset(t->pay + to, 0, (t->count - to) * 4);
    t->count = to;
    t->holes = 0;
    for (uint32_t c = 0; c < t->capacity / kChunk; c++) t->top[c] = ChunkMax(t->pay + c * kChunk);
}

// A block that joins the list, after the anchor; false when the table can
// get no room.
bool TableAdd(Table* t, Region* r, Block* b) {
    if (t->count == t->capacity) {
        // Packing rewrites the entry numbers of the blocks that move: with
        // at least half the entries holes, that is at most one block for
        // each entry added since the last packing.
        if (t->holes >= t->count / 2) {
            Pack(t, r);
        } else if (!Reserve(t, t->capacity * 2)) {
            return false;
        }
    }
    const uint32_t i = t->count++;
    const uint32_t p = b->Payload();
    Raise(t, i, p);
    t->off[i] = OffsetOf(r, b);
    if (p >= 16) *EntryWord(b) = i;
    return true;
}

void TableRemove(Table* t, uint32_t i) {
    Lower(t, i, 0);
    t->holes++;
    // The blocks freed last are the ones most often taken, so holes
    // gather at the end, where they cost nothing to drop.
    while (t->count && !t->pay[t->count - 1]) {
        t->count--;
        t->holes--;
    }
}

// A listed block whose payload changed from `old`.
void TableResize(Table* t, Region* r, Block* b, uint32_t old) {
    const uint32_t i = EntryOf(t, r, b, old);
    if (b->Payload() >= old) {
        Raise(t, i, b->Payload());
    } else {
        Lower(t, i, b->Payload());
    }
    if (old < 16 && b->Payload() >= 16) *EntryWord(b) = i;
}

// The region's free list or free bytes are about to change, so the miss
// memo no longer holds.
void Changing(Table* t) {
    if (t) t->miss = 0;
}

// A free block that grew in place from `old` by merging: the merges of
// releases, which come for every block, cost no call unless the index is on.
inline void Grown(Region* heap, Region* r, Table* t, Block* b, uint32_t old) {
    if (b == r->firstFree) return;
    if (t) {
        const uint32_t i = EntryOf(t, r, b, old);
        Raise(t, i, b->Payload());
        if (old < 16) *EntryWord(b) = i;
    }
    if (AxoFreeIndex* index = IndexFor(heap, r)) index->Resize(IndexRoot(r), b, b->Payload());
}

// Tells the table and the index that a free block's payload changed in
// place from `old`. The anchor is on neither.
void Resized(Region* heap, Region* r, Table* t, Block* b, uint32_t old) {
    if (b == r->firstFree) return;
    if (t) TableResize(t, r, b, old);
    if (AxoFreeIndex* index = IndexFor(heap, r)) index->Resize(IndexRoot(r), b, b->Payload());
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

// The bound of a region with a table, brought down to the largest payload
// left in it (the anchor's or a listed block's, by the chunk maxima). No
// request that a block of the region fits is larger, so the search still
// enters every region it would have served from, and passes by the ones it
// would have walked to no end.
[[gnu::noinline]] void LowerBound(Region* heap, Region* r, const Table* t) {
    int32_t most = static_cast<int32_t>(r->firstFree->Payload());
    for (int64_t run = (static_cast<int64_t>(t->count) - 1) / (kChunk * kChunk); run >= 0; run--)
        most = Larger(most, ChunkMax(t->top + run * kChunk));
    if (static_cast<uint32_t>(most) < r->largestFree) {
        r->largestFree = static_cast<uint32_t>(most);
        RegionChanged(heap, r);
    }
}
// A listed block (or a further anchor) that held `old` bytes was carved or
// taken whole: when it may have been the region's largest, the bound comes
// down. The first block of a region, carved by CarveFirst, is left out: it is
// carved by most requests, and its bound goes stale by a few bytes a carve.
inline void Carved(Region* heap, Region* r, const Table* t, uint32_t old) {
    if (t && old >= r->largestFree) LowerBound(heap, r, t);
}

uint32_t Combined(Region* heap, uint32_t flags) {
    return heap->flags | flags | g_globalFlags.load(std::memory_order_relaxed);
}

// Holds a heap's lock unless the flags say that the caller holds it.
class HeapLock {
public:
    HeapLock(Region* heap, uint32_t flags) {
        if (!(flags & kAxoHeapNoLock) && heap->control) lock_ = heap->control->lock;
        // A process of one thread has no other thread to keep out: only
        // this call is in the heap, and a thread is only started by a call
        // that ends before it (which then orders these writes before the
        // new thread's reads). A lock taken by axoHeapLock is still held.
        if (__libc_single_threaded) lock_ = nullptr;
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
    // Aligned for the memo slots, which calloc does not promise.
    constexpr size_t kAlign = alignof(AxoHeapControl);
    auto* c = static_cast<AxoHeapControl*>(
        std::aligned_alloc(kAlign, RoundUp(sizeof(AxoHeapControl), kAlign)));
    if (!c) return nullptr;
    std::memset(static_cast<void*>(c), 0, sizeof(AxoHeapControl));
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
    while (c->tables) DeleteTable(c, c->tables);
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

// Empties the memo slots of the chunks that [start, end) meets, whose
// regions change.
void ForgetChunks(AxoHeapControl* c, uintptr_t start, uintptr_t end) {
    const uintptr_t first = start >> c->chunkShift, last = (end - 1) >> c->chunkShift;
    if (last - first >= kChunkSlots) {
        for (ChunkRegions& e : c->chunks) e.chunk = 0;
        return;
    }
    for (uintptr_t k = first; k <= last; k++) {
        ChunkRegions& e = c->chunks[k % kChunkSlots];
        if (e.chunk == k + 1) e.chunk = 0;
    }
}

void AddRange(Region* heap, Region* r) {
    AxoHeapControl* c = heap->control;
    uintptr_t start = reinterpret_cast<uintptr_t>(r);
    uint32_t at = UpperBound(c, start);
    std::memmove(c->ranges + at + 1, c->ranges + at, (c->count - at) * sizeof(RegionRange));
    c->ranges[at] = RegionRange{start, End(r)};
    c->count++;
    ForgetChunks(c, start, End(r));
}

void RemoveRange(Region* heap, Region* r) {
    AxoHeapControl* c = heap->control;
    uint32_t at = UpperBound(c, reinterpret_cast<uintptr_t>(r));
    if (at == 0 || c->ranges[at - 1].start != reinterpret_cast<uintptr_t>(r)) return;
    at--;
    std::memmove(c->ranges + at, c->ranges + at + 1, (c->count - at - 1) * sizeof(RegionRange));
    c->count--;
    PadRanges(c->ranges, c->count, c->count + 1);
    ForgetChunks(c, reinterpret_cast<uintptr_t>(r), End(r));
}

// The region of the ranges that contains `a`, or null.
Region* FindRange(AxoHeapControl* c, uintptr_t a) {
    uint32_t at = UpperBound(c, a);
    if (at == 0 || a >= c->ranges[at - 1].end) return nullptr;
    return reinterpret_cast<Region*>(c->ranges[at - 1].start);
}

// Fills the memo slot of chunk `k` from the ranges; false when more than
// two regions meet the chunk.
bool FillChunk(AxoHeapControl* c, uintptr_t k) {
    const uintptr_t start = k << c->chunkShift;
    const uintptr_t last = start + ((uintptr_t(1) << c->chunkShift) - 1);
    uint32_t at = UpperBound(c, start);
    if (at > 0 && c->ranges[at - 1].end > start) at--;
    uintptr_t found[2] = {0, 0};
    uint32_t sizes[2] = {0, 0};
    uint32_t n = 0;
    for (; at < c->count && c->ranges[at].start <= last; at++, n++) {
        if (n == 2) return false;
        found[n] = c->ranges[at].start;
        sizes[n] = static_cast<uint32_t>(c->ranges[at].end - c->ranges[at].start);
    }
    c->chunks[k % kChunkSlots] = ChunkRegions{k + 1, found[0], found[1], sizes[0], sizes[1]};
    return true;
}

// FindRegion for an address whose chunk is not in the memo.
[[gnu::noinline]] Region* FindRegionSlow(AxoHeapControl* c, uintptr_t a) {
    const uintptr_t k = a >> c->chunkShift;
    if (!FillChunk(c, k)) return FindRange(c, a);
    const ChunkRegions& e = c->chunks[k % kChunkSlots];
    if (a - e.lo < e.loSize) return reinterpret_cast<Region*>(e.lo);
    if (a - e.hi < e.hiSize) return reinterpret_cast<Region*>(e.hi);
    return nullptr;
}

// The heap's region that contains `address`, or null. Every release and
// reallocation asks, so the memo's answer is had without a call.
inline Region* FindRegion(Region* heap, const void* address) {
    AxoHeapControl* c = heap->control;
    if (!c) return nullptr;
    const uintptr_t a = reinterpret_cast<uintptr_t>(address);
    const uintptr_t k = a >> c->chunkShift;
    const ChunkRegions& e = c->chunks[k % kChunkSlots];
    if (e.chunk != k + 1) return FindRegionSlow(c, a);
    if (a - e.lo < e.loSize) return reinterpret_cast<Region*>(e.lo);
    if (a - e.hi < e.hiSize) return reinterpret_cast<Region*>(e.hi);
    return nullptr;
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
    DeleteTable(heap->control, r->table);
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

// Takes a block other than the anchor off its region's free list; `entry`
// is its table entry when known, else -1.
void UnlinkFree(Region* heap, Region* r, Table* t, Block* b, int64_t entry = -1) {
    Changing(t);
    if (t) TableRemove(t, entry >= 0 ? static_cast<uint32_t>(entry) : EntryOf(t, r, b, b->Payload()));
    if (AxoFreeIndex* index = IndexFor(heap, r)) index->Remove(IndexRoot(r), b);
    Links* l = LinksOf(b);
    if (l->prev) LinksOf(At(r, l->prev))->next = l->next;
    if (l->next) LinksOf(At(r, l->next))->prev = l->prev;
}

// Freed blocks go second, right after the anchor.
void InsertAfterAnchor(Region* heap, Region* r, Table*& t, Block* b) {
    Changing(t);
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
    if (t && !TableAdd(t, r, b)) {
        // No room for the entry: the region's free list is walked from now.
        DeleteTable(heap->control, t);
        TableOf(heap, r) = t = nullptr;
    }
    Links* al = LinksOf(anchor);
    uint32_t self = OffsetOf(r, b);
    bl->prev = OffsetOf(r, anchor);
    bl->next = al->next;
    if (al->next) LinksOf(At(r, al->next))->prev = self;
    al->next = self;
}

// Moves a free block's header by `delta` bytes (a multiple of 8, up or down)
// while the block keeps its place in the free list and its flags. The block
// is never the anchor, which is the region's first block.
Block* ShiftFreeHeader(Region* heap, Region* r, Block* f, ptrdiff_t delta) {
    Table* const t = TableOf(heap, r);
    Changing(t);
    Block old = *f;
    Links links = *LinksOf(f);
    // Everything is read before the moved header and links overwrite it.
    const uint32_t entry = t ? EntryOf(t, r, f, old.Payload()) : 0;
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
    if (t) {
        if (delta < 0) {
            Raise(t, entry, moved->Payload());
        } else {
            Lower(t, entry, moved->Payload());
        }
        t->off[entry] = self;
        if (moved->Payload() >= 16) *EntryWord(moved) = entry;
    }
    if (AxoFreeIndex* index = IndexFor(heap, r)) index->Move(IndexRoot(r), f, moved, moved->Payload());
    return moved;
}

// ---- Allocation ----

// Hands out a free block whole, for a request that leaves it less than 32
// bytes to spare.
[[gnu::noinline]] Block* TakeWhole(Region* heap, Region* r, Table* t, Block* b, int64_t entry) {
    UnlinkFree(heap, r, t, b, entry);
    b->word0 &= ~kAxoBlockFree;
    r->freeBytes -= b->Payload();
    Carved(heap, r, t, b->Payload());
    return b;
}

// Carves `s` bytes from a free block; returns the allocated block. `entry`
// is the block's table entry when known, else -1.
inline Block* Carve(Region* heap, Region* r, Table* t, Block* b, uint32_t s, int64_t entry) {
    Changing(t);
    const uint32_t p = b->Payload();
    if (!b->IsFirst() && p < s + 32) return TakeWhole(heap, r, t, b, entry);
    const uint32_t rest = p - 8 - s;
    SetPayload(b, rest);
    if (entry >= 0) {
        // A listed block of 40 bytes or more: its entry number stays.
        Lower(t, static_cast<uint32_t>(entry), rest);
        if (AxoFreeIndex* index = IndexFor(heap, r)) index->Resize(IndexRoot(r), b, rest);
    } else if (b != r->firstFree) {
        Resized(heap, r, t, b, p);
    }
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
    Carved(heap, r, t, p);
    return n;
}

// Carves `s` bytes from the region's first block, which is always split and
// is on no table or index: the carve of most requests that a region's
// anchor serves, a call that saves few registers where the general carve
// saves many.
[[gnu::noinline]] Block* CarveFirst(Region* r, Table* t, Block* b, uint32_t s) {
    Changing(t);
    const uint32_t rest = b->Payload() - 8 - s;
    SetPayload(b, rest);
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

// Carves `s` bytes from the block of table entry `i`. Its payload is known
// before its header is read, so the lines of the headers that the carve
// writes are asked for at once with the block's own.
inline Block* CarveListed(Region* heap, Region* r, Table* t, uint32_t i, uint32_t s) {
    Block* b = At(r, t->off[i]);
    const uint32_t p = static_cast<uint32_t>(t->pay[i]);
    __builtin_prefetch(PayloadOf(b) + p - 8 - s, 1);
    __builtin_prefetch(PayloadOf(b) + p, 1);
    return Carve(heap, r, t, b, s, i);
}

// A search of region `r` for `s` bytes that found nothing: the request is
// remembered, and the region's bound is lowered to what the walk saw (the
// budget it left, or the largest payload it passed).
Block* Missed(Region* heap, Region* r, Table* t, uint32_t s, int64_t budget, int64_t largest) {
    if (t) t->miss = s;
    const int64_t bound = std::max(budget, largest);
    if (bound < r->largestFree) {
        r->largestFree = static_cast<uint32_t>(bound);
        RegionChanged(heap, r);
    }
    return nullptr;
}

// Four payloads, compared side by side (the compiler's vectors, which it
// lowers to whatever the target has).
typedef int32_t Lanes4 __attribute__((vector_size(16)));

// The lanes of `v` in the order given.
template <int a, int b, int c, int d>
inline Lanes4 Swapped(Lanes4 v) {
#if defined(__clang__)
    return __builtin_shufflevector(v, v, a, b, c, d);
#else
    return __builtin_shuffle(v, Lanes4{a, b, c, d});
#endif
}

// The last of the kChunk values from `p` that is at least `need`, or -1
// when none is: the values are compared four at a time into a bit each,
// and the highest bit set tells, so that where it lies costs no branch.
inline int32_t LastAtLeast(const int32_t* p, int32_t need) {
    static_assert(kChunk == 16, "four times four lanes cover the chunk");
    const Lanes4 n = {need, need, need, need};
    Lanes4 bits = {0, 0, 0, 0};
    for (uint32_t q = 0; q < 4; q++) {
        Lanes4 v;
        std::memcpy(&v, p + 4 * q, sizeof v);
        const int32_t w = 1 << (4 * q);
        const Lanes4 weight = {w, w << 1, w << 2, w << 3};
        bits |= (v >= n) & weight;
    }
    bits |= Swapped<2, 3, 0, 1>(bits);
    bits |= Swapped<1, 0, 3, 2>(bits);
    const uint32_t at = static_cast<uint32_t>(bits[0]);
    return at ? 31 - __builtin_clz(at) : -1;
}

// The sum of the kChunk payloads from `p`. They are payloads of distinct
// blocks of one region, so the sum fits in 31 bits.
inline uint32_t ChunkSum(const int32_t* p) {
    Lanes4 sum = {0, 0, 0, 0};
    for (uint32_t q = 0; q < 4; q++) {
        Lanes4 v;
        std::memcpy(&v, p + 4 * q, sizeof v);
        sum += v;
    }
    sum += Swapped<2, 3, 0, 1>(sum);
    sum += Swapped<1, 0, 3, 2>(sum);
    return static_cast<uint32_t>(sum[0]);
}

// The entry of the first listed block (in list order) whose payload is at
// least `need`, or -1. The chunks are tried from the last one down, a run
// of kChunk chunks at once by their largest payloads, so that the chunk
// that holds the block is found without a branch for each chunk passed.
// With -1, `largest` receives the largest payload of the table.
inline int64_t FirstAtLeast(const Table* t, int32_t need, int32_t* largest) {
    const int64_t last = static_cast<int64_t>(t->count) - 1;
    for (int64_t run = last / (kChunk * kChunk); run >= 0; run--) {
        const int32_t* const tops = t->top + run * kChunk;
        const int32_t c = LastAtLeast(tops, need);
        if (c < 0) continue;
        const int64_t chunk = run * kChunk + c;
        return chunk * kChunk + LastAtLeast(t->pay + chunk * kChunk, need);
    }
    int32_t most = 0;
    for (int64_t run = last / (kChunk * kChunk); run >= 0; run--)
        most = Larger(most, ChunkMax(t->top + run * kChunk));
    *largest = most;
    return -1;
}

// The largest payload of the entries from `from` on.
int32_t LargestFrom(const Table* t, uint32_t from) {
    if (from >= t->count) return 0;
    const uint32_t chunk = from / kChunk;
    const uint32_t end = std::min(t->count, (chunk + 1) * kChunk);
    int32_t m = 0;
    for (uint32_t i = from; i < end; i++) m = Larger(m, t->pay[i]);
    for (uint32_t c = chunk + 1; c <= (t->count - 1) / kChunk; c++) m = Larger(m, t->top[c]);
    return m;
}

// The search of SearchRegion past the anchor, which could not serve the
// request, through the region's table; `budget` is the region's free bytes
// less 32.
//
// The walk along the list takes the first block whose payload is at least
// s + 8, unless the cut-off ends it first: it ends after a block when the
// payloads of the blocks after it add up to less than s + 32, so it reaches
// a block exactly when the payloads from it to the end of the list (its own
// included) add up to s + 32 or more. When it takes no block, it leaves
// the budget at the payloads of the blocks it did not reach less 32, and
// it has seen the anchor and the blocks it reached.
[[gnu::noinline]] Block* SearchTable(Region* heap, Region* r, Table* t, uint32_t s,
                                     int64_t budget) {
    const uint32_t first = r->firstFree->Payload();
    int64_t largest = first;
    budget -= first;
    if (budget >= s) {
        const uint64_t least = uint64_t(s) + 32;
        const int32_t need = static_cast<int32_t>(s + 8);
        // The block freed last first: the walk always reaches it, since the
        // listed payloads add up to the budget above, s + 32 or more.
        const uint32_t last = t->count - 1;
        if (t->pay[last] >= need) return CarveListed(heap, r, t, last, s);
        int32_t most = 0;
        const int64_t i = FirstAtLeast(t, need, &most);
        if (i >= 0) {
            uint64_t reach = static_cast<uint32_t>(t->pay[i]);
            for (int64_t j = i; reach < least && j > 0;) reach += static_cast<uint32_t>(t->pay[--j]);
            if (reach >= least) {
                heap->control->walked += (last - i) / kEntriesPerStep;
                return CarveListed(heap, r, t, static_cast<uint32_t>(i), s);
            }
        }
        // The listed payloads add up to the budget above, s + 32 or more, so
        // the walk reaches the last entries. The largest payload of those it
        // reaches is the table's own unless that lies only among the first
        // entries, which it does not reach.
        uint64_t below = 0;
        uint32_t from = 0;
        int32_t unreached = 0;
        // The first entries are often holes of blocks long since taken.
        while (!t->top[from / kChunk]) from += kChunk;
        // Whole chunks that the walk does not reach, then entry by entry.
        for (uint32_t sum; below + (sum = ChunkSum(t->pay + from)) < least; from += kChunk) {
            below += sum;
            unreached = Larger(unreached, t->top[from / kChunk]);
        }
        for (; below + static_cast<uint32_t>(t->pay[from]) < least; from++) {
            below += static_cast<uint32_t>(t->pay[from]);
            unreached = Larger(unreached, t->pay[from]);
        }
        budget = static_cast<int64_t>(below) - 32;
        largest = std::max<int64_t>(largest, i < 0 && unreached < most ? most : LargestFrom(t, from));
        heap->control->walked += (t->count - t->holes) / kEntriesPerStep;
    }
    return Missed(heap, r, t, s, budget, largest);
}

// The walk of SearchRegion past the anchor for a region without a table,
// along its free list.
[[gnu::noinline]] Block* WalkRegion(Region* heap, Region* r, uint32_t s, int64_t budget) {
    Block* anchor = r->firstFree;
    const uint32_t first = anchor->Payload();
    int64_t largest = first;
    budget -= first;
    if (budget >= s) {
        const uint64_t need = uint64_t(s) + 8;
        uint32_t next = LinksOf(anchor)->next;
        uint32_t most = 0;
        uint64_t walked = 0;
        while (next) {
            Block* b = At(r, next);
            const uint32_t p = b->Payload();
            walked++;
            if (p >= need) {
                heap->control->walked += walked;
                return Carve(heap, r, nullptr, b, s, -1);
            }
            most = std::max(most, p);
            budget -= p;
            if (budget < s) break;
            next = LinksOf(b)->next;
        }
        heap->control->walked += walked;
        largest = std::max<int64_t>(largest, most);
    }
    return Missed(heap, r, nullptr, s, budget, largest);
}

// The walk of SearchRegion, answered by the index: the first listed block
// that fits, provided that the payloads before it leave the budget at the
// request or above.
[[gnu::noinline]] Block* WalkIndexed(Region* heap, Region* r, Table* t, AxoFreeIndex* index,
                                     uint32_t s, int64_t budget) {
    const uint32_t p = r->firstFree->Payload();
    int64_t largest = p;
    budget -= p;
    if (budget >= s) {
        const uint64_t limit = static_cast<uint64_t>(budget - s);
        uint64_t before = 0;
        void* fit = index->FirstFit(*IndexRoot(r), s + 8, &before);
        if (fit && before <= limit) return Carve(heap, r, t, static_cast<Block*>(fit), s, -1);
        uint64_t walked = 0;
        uint32_t most = 0;
        index->Walk(*IndexRoot(r), limit, &walked, &most);
        budget -= static_cast<int64_t>(walked);
        largest = std::max<int64_t>(largest, most);
    }
    return Missed(heap, r, t, s, budget, largest);
}

// First fit in one region, cut off when the free bytes left cannot hold the
// request; a walk without a fit lowers the region's bound. Most regions the
// search enters are refused at once, which costs no call: it is always put
// in line, a choice the compiler's own measure makes or unmakes with small
// changes elsewhere.
[[gnu::always_inline]] inline Block* SearchRegion(Region* heap, Region* r, uint32_t s) {
    // The anchor follows the region header, past the cache line that holds
    // the free bytes; both lines are asked for at once.
    __builtin_prefetch(Base(r) + kAxoRegionHeaderSize);
    const int64_t budget = static_cast<int64_t>(r->freeBytes) - 32;
    if (budget < s) return nullptr;
    // The same request found nothing here, and nothing changed since: it
    // would walk the same blocks to the same end, which lowered the bound
    // as far as this walk can.
    Table* const t = TableOf(heap, r);
    if (t && t->miss == s) return nullptr;
    // The anchor first, without a call: the region's first block must keep
    // 24 bytes of its own, and so must the anchor while the index is on. A
    // walk along the list counts the anchor among its blocks.
    AxoHeapControl* const c = heap->control;
    const bool indexed = c->Index().Enabled();
    if (!indexed) c->walked++;
    Block* const anchor = r->firstFree;
    if (anchor->Payload() >= uint64_t(s) + (anchor->IsFirst() || indexed ? 32 : 8))
        return anchor->IsFirst() ? CarveFirst(r, t, anchor, s) : Carve(heap, r, t, anchor, s, -1);
    if (indexed) return WalkIndexed(heap, r, t, &c->Index(), s, budget);
    if (t) return SearchTable(heap, r, t, s, budget);
    return WalkRegion(heap, r, s, budget);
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

// A large block, in a region of its own at the tail of the list.
[[gnu::noinline]] void* AllocateLarge(Region* heap, uint32_t s, uint32_t flags) {
    if (!ReserveRange(heap)) return nullptr;
    const uint32_t regionFlags = (flags & kAxoHeapNoDialog) | kAxoHeapNoLock;
    Region* r = NewRegion(RoundUp(s + kAxoLargeBlockOffset, kPage), regionFlags, nullptr, flags);
    if (!r) return nullptr;
    AppendAtTail(heap, r);
    AddRange(heap, r);
    r->firstFree = nullptr;
    // Pages fresh from the system already read as zeros.
    return PayloadOf(Carve(heap, r, nullptr, r->FirstBlock(),
                           r->size - static_cast<uint32_t>(kAxoLargeBlockOffset), -1));
}

// A further region for a request that no region could serve, and the
// request's block from it; null when no region can be had.
[[gnu::noinline]] Block* SearchNewRegion(Region* heap, uint32_t s, uint32_t flags) {
    size_t want = s + kRegionOverhead;
    if (!heap->parent) want = std::max<size_t>(want, heap->growth);
    want = RoundUp(want, kPage);
    if (!ReserveRange(heap)) return nullptr;
    // A further region is searched right after the first, so its blocks
    // are carved from it until it is full: its pages are mapped at once
    // rather than faulted in one by one, unless the growth size makes it
    // large.
    const uint32_t regionFlags = (flags & kAxoHeapNoDialog) | kAxoHeapNoLock;
    Region* r = NewRegion(want, regionFlags, heap->parent, flags, want <= kMapAllLimit);
    if (!r) return nullptr;
    r->table = NewTable(heap->control);
    InsertAfterFirst(heap, r);
    AddRange(heap, r);
    return SearchRegion(heap, r, s);
}

// Allocation with the lock held (or not needed) and the flags combined.
// What most calls do stays in line; large blocks and new regions are
// made out of line.
void* AllocateLocked(Region* heap, size_t size, uint32_t flags) {
    if (size > kAxoMaxPayload) return nullptr;
    uint32_t s = size ? static_cast<uint32_t>(RoundUp(size, 8)) : 8;
    if (!heap->parent && 2ull * s >= heap->growth) return AllocateLarge(heap, s, flags);
    // The regions in list order up to the first without a free list,
    // entering those whose bound may serve the request.
    Block* got = nullptr;
    if (heap->firstFree && heap->largestFree >= s) got = SearchRegion(heap, heap, s);
    const AxoHeapControl* c = heap->control;
    for (uint32_t i = 0; !got && i < c->ordered; i++) {
        if (c->bounds[i] >= s) got = SearchRegion(heap, c->order[i], s);
    }
    ConsiderIndex(heap);
    if (!got && !(got = SearchNewRegion(heap, s, flags))) return nullptr;
    void* p = PayloadOf(got);
    if (flags & kAxoHeapZeroFill) axoFillMemory(p, 0, got->Payload());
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
    Table* t = TableOf(heap, r);
    Changing(t);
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
        Grown(heap, r, t, prev, old);
        r->freeBytes += payload + 8;
        if (!after) {
            prev->word0 |= kAxoBlockLast;
        } else {
            after->prevOffset = OffsetOf(r, prev);
        }
        result = prev;
    } else {
        b->word0 |= kAxoBlockFree;
        InsertAfterAnchor(heap, r, t, b);
        r->freeBytes += payload;
        result = b;
    }
    if (!result->IsLast()) {
        Block* next = NextOf(result);
        if (next->IsFree()) {
            UnlinkFree(heap, r, t, next);
            Block* after = next->IsLast() ? nullptr : NextOf(next);
            const uint32_t merged = next->Payload();
            next->word0 = 0;
            const uint32_t old = result->Payload();
            SetPayload(result, old + 8 + merged);
            Grown(heap, r, t, result, old);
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

// The table of a region must hold the blocks of its free list after the
// anchor, the last entry first, with their payloads, offsets and entry
// numbers, and holes for the rest.
static const char* CheckTable(Region* heap, Region* r) {
    const Table* t = TableOf(heap, r);
    if (!t) return nullptr;
    if (t->count > t->capacity) return "free table overflows";
    if (t->capacity % kChunk) return "free table of partial chunks";
    for (uint32_t i = t->count; i < t->capacity; i++)
        if (t->pay[i] != 0) return "free table holds payloads past its count";
    for (uint32_t c = 0; c < t->capacity / kChunk; c++)
        if (t->top[c] != ChunkMax(t->pay + c * kChunk)) return "wrong largest payload of a chunk";
    for (size_t c = t->capacity / kChunk; c < TopSlots(t->capacity); c++)
        if (t->top[c] != 0) return "largest payload past the table";
    int64_t i = t->count;
    uint32_t holes = 0;
    for (uint32_t f = LinksOf(r->firstFree)->next; f; f = LinksOf(At(r, f))->next) {
        Block* b = At(r, f);
        while (--i >= 0 && t->pay[i] == 0) holes++;
        if (i < 0) return "free table shorter than the free list";
        if (t->off[i] != f || static_cast<uint32_t>(t->pay[i]) != b->Payload())
            return "free table differs from the free list";
        if (b->Payload() >= 16 && *EntryWord(b) != i) return "free block keeps a wrong entry";
    }
    while (--i >= 0) {
        if (t->pay[i] != 0) return "free table longer than the free list";
        holes++;
    }
    if (holes != t->holes) return "wrong count of free-table holes";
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
        if (const char* fault = CheckTable(heap, r)) return fault;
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

void axoHeapDropFreeTables(AxoHeapHandle handle) {
    Region* heap = ExistingHeap(handle);
    if (!heap) return;
    HeapLock lock(heap, heap->flags);
    for (Region* r = heap; r; r = r->next) {
        if (!r->firstFree) continue;
        Table*& t = TableOf(heap, r);
        DeleteTable(heap->control, t);
        t = nullptr;
    }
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
    control->firstTable = NewTable(control);
    // Chunks no longer than the shortest region the heap can have: the
    // first one, or a large block's of half the growth size. A region
    // from a parent may be a page long.
    const size_t shortest =
        parent ? kPage : std::min(size, RoundUp(growth / 2 + kAxoLargeBlockOffset, kPage));
    while ((size_t(2) << control->chunkShift) <= shortest) control->chunkShift++;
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
            UnlinkFree(heap, r, TableOf(heap, r), next);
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
