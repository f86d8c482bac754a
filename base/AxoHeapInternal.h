// Layout of the engine's heap regions and blocks, shared by the heap and its
// tests. Nothing outside the heap depends on it.
//
// A block header is two 32-bit words. The preceding-block word and the
// free-list links are offsets from the region start, so that the header stays
// 8 bytes with 64-bit addresses; payloads are at most 1 GiB, so offsets fit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/AxoHeap.h"

// Bits of a block header's first word.
constexpr uint32_t kAxoBlockSizeMask = 0x0FFFFFFF;  // payload size / 4
constexpr uint32_t kAxoBlockSignature = 1u << 28;   // set in every block header
constexpr uint32_t kAxoBlockFirst = 1u << 29;       // first block of its region
constexpr uint32_t kAxoBlockLast = 1u << 30;        // last block of its region
constexpr uint32_t kAxoBlockFree = 1u << 31;

constexpr size_t kAxoRegionHeaderSize = 80;
constexpr size_t kAxoBlockHeaderSize = 8;
constexpr size_t kAxoLargeBlockOffset = 128;  // payload offset of a block in its own region
constexpr size_t kAxoMaxRegionSize = size_t(1) << 30;
// The largest payload the size field can describe (a multiple of 8).
constexpr size_t kAxoMaxPayload = (size_t(kAxoBlockSizeMask) * 4) & ~size_t(7);

struct AxoHeapBlock {
    uint32_t word0;
    uint32_t prevOffset;  // region offset of the preceding block; 0 for the first block

    uint32_t Payload() const { return (word0 & kAxoBlockSizeMask) * 4; }
    bool IsFree() const { return (word0 & kAxoBlockFree) != 0; }
    bool IsFirst() const { return (word0 & kAxoBlockFirst) != 0; }
    bool IsLast() const { return (word0 & kAxoBlockLast) != 0; }
};

// The first two words of a free block's payload.
struct AxoHeapFreeLinks {
    uint32_t prev;  // region offset of the previous free block, 0 for none
    uint32_t next;  // region offset of the next free block, 0 for none
};

// What the heap keeps outside its regions: the lock and the address index of
// its regions (so that a pointer is matched to its region before any header
// in front of it is read).
struct AxoHeapControl;

// What a region keeps of its free list outside its memory (see the heap).
struct AxoHeapFreeTable;

// The header at the start of every region. A heap handle is the address of
// its first region; further regions hang off it in a doubly linked list.
struct AxoHeapRegion {
    AxoHeapRegion* next;
    AxoHeapRegion* prev;
    AxoHeapBlock* firstFree;  // the anchor; null for a region holding one large block
    uint32_t freeBytes;       // sum of the free payloads of this region
    uint32_t largestFree;     // upper bound of the largest free payload, to skip regions
    union {
        uint32_t growth;      // default size of further regions (first region only)
        uint32_t place;       // further ordinary regions: place in the heap's region order
    };
    uint32_t flags;           // creation flags
    union {
        AxoHeapRegion* last;       // tail of the list (first region only)
        AxoHeapFreeTable* table;   // further regions
    };
    uint32_t size;            // region size in bytes
    uint32_t refCount;        // references to the heap (first region only)
    AxoHeapRegion* parent;    // heap the region's memory came from, or null
    void* parentBlock;        // the parent's block holding this region
    AxoHeapControl* control;  // lock and index (first region only)

    AxoHeapBlock* FirstBlock() {
        return reinterpret_cast<AxoHeapBlock*>(reinterpret_cast<char*>(this) +
                                               kAxoRegionHeaderSize);
    }
};
static_assert(sizeof(AxoHeapRegion) == kAxoRegionHeaderSize, "region header is 80 bytes");
static_assert(sizeof(AxoHeapBlock) == kAxoBlockHeaderSize, "block header is 8 bytes");

// Walks every region and block of a heap and checks the links, the chain of
// block headers, the free lists and the free-byte counts. Null when all is
// consistent, else a short description of the first fault found.
const char* axoHeapCheckConsistency(AxoHeapHandle heap);
// Whether the heap's search runs through its free-block index; it builds
// the index once its free lists grow long.
bool axoHeapIsIndexed(AxoHeapHandle heap);
// Drops the free tables of the heap's regions, as when a table can get no
// memory: those regions' free lists are walked from then on, while regions
// made later keep tables again. For tests of that way of searching.
void axoHeapDropFreeTables(AxoHeapHandle heap);
