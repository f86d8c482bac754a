#include "media/coder/OZAVEDecodeContext.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include <atomic>
#include <cstring>
#include <mutex>
#include <type_traits>

#include "base/AxoHeap.h"
#include "base/ZykLibrary.h"
#include "base/file/AxoFileObject.h"
#include "media/coder/OZABshfBuffer.h"
#include "media/coder/Reciprocal.h"
#include "media/coder/SlidingWindowModel.h"

namespace {

constexpr uint32_t kLowByteModel = 257;
constexpr uint32_t kHighByteModel = 258;
constexpr uint32_t kZeroRunModel = 259;
constexpr uint32_t kAllModels = 260;
static_assert(kAllModels == OZAVEDecodeContext::kModelSlots);

uint32_t RoundUp4(uint32_t n) {
    return n > 0xFFFFFFFCu ? 0xFFFFFFFCu : (n + 3) & ~3u;
}

inline uint32_t Min(uint32_t a, uint32_t b) {
    return a < b ? a : b;
}

// The zeros still owed of a run, as many as the buffer has room for from
// `produced` up to `count`; answers the new count produced.
inline uint32_t PutRunZeros(uint32_t* remaining, uint8_t* out, uint32_t produced, uint32_t count) {
    const uint32_t k = Min(*remaining, count - produced);
    memset(out + produced, 0, k);
    *remaining -= k;
    return produced + k;
}

// The blocks of the last decode context a thread destroyed, which the next
// context of the thread takes instead of allocating its own. An image loader
// makes a context per image: its input buffer, its model block and its
// Huffman trees, too large for the ordinary regions of the heap, would
// otherwise be mapped afresh, their pages faulted in by first use and
// unmapped at the end. A context fills its buffer before reading it and sets
// up every model and tree it uses before using it, so what the blocks hold
// does not matter.
struct SpareBlocks {
    ProbabilityModel* models = nullptr;
    uint8_t* buffer = nullptr;
    uint32_t bufferSize = 0;
    HuffmanTree* trees = nullptr;
    uint32_t treeSlots = 0;
    void Free() {
        axoHeapFree(0, models, 0);
        axoHeapFree(0, buffer, 0);
        axoHeapFree(0, trees, 0);
        models = nullptr;
        buffer = nullptr;
        trees = nullptr;
    }
    ~SpareBlocks() { Free(); }
};
thread_local SpareBlocks tSpare;

// The thread that closes the library gives its blocks back first, so that
// they are not taken for blocks still held; other threads give theirs back
// as they end.
void FreeSpareBlocks() {
    tSpare.Free();
}

// Kept aside: the blocks are given back when the library closes.
void Spare() {
    static std::once_flag once;
    std::call_once(once, [] { zykAtCloseLibrary(FreeSpareBlocks); });
}

// A block given back: kept aside when the thread has none of its kind,
// else freed. Whether it was kept.
template <typename T>
bool KeptAside(T** spare, T* block) {
    if (!block || *spare) {
        axoHeapFree(0, block, 0);
        return false;
    }
    Spare();
    *spare = block;
    return true;
}

// Bits a Huffman lookup resolves at once.
constexpr uint32_t kLookupBits = 10;
// The order of two 16-bit places stored as one 32-bit word.
constexpr bool kLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// One two-bit step of a walk down a tree that keeps steps, from the pair
// `child` by the top two of `bits`: both places of the path it passes go in
// at `depth` (by one store: the entry's index is twice the first bit's node
// plus the second bit, and the entry holds the second bit's node in its
// upper half, less the top bit), two bits and two places are taken, and
// `child` goes on to the link reached. Returns the entry, whose top bit
// tells that the first bit ended the walk (its second place is then the
// tree's pad place, which the count-up passes over).
__attribute__((always_inline)) inline uint32_t TwoBitStep(const HuffmanTree* tree,
                                                          uint32_t& child, uint64_t& bits,
                                                          uint16_t* path, uint32_t& depth) {
    // The next link is loaded by itself, from its half of the entry, at the
    // pair's place scaled by the load (8 bytes a pair) from a base that the
    // two bits choose: a step then waits on that one load alone, where
    // taking the link from the entry and adding the bits to it took three
    // more cycles. The entry, for the path and the leaf's bit, is loaded
    // again whole; the empty asm keeps the compiler from making the two
    // loads one.
    const uint32_t b = static_cast<uint32_t>(bits >> 62);
    const char* const row = reinterpret_cast<const char*>(tree->steps) + 4 * b;
    const char* half = row + (kLittleEndian ? 0 : 2);
    asm("" : "+r"(half));
    const size_t pair = 8 * size_t{child};
    uint32_t e;
    memcpy(&e, row + pair, sizeof e);
    uint16_t next;
    memcpy(&next, half + pair, sizeof next);
    const uint32_t at = 2 * child + b;
    const uint32_t two =
        kLittleEndian ? (e & 0x7FFF0000u) | at >> 1 : (at >> 1) << 16 | (e >> 16 & 0x7FFF);
    memcpy(&path[depth], &two, sizeof two);
    depth += 2;
    bits <<= 2;
    child = next;
    return e;
}

// HuffmanTopWalk::link: the walk has ended, in the bits given in bits 16-23.
constexpr uint32_t kTopEnded = 0x80000000u;

// A walk by TwoBitStep from the top pair through `bits`, up to a leaf or to
// a step that would start at depth 31 or deeper. The first two steps come
// from `top`, the tree's entries of HuffmanTopWalk, while the two step
// entries they were taken from are unchanged: one load for the places of
// the first four bits and the link they reach, and a test of the entries
// that waits on nothing the walk goes on from; an entry found changed is
// walked and noted anew. A code that the first step ends records the
// tree's top pads as its third and fourth places, so that every walk
// writes four places or more, and the levels the count-up counts follow
// from the steps taken after them. Past the four bits, two steps to each
// test of the depth while both start below 31, where every walk the
// weights allow stays, the steps past it one at a time; every step but the
// last takes two bits, and only the last one's count is put right, once
// the walk has ended, so that each load waits on the child link alone.
// Returns the bits taken; `depth` is the number of places written, and
// `child` a leaf's child word when the walk reached one.
__attribute__((always_inline)) inline uint32_t WalkByTopSteps(const HuffmanTree* tree,
                                                              HuffmanTopWalk* top, uint64_t bits,
                                                              uint16_t* path, uint32_t& depth,
                                                              uint32_t& child) {
    HuffmanTopWalk& t = top[bits >> (64 - HuffmanTopWalk::kBits)];
    const uint32_t firstAt = 2 * HuffmanTree::kTopPair + static_cast<uint32_t>(bits >> 62);
    uint32_t link;
    if (((tree->steps[firstAt] ^ t.first) | (tree->steps[t.secondAt] ^ t.second)) == 0) {
        memcpy(path, t.places, sizeof t.places);
        link = t.link;
        // The link's node by a load of its own half, as in TwoBitStep.
        const char* entry = reinterpret_cast<const char*>(&t);
        asm("" : "+r"(entry));
        uint16_t node;
        memcpy(&node, entry + offsetof(HuffmanTopWalk, link) + (kLittleEndian ? 0 : 2), sizeof node);
        child = node;
        depth = 4;
        bits <<= 4;
    } else {
        depth = 0;
        child = HuffmanTree::kTopPair;
        const uint32_t first = TwoBitStep(tree, child, bits, path, depth);
        t.first = first;
        if (HuffmanTree::IsLeaf(child)) {
            path[2] = HuffmanTree::kTopPadA;
            path[3] = HuffmanTree::kTopPadB;
            depth = 4;
            bits <<= 2;
            t.second = first;
            t.secondAt = firstAt;
            link = kTopEnded | (2 - (first >> 31)) << 16 | child;
        } else {
            const uint32_t secondAt = 2 * child + static_cast<uint32_t>(bits >> 62);
            const uint32_t second = TwoBitStep(tree, child, bits, path, depth);
            t.second = second;
            t.secondAt = secondAt;
            link = HuffmanTree::IsLeaf(child) ? kTopEnded | (4 - (second >> 31)) << 16 | child
                                              : 4u << 16 | child;
        }
        memcpy(t.places, path, sizeof t.places);
        t.link = link;
        child = link & 0xFFFF;
    }
    if (link & kTopEnded) return link >> 16 & 0xFF;
    uint32_t e = 0;
    for (;;) {
        if (depth >= 29) {
            while (!HuffmanTree::IsLeaf(child) && depth < 31)
                e = TwoBitStep(tree, child, bits, path, depth);
            break;
        }
        e = TwoBitStep(tree, child, bits, path, depth);
        if (HuffmanTree::IsLeaf(child)) break;
        e = TwoBitStep(tree, child, bits, path, depth);
        if (HuffmanTree::IsLeaf(child)) break;
    }
    return depth - (e >> 31);
}
constexpr uint32_t kResolved = 0x80000000u;

}  // namespace

// A frozen tree's codes by their next kLookupBits bits: each entry holds the
// bits it takes (16-20) and either the leaf reached (kResolved) or the node
// pair to go on walking from. The tree's lowest node and root weight at
// building tell whether it has changed since (a new entry, a reset), and
// its count of replaced codes whether a full table has given a leaf a new
// code.
//
// `symbol` serves the byte decoder's loop: for a code that ends within the
// bits and whose leaf holds a code up to 0xFFFF, that code (bits 16-31) and
// the bits it takes (0-4, where a shift by the entry takes them); otherwise
// 0, for the escape, longer codes and codes the loop leaves to ReadHuffman.
struct OZAVEDecodeContext::HuffmanLookup {
    const HuffmanTree* tree;
    uint32_t free;
    uint32_t weight;
    uint32_t replaced;
    uint32_t entry[1u << kLookupBits];
    uint32_t symbol[1u << kLookupBits];

    void Fill(uint32_t at, uint32_t depth, uint32_t prefix) {
        for (uint32_t bit = 0; bit < 2; bit++) {
            const uint32_t leaf = at + bit;
            const uint32_t child = tree->child[leaf];
            const uint32_t code = prefix * 2 + bit, d = depth + 1;
            if (HuffmanTree::IsLeaf(child)) {
                const uint32_t span = 1u << (kLookupBits - d);
                const uint32_t value = tree->code[leaf] & ~HuffmanTree::kLeaf;
                const uint32_t s =
                    child != HuffmanTree::kEscapeChild && value <= 0xFFFF ? value << 16 | d : 0;
                for (uint32_t i = 0; i < span; i++) {
                    entry[code * span + i] = kResolved | d << 16 | leaf;
                    symbol[code * span + i] = s;
                }
            } else if (d == kLookupBits) {
                entry[code] = d << 16 | child;
                symbol[code] = 0;
            } else {
                Fill(child, d, code);
            }
        }
    }
};

OZAVEDecodeContext::OZAVEDecodeContext(uint32_t bufferSize) {
    bufferSize_ = RoundUp4(bufferSize < 4 ? 4 : bufferSize);
    if (tSpare.buffer && tSpare.bufferSize == bufferSize_) {
        buffer_ = tSpare.buffer;
        tSpare.buffer = nullptr;
    } else {
        buffer_ = static_cast<uint8_t*>(axoHeapAllocate(0, bufferSize_, 0));
    }
    if (!buffer_) bufferSize_ = 0;
    readPointer_ = buffer_;
}

OZAVEDecodeContext::~OZAVEDecodeContext() {
    if (KeptAside(&tSpare.buffer, buffer_)) tSpare.bufferSize = bufferSize_;
    if (KeptAside(&tSpare.trees, trees_)) tSpare.treeSlots = treeSlots_;
    axoHeapFree(0, lookups_, 0);
    KeptAside(&tSpare.models, models_);
    axoHeapFree(0, window_, 0);
    delete bshf_;
}

uint32_t OZAVEDecodeContext::ReadNextData(void* buffer, uint32_t bytes) {
    if (inputFile_) return inputFile_->Read(buffer, bytes);
    if (inputContext_) return inputContext_->DecodeSymbolBytes(buffer, bytes);
    AxoTrace("%s", PLAT_SJIS(u8"警告：ReadNextData 関数がオーバーライドされていません。\n"));
    return 0;
}

void OZAVEDecodeContext::AttachInputFile(AxoFileObject* file) {
    inputFile_ = file;
    inputContext_ = nullptr;
}

void OZAVEDecodeContext::AttachInputContext(OZAVEDecodeContext* context) {
    inputContext_ = context == this ? nullptr : context;
    inputFile_ = nullptr;
}

void OZAVEDecodeContext::FlushBuffer() {
    bitsLeft_ = 0;
    bitRegister_ = 0;
    bytesLeft_ = 0;
    readPointer_ = buffer_;
}

// Brings the next big-endian word into the bit register.
bool OZAVEDecodeContext::Refill() {
    if (bytesLeft_ == 0) {
        if (!buffer_) return false;
        readPointer_ = buffer_;
        uint32_t n = ReadNextData(buffer_, bufferSize_);
        if (n == 0) return false;
        if (n > bufferSize_) n = bufferSize_;
        const uint32_t padded = RoundUp4(n);
        memset(buffer_ + n, 0, padded - n);
        bytesLeft_ = padded;
    }
    const uint8_t* p = readPointer_;
    bitRegister_ = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    readPointer_ += 4;
    bytesLeft_ -= 4;
    bitsLeft_ = 32;
    return true;
}

bool OZAVEDecodeContext::ReadBit(uint32_t* bit) {
    if (bitsLeft_ == 0 && !Refill()) return false;
    *bit = bitRegister_ >> 31;
    bitRegister_ <<= 1;
    bitsLeft_--;
    return true;
}

bool OZAVEDecodeContext::ReadBits(uint32_t n, uint32_t* value) {
    uint32_t v = 0;
    while (n > 0) {
        if (bitsLeft_ == 0 && !Refill()) return false;
        const uint32_t k = Min(n, bitsLeft_);
        v = k == 32 ? bitRegister_ : (v << k) | (bitRegister_ >> (32 - k));
        bitRegister_ = k == 32 ? 0 : bitRegister_ << k;
        bitsLeft_ -= k;
        n -= k;
    }
    *value = v;
    return true;
}

inline uint64_t OZAVEDecodeContext::PeekBits(uint32_t* available) {
    if (bitsLeft_ == 0 && bytesLeft_ >= 4) Refill();
    uint64_t bits = uint64_t{bitRegister_} << 32;
    uint32_t n = bitsLeft_;
    if (bytesLeft_ >= 4) {
        const uint8_t* p = readPointer_;
        const uint64_t next = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) |
                              (uint32_t(p[2]) << 8) | p[3];
        bits |= next << (32 - n);
        n += 32;
    }
    *available = n;
    return bits;
}

inline void OZAVEDecodeContext::SkipBits(uint32_t n) {
    if (n > bitsLeft_) {
        n -= bitsLeft_;
        Refill();
    }
    bitRegister_ = n == 32 ? 0 : bitRegister_ << n;
    bitsLeft_ -= n;
}

namespace {

// The gamma code at the top of `bits`, of which `available` are real: its
// value and length in bits, or false when it does not end within them or is
// longer than the code carries. After the leading 1, the data bits sit at
// the odd positions counted from the top and the "more follows" bits between
// them, so the first clear one of those ends the code.
inline bool SplitGamma(uint64_t bits, uint32_t available, uint32_t* value, uint32_t* length) {
    if (available == 0) return false;
    if (!(bits >> 63)) {
        *value = 1;
        *length = 1;
        return true;
    }
    const uint64_t pairs = bits << 1;
    const uint64_t stops = ~pairs & 0x5555555555555555ull;
    if (stops == 0) return false;
    const uint32_t n = (static_cast<uint32_t>(__builtin_clzll(stops)) + 1) / 2;  // pairs read
    if (n > 30 || 1 + 2 * n > available) return false;
    // Gather the data bits, one from each pair, to the top 32 bits.
    uint64_t d = (pairs >> 1) & 0x5555555555555555ull;
    d = (d | (d >> 1)) & 0x3333333333333333ull;
    d = (d | (d >> 2)) & 0x0F0F0F0F0F0F0F0Full;
    d = (d | (d >> 4)) & 0x00FF00FF00FF00FFull;
    d = (d | (d >> 8)) & 0x0000FFFF0000FFFFull;
    d = (d | (d >> 16)) & 0x00000000FFFFFFFFull;
    *value = static_cast<uint32_t>(d >> (32 - n)) + (2u << (n - 1));
    *length = 1 + 2 * n;
    return true;
}

// The signed value (a sign bit and a gamma code) at the top of the next
// kShortBits bits: its byte (negated when the sign is set) in bits 0-7 and
// the bits it takes in bits 8-15; 0 when it does not end within them. With
// the sign bit clear the byte is the gamma value itself, so the table serves
// plain gamma codes (run lengths) too, one bit shorter.
constexpr uint32_t kShortBits = 12;

// The signed value whose sign bit is bit `from` of `bits` (counted from 0
// at the lowest), ending within the `from` + 1 bits from there: its byte
// and length, or a length of 0.
constexpr uint32_t ShortValue(uint32_t bits, uint32_t from, uint32_t* length) {
    *length = 0;
    const uint32_t sign = (bits >> from) & 1;
    uint32_t at = from;  // bits left after the sign
    auto bit = [&](uint32_t k) { return (bits >> (at - 1 - k)) & 1; };
    if (at == 0) return 0;
    if (!bit(0)) {
        *length = 2;
        return sign ? 0xFFu : 1u;
    }
    uint32_t v = 0, n = 0, used = 1;
    while (used + 2 <= at) {
        const uint32_t data = bit(used), more = bit(used + 1);
        used += 2;
        n++;
        v = v * 2 + data;
        if (!more) {
            const uint32_t g = v + (1u << n);
            *length = 1 + used;
            return (sign ? 0u - g : g) & 0xFF;
        }
    }
    return 0;
}

struct ShortGammaTable {
    uint16_t entry[1u << kShortBits];
    constexpr ShortGammaTable() : entry() {
        for (uint32_t i = 0; i < (1u << kShortBits); i++) {
            uint32_t length = 0;
            const uint32_t value = ShortValue(i, kShortBits - 1, &length);
            if (length) entry[i] = static_cast<uint16_t>(value | length << 8);
        }
    }
};
constexpr ShortGammaTable kShortGamma{};

// The next kShortBits bits, most significant first, as a signed value whose
// code ends within them followed by two clear bits: the length 1 of the zero
// run after the value and the length 1 of the next run of values. Its byte
// in bits 0-7 and the bits of the three codes in bits 8-15; 0 for any other
// bits.
struct PairGammaTable {
    uint16_t entry[1u << kShortBits];
    constexpr PairGammaTable() : entry() {
        for (uint32_t i = 0; i < (1u << kShortBits); i++) {
            const uint32_t e = kShortGamma.entry[i];
            const uint32_t length = e >> 8;
            if (e && length + 2 <= kShortBits && (i >> (kShortBits - 2 - length) & 3) == 0)
                entry[i] = static_cast<uint16_t>((e & 0xFF) | (length + 2) << 8);
        }
    }
};
constexpr PairGammaTable kPairGamma{};

// The same entries indexed by the bits in stream order from the lowest (the
// sign bit at bit 0), for windows read from their lowest bit up.
struct ReversedGammaTable {
    uint16_t entry[1u << kShortBits];
    constexpr ReversedGammaTable() : entry() {
        for (uint32_t i = 0; i < (1u << kShortBits); i++) {
            uint32_t r = 0;
            for (uint32_t b = 0; b < kShortBits; b++) r |= ((i >> b) & 1) << (kShortBits - 1 - b);
            entry[i] = kShortGamma.entry[r];
        }
    }
};
constexpr ReversedGammaTable kReversedGamma{};

// The 64 bits in the opposite order.
inline uint64_t ReverseBits(uint64_t x) {
    x = __builtin_bswap64(x);
    x = (x >> 4 & 0x0F0F0F0F0F0F0F0Full) | (x & 0x0F0F0F0F0F0F0F0Full) << 4;
    x = (x >> 2 & 0x3333333333333333ull) | (x & 0x3333333333333333ull) << 2;
    return (x >> 1 & 0x5555555555555555ull) | (x & 0x5555555555555555ull) << 1;
}

// The gamma code at the top of `bits`, of which `available` are real: its
// value and length in bits, short ones from the table; false as SplitGamma.
inline bool TakeGamma(uint64_t bits, uint32_t available, uint32_t* value, uint32_t* length) {
    if (available >= kShortBits - 1) {
        // A short code: as the table's entry with a clear sign bit.
        const uint32_t e = kShortGamma.entry[bits >> (64 - kShortBits + 1)];
        if (e) {
            *value = e & 0xFF;
            *length = (e >> 8) - 1;
            return true;
        }
    }
    return SplitGamma(bits, available, value, length);
}

inline uint32_t LoadBigEndian32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

inline uint64_t LoadBigEndian64(const uint8_t* p) {
    return uint64_t{p[0]} << 56 | uint64_t{p[1]} << 48 | uint64_t{p[2]} << 40 |
           uint64_t{p[3]} << 32 | uint64_t{p[4]} << 24 | uint64_t{p[5]} << 16 |
           uint64_t{p[6]} << 8 | p[7];
}

// A window of the byte decoder: `bits` as peeked, most significant first,
// of which `available` are real and the rest zero, and `low`, the same bits
// in stream order from the lowest bit up. Codes are found in `low`, where
// the end of the next one is the lowest set bit left of a mask, taken off by
// x & (x - 1), rather than by a count of leading zeros and a shift; the rare
// long codes are split from `bits`.
struct GammaWindow {
    uint64_t bits;
    uint64_t low;
    // The clear real bits of `low`: the ends of codes, at the right parity.
    uint64_t clear;
    uint32_t available;
};

// The window's bits in stream order, made when its first value is taken:
// a window of zero runs alone needs only `bits`.
inline __attribute__((always_inline)) void ReverseWindow(GammaWindow* w) {
    w->low = ReverseBits(w->bits);
    w->clear = ~w->low & (w->available >= 64 ? ~0ull : (1ull << w->available) - 1);
}

// The gamma code (a run length) at bit `at` of the window, as TakeGamma.
inline __attribute__((always_inline)) bool TakeWindowGamma(const GammaWindow& w, uint32_t at,
                                                           uint32_t* value, uint32_t* length) {
    if (at >= w.available) return false;
    // As the signed table's entry with a clear sign bit.
    const uint32_t e = kReversedGamma.entry[(w.low >> at << 1) & ((1u << kShortBits) - 1)];
    if (e) {
        // Bits past the real ones are zero, so a code seen to end there does
        // not end within the window.
        if ((e >> 8) - 1 > w.available - at) return false;
        *value = e & 0xFF;
        *length = (e >> 8) - 1;
        return true;
    }
    return SplitGamma(w.bits << at, w.available - at, value, length);
}

// The signed values whose codes start at bit *at of the window and end
// within it, at most `want` of them: written to `out`, their number
// returned and *at moved past them. A signed code, a sign bit and a gamma
// code, takes an even number of bits; counted from its sign bit, the bits at
// odd distances say whether more of it follows (the gamma code's first bit
// among them). Codes packed one after the other keep that parity, so the
// clear bits at odd distances from the first sign bit are where the codes
// end, all found at once. Stops before a code longer than any value.
inline __attribute__((always_inline)) uint32_t TakeWindowValues(const GammaWindow& w, uint32_t* at,
                                                                uint32_t want, uint8_t* out) {
    uint32_t from = *at;
    if (from >= w.available) return 0;
    // The bits at odd distances from the first sign bit, from there on.
    uint64_t ends = w.clear & (0xAAAAAAAAAAAAAAAAull >> (from & 1)) & (~0ull << from);
    uint8_t* o = out;
    uint8_t* const end = out + want;
    while (ends != 0 && o != end) {
        const uint32_t last = static_cast<uint32_t>(__builtin_ctzll(ends));
        // The table holds the codes that end within its bits, which `last`
        // then is.
        const uint32_t e = kReversedGamma.entry[(w.low >> from) & ((1u << kShortBits) - 1)];
        if (e) {
            *o = static_cast<uint8_t>(e);
        } else {
            uint32_t g, length;
            if (!SplitGamma(w.bits << from << 1, last - from, &g, &length)) break;
            *o = static_cast<uint8_t>(w.bits << from >> 63 ? 0u - g : g);
        }
        o++;
        from = last + 1;
        ends &= ends - 1;
    }
    *at = from;
    return static_cast<uint32_t>(o - out);
}

}  // namespace

inline __attribute__((always_inline)) void OZAVEDecodeContext::JoinWordWhereRoom(
    RangeRegisters& r) {
    uint8_t* const p = readPointer_;
    const uint32_t word = LoadBigEndian32(p);
    // All ones where it has room: the choice as a mask, which the compiler
    // leaves as arithmetic where it made a jump of a choice.
    const uint32_t room = 0u - static_cast<uint32_t>(r.bitsLeft <= 32);
    r.bits |= (uint64_t{word} << ((32 - r.bitsLeft) & 63)) & (0 - uint64_t{room & 1});
    r.bitsLeft += room & 32;
    readPointer_ = p + (room & 4);
    bytesLeft_ -= room & 4;
}

// Gamma: 0 is 1; otherwise a 1, then each data bit followed by a bit that
// says whether more follow.
bool OZAVEDecodeContext::ReadGamma(uint32_t* value) {
    uint32_t available, length;
    const uint64_t bits = PeekBits(&available);
    if (TakeGamma(bits, available, value, &length)) {
        SkipBits(length);
        return true;
    }
    return ReadGammaBits(value);
}

bool OZAVEDecodeContext::ReadGammaBits(uint32_t* value) {
    uint32_t bit;
    if (!ReadBit(&bit)) return false;
    if (!bit) {
        *value = 1;
        return true;
    }
    uint32_t v = 0;
    uint32_t base = 2;
    for (uint32_t k = 1; k <= 30; k++) {
        uint32_t more;
        if (!ReadBit(&bit) || !ReadBit(&more)) return false;
        v = v * 2 + bit;
        if (!more) {
            *value = v + base;
            return true;
        }
        base <<= 1;
    }
    return false;  // longer than any value this code carries
}

uint32_t OZAVEDecodeContext::GetABit() {
    uint32_t bit;
    if (!ReadBit(&bit)) return 1;
    return bit ? 0xFFFFFFFFu : 0;
}

uint32_t OZAVEDecodeContext::GetNBits(uint32_t n) {
    if (n == 0 || n > 32) return 0;
    uint32_t v;
    return ReadBits(n, &v) ? v : 0;
}

int32_t OZAVEDecodeContext::GetGammaCode() {
    uint32_t v;
    return ReadGamma(&v) ? static_cast<int32_t>(v) : -1;
}

AxoError OZAVEDecodeContext::PrefetchBuffer() {
    if (bitsLeft_ == 0 && !Refill()) return 1;
    return 0;
}

void OZAVEDecodeContext::PrepareToDecodeGammaCode() {
    mode_ = Mode::kGamma;
}

void OZAVEDecodeContext::InitGammaContext() {
    uint32_t bit = 0;
    ReadBit(&bit);
    runKind_ = bit ? 0xFFFFFFFFu : 0;
    runRemaining_ = 0;
}

template <bool kPairs>
inline __attribute__((always_inline)) uint32_t OZAVEDecodeContext::GammaBytesLoop(uint8_t* out,
                                                                                 uint32_t count) {
    uint32_t produced = 0;
    // The run is followed in locals, written back on the way out: kept in
    // the members, every byte stored through `out` would have them read
    // again, as the compiler must assume the store may have changed them.
    uint32_t run = runRemaining_, kind = runKind_;
    // While the buffer holds 12 bytes from the word of the next bit, the
    // position is followed in locals, that word and the bits of it taken,
    // and each window is the 64 bits from there, read from the buffer; the
    // register (the rest of that word) and the buffer's count are made from
    // them only on the way out or before a read through the members. A
    // register that does not hold the rest of the word before the read
    // pointer (as another code may leave it) is read through the members.
    uint8_t* word = nullptr;
    const uint8_t* stored = nullptr;  // the end of the buffered bytes
    uint32_t taken = 0;
    bool local = false;
    auto Load = [&]() {
        stored = readPointer_ + bytesLeft_;
        if (bitsLeft_ == 0) {
            word = readPointer_;
            taken = 0;
        } else if (readPointer_ - buffer_ >= 4 &&
                   bitRegister_ == LoadBigEndian32(readPointer_ - 4) << (32 - bitsLeft_)) {
            word = readPointer_ - 4;
            taken = 32 - bitsLeft_;
        } else {
            return;
        }
        local = true;
    };
    auto Store = [&]() {
        if (!local) return;
        if (taken == 0) {
            readPointer_ = word;
            bitRegister_ = 0;
            bitsLeft_ = 0;
        } else {
            readPointer_ = word + 4;
            bitRegister_ = LoadBigEndian32(word) << taken;
            bitsLeft_ = 32 - taken;
        }
        bytesLeft_ = static_cast<uint32_t>(stored - readPointer_);
        local = false;
    };
    // A run left at zero is one whose length is still to be read; its kind
    // is `kind` already. Runs and their values are taken from one 64-bit
    // peek for as long as their codes end within it, then from the bits.
    while (produced < count) {
        if (!local) Load();
        const bool wide = local && stored - word >= 12;
        if (!wide) Store();
        uint32_t available = 64;
        GammaWindow w = {};
        if (wide) {
            // taken < 32: the word after the eight bytes fills the window.
            w.bits = LoadBigEndian64(word) << taken |
                     uint64_t{LoadBigEndian32(word + 8)} >> (32 - taken);
        } else {
            w.bits = PeekBits(&available);
        }
        w.available = available;
        bool reversed = false;
        uint32_t used = 0;
        // The window's steps, built twice: for a full window the compiler
        // knows its 64 bits and drops the tests against its size.
        auto take = [&](auto full) __attribute__((always_inline)) {
            if (full) available = w.available = 64;
            for (;;) {
                // Single values between single zeros: such a value and the
                // lengths of the two runs after it take one look-up, while
                // the zero is not the last byte asked for (its run's end and
                // the next length are then the general steps'). Where the
                // table's bits run past the window, the window moves on in
                // place while the buffer holds the next one.
                if constexpr (kPairs) {
                    if (full && run == 1 && kind != 0) {
                        while (produced + 2 < count) {
                            if (used + kShortBits > 64) {
                                const uint32_t at = taken + used;
                                uint8_t* const next = word + 4 * (at / 32);
                                if (stored - next < 12) return;
                                word = next;
                                taken = at % 32;
                                used = 0;
                                w.bits = LoadBigEndian64(word) << taken |
                                         uint64_t{LoadBigEndian32(word + 8)} >> (32 - taken);
                                reversed = false;
                            }
                            const uint32_t e =
                                kPairGamma.entry[w.bits << used >> (64 - kShortBits)];
                            if (!e) break;
                            // The value and its zero, in memory order.
                            const uint16_t two = static_cast<uint16_t>(
                                kLittleEndian ? (e & 0xFF) : (e & 0xFF) << 8);
                            memcpy(out + produced, &two, sizeof two);
                            produced += 2;
                            used += e >> 8;
                        }
                    }
                }
                if (run == 0) {
                    uint32_t length;
                    if (used >= available ||
                        !TakeGamma(w.bits << used, available - used, &run, &length))
                        break;
                    used += length;
                }
                const uint32_t k = Min(run, count - produced);
                if (kind == 0) {
                    if (k <= 16) {
                        for (uint32_t i = 0; i < k; i++) out[produced + i] = 0;
                    } else {
                        memset(out + produced, 0, k);
                    }
                    produced += k;
                    run -= k;
                } else {
                    if (!reversed) {
                        ReverseWindow(&w);
                        reversed = true;
                    }
                    const uint32_t n = TakeWindowValues(w, &used, k, out + produced);
                    produced += n;
                    run -= n;
                    if (n < k) break;
                    // Runs of one zero between runs of values are the most common
                    // in pictures: that zero (a clear bit) and the length of the
                    // next run of values are taken at once, unless the zero is the
                    // last byte asked for (the next length is then left unread).
                    if (produced + 1 < count && used < w.available && !(w.low >> used & 1)) {
                        uint32_t length;
                        if (TakeWindowGamma(w, used + 1, &run, &length)) {
                            out[produced++] = 0;
                            used += 1 + length;
                            continue;
                        }
                    }
                }
                if (produced == count) break;
                kind = ~kind;  // the run is complete
            }
        };
        if (wide) {
            take(std::true_type{});
        } else {
            take(std::false_type{});
        }
        if (wide) {
            taken += used;
            word += 4 * (taken / 32);
            taken %= 32;
        } else {
            SkipBits(used);
        }
        if (produced == count) break;
        // A code that ends beyond a fresh peek, read from the bits; one that
        // ends beyond the rest of this peek is taken from the next.
        if (used > 0) continue;
        Store();
        if (run == 0) {
            uint32_t length;
            if (!ReadGamma(&length)) {
                runRemaining_ = 0;
                runKind_ = kind;
                return produced;
            }
            run = length;
        } else {
            uint32_t sign, g;
            if (!ReadBit(&sign) || !ReadGammaBits(&g)) {
                runRemaining_ = run;
                runKind_ = kind;
                return produced;
            }
            out[produced++] = static_cast<uint8_t>(sign ? 0u - g : g);
            if (--run == 0 && produced < count) kind = ~kind;
        }
    }
    Store();
    runRemaining_ = run;
    runKind_ = run == 0 ? ~kind : kind;
    return produced;
}

template <bool kPairs>
inline uint32_t OZAVEDecodeContext::GammaBytes(void* buffer, uint32_t count) {
    if (count == 0) return 0;
    uint8_t* out = static_cast<uint8_t*>(buffer);
#if defined(__x86_64__)
    if (WideForms()) return GammaBytesWide<kPairs>(out, count);
#endif
    return GammaBytesPlain<kPairs>(out, count);
}

uint32_t OZAVEDecodeContext::DecodeGammaCodeBytes(void* buffer, uint32_t count) {
    return GammaBytes<false>(buffer, count);
}

uint32_t OZAVEDecodeContext::DecodeGammaPairBytes(void* buffer, uint32_t count) {
    return GammaBytes<true>(buffer, count);
}

// Not inlined, so that the call above is all DecodeGammaCodeBytes does
// (none of the loop's registers kept aside for it).
template <bool kPairs>
__attribute__((noinline)) uint32_t OZAVEDecodeContext::GammaBytesPlain(uint8_t* out,
                                                                      uint32_t count) {
    return GammaBytesLoop<kPairs>(out, count);
}

template <bool kPairs>
#if defined(__x86_64__)
__attribute__((noinline, target("bmi,bmi2,lzcnt")))
#endif
uint32_t OZAVEDecodeContext::GammaBytesWide(uint8_t* out, uint32_t count) {
    return GammaBytesLoop<kPairs>(out, count);
}

AxoError OZAVEDecodeContext::PrepareToDecodeHuffmanCode(uint32_t orderFlag) {
    // The shared mode needs two trees only: a table of those alone spares
    // the picture decoders a table of 257 (1.3 MB) for each frame.
    uint32_t slots = orderFlag != 0 ? kTreeCount : 2;
    const bool fresh = treeSlots_ < slots;
    if (fresh) {
        axoHeapFree(0, trees_, 0);
        treeSlots_ = 0;
        memset(lookupSet_, 0, sizeof lookupSet_);
        if (tSpare.trees && tSpare.treeSlots >= slots) {
            trees_ = tSpare.trees;
            slots = tSpare.treeSlots;
            tSpare.trees = nullptr;
        } else {
            trees_ = static_cast<HuffmanTree*>(axoHeapAllocate(0, sizeof(HuffmanTree) * slots, 0));
        }
        if (!trees_) return 1;
        treeSlots_ = slots;
    }
    orderFlag_ = orderFlag;
    HuffmanTree* const runs = treeSlots_ == kTreeCount ? &trees_[256] : &trees_[1];
    for (uint32_t i = 0; i < kTreeCount; i++) {
        const bool own = orderFlag != 0 || i == 0;
        treeTable_[i] = own ? &trees_[i] : &trees_[0];
    }
    treeTable_[256] = runs;
    // Each tree is set up when first used: a small image uses a few of them.
    // One not set up keeps no notes and its root no children, so that the
    // order-1 loop, which asks whether a tree is empty only of a walk its
    // notes lack, leaves it to be set up.
    for (uint32_t i = 0; i < Min(treeSlots_, kTreeCount); i++) {
        if (fresh || treeReady_[i]) {
            trees_[i].ForgetTopWalks();
            trees_[i].child[HuffmanTree::kRoot] = HuffmanTree::kNone;
        }
    }
    memset(treeReady_, 0, sizeof treeReady_);
    currentTree_ = Tree(0);
    runRemaining_ = 0;
    mode_ = Mode::kHuffman;
    if (lookups_) lookups_[0].tree = lookups_[1].tree = nullptr;
    return 0;
}

// Inlined: the byte loops ask for each code.
__attribute__((always_inline)) inline OZAVEDecodeContext::HuffmanLookup*
OZAVEDecodeContext::FrozenLookup(const HuffmanTree* tree) {
    if (!trees_ || orderFlag_ != 0 ||
        tree->weight[HuffmanTree::kRoot] < HuffmanTree::kFreezeWeight)
        return nullptr;
    uint32_t slot;
    if (tree == treeTable_[0])
        slot = 0;
    else if (tree == treeTable_[256])
        slot = 1;
    else
        return nullptr;
    if (!lookups_) {
        lookups_ = static_cast<HuffmanLookup*>(axoHeapAllocate(0, 2 * sizeof(HuffmanLookup), 0));
        if (!lookups_) return nullptr;
        lookups_[0].tree = lookups_[1].tree = nullptr;
    }
    HuffmanLookup& t = lookups_[slot];
    const uint32_t weight = tree->weight[HuffmanTree::kRoot];
    if (t.tree != tree || t.free != tree->free || t.weight != weight ||
        t.replaced != tree->replaced)
        BuildLookup(&t, tree);
    return &t;
}

void OZAVEDecodeContext::BuildLookup(HuffmanLookup* t, const HuffmanTree* tree) {
    t->tree = tree;
    t->free = tree->free;
    t->weight = tree->weight[HuffmanTree::kRoot];
    t->replaced = tree->replaced;
    t->Fill(HuffmanTree::kTopPair, 0, 0);
}

bool OZAVEDecodeContext::WalkHuffman(const HuffmanTree* tree, uint32_t at, uint32_t* leaf) {
    // The bits in the register, from a copy (the tree's loads could
    // otherwise be taken to change it); a code that goes on past them goes
    // on in the next word.
    for (;;) {
        uint32_t bits = bitRegister_;
        const uint32_t left = bitsLeft_;
        for (uint32_t used = 1; used <= left; used++) {
            const uint32_t l = at + (bits >> 31);
            bits <<= 1;
            const uint32_t child = tree->child[l];
            if (HuffmanTree::IsLeaf(child)) {
                bitRegister_ = bits;
                bitsLeft_ = left - used;
                *leaf = l;
                return true;
            }
            at = child;
        }
        bitRegister_ = 0;
        bitsLeft_ = 0;
        if (!Refill()) return false;
    }
}

// Inlined into each caller: the byte loop and the single-code calls are
// where the decoders spend their time.
__attribute__((always_inline)) inline bool OZAVEDecodeContext::ReadHuffman(HuffmanTree* tree,
                                                                          bool length,
                                                                          uint32_t* symbol) {
    if (!tree->IsEmpty()) {
        uint32_t leaf;
        const HuffmanLookup* lookup = FrozenLookup(tree);
        const bool frozen =
            lookup != nullptr ||
            (orderFlag_ == 0 && tree->weight[HuffmanTree::kRoot] >= HuffmanTree::kFreezeWeight);
        // The next bits, through the end of the following word when it is
        // buffered already.
        const bool ahead = bitsLeft_ < kLookupBits && bytesLeft_ >= 4;
        if (lookup && (bitsLeft_ >= kLookupBits || ahead)) {
            uint32_t bits = bitRegister_;
            if (ahead) {
                const uint8_t* p = readPointer_;
                const uint32_t next = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) |
                                      (uint32_t(p[2]) << 8) | p[3];
                bits |= bitsLeft_ == 0 ? next : next >> bitsLeft_;
            }
            const uint32_t e = lookup->entry[bits >> (32 - kLookupBits)];
            uint32_t n = (e >> 16) & 0x1F;
            if (n > bitsLeft_) {
                n -= bitsLeft_;
                Refill();
            }
            bitRegister_ <<= n;
            bitsLeft_ -= n;
            if (e & kResolved)
                leaf = e & 0xFFFF;
            else if (!WalkHuffman(tree, e & 0xFFFF, &leaf))
                return false;
        } else if (!WalkHuffman(tree, HuffmanTree::kTopPair, &leaf)) {
            return false;
        }
        const uint32_t leafCode = tree->code[leaf];
        if (!frozen) tree->IncreaseOccuredCount(leaf);
        if (leafCode != HuffmanTree::kEscapeLeaf) {
            *symbol = leafCode & ~HuffmanTree::kLeaf;
            return true;
        }
    }
    uint32_t code;
    if (length ? !ReadGamma(&code) : !ReadBits(8, &code)) return false;
    tree->AddNewEntry(code);
    *symbol = code;
    return true;
}

uint32_t OZAVEDecodeContext::GetHuffmanCode(HuffmanTree* tree) {
    uint32_t s;
    return tree && ReadHuffman(tree, false, &s) ? s : kEndOfHuffman;
}

uint32_t OZAVEDecodeContext::GetHuffmanLength(HuffmanTree* tree) {
    uint32_t s;
    return tree && ReadHuffman(tree, true, &s) ? s : kEndOfHuffman;
}

template <bool kSparse>
uint32_t OZAVEDecodeContext::DecodeHuffmanBytesFrom(uint8_t* out, uint32_t produced,
                                                    uint32_t count, uint32_t* at,
                                                    uint32_t* listed) {
#if defined(__x86_64__)
    if (WideForms()) return HuffmanBytesWide<kSparse>(out, produced, count, at, listed);
#endif
    return HuffmanBytesPlain<kSparse>(out, produced, count, at, listed);
}

// Not inlined, so that the call above is all DecodeHuffmanBytesFrom does.
template <bool kSparse>
__attribute__((noinline)) uint32_t OZAVEDecodeContext::HuffmanBytesPlain(uint8_t* out,
                                                                        uint32_t produced,
                                                                        uint32_t count,
                                                                        uint32_t* at,
                                                                        uint32_t* listed) {
    return HuffmanBytesLoop<kSparse, false>(out, produced, count, at, listed);
}

#if defined(__x86_64__)
template <bool kSparse>
__attribute__((noinline, target("bmi,bmi2,lzcnt"))) uint32_t OZAVEDecodeContext::HuffmanBytesWide(
    uint8_t* out, uint32_t produced, uint32_t count, uint32_t* at, uint32_t* listed) {
    return HuffmanBytesLoop<kSparse, true>(out, produced, count, at, listed);
}
#endif

template <bool kSparse, bool kVector>
inline __attribute__((always_inline)) uint32_t OZAVEDecodeContext::HuffmanBytesLoop(
    uint8_t* out, uint32_t produced, uint32_t count, uint32_t* at, uint32_t* listed) {
    HuffmanTree* const bytes = treeTable_[0];
    HuffmanTree* const runs = Tree(256);
    const HuffmanLookup* lb = FrozenLookup(bytes);
    const HuffmanLookup* lr = FrozenLookup(runs);
    // The bits ahead in a 64-bit window, most significant first, of which
    // `n` are real and the rest zero or the stream's next bits; whole words
    // are added from the buffer, from p on, while it holds them: up to the
    // word at `last`, below p when there is none (signed, so that it is
    // below p for an empty buffer at no address too). Codes the tables do
    // not answer are read by ReadHuffman from the context's own registers,
    // brought up to date first.
    uint64_t window = 0;
    uint32_t n = 0;
    const uint8_t* p = nullptr;
    intptr_t last = 0;
    auto load = [&] {
        window = uint64_t{bitRegister_} << 32;
        n = bitsLeft_;
        p = readPointer_;
        last = reinterpret_cast<intptr_t>(p) + intptr_t{bytesLeft_} - 4;
    };
    auto save = [&] {
        // Whole words not yet begun go back to the buffer.
        while (n > 32) {
            p -= 4;
            n -= 32;
        }
        bitRegister_ = static_cast<uint32_t>((window & ~(~uint64_t{0} >> n)) >> 32);
        bitsLeft_ = n;
        readPointer_ = const_cast<uint8_t*>(p);
        bytesLeft_ = static_cast<uint32_t>(last + 4 - reinterpret_cast<intptr_t>(p));
    };
    load();
    constexpr uint32_t kShift = 64 - kLookupBits;
    // The next word goes just below the bits of the window whether it fits
    // or not, and is taken only when it fits whole, below fewer than 32 real
    // bits: the bits past the real ones are the stream's own bits or zero
    // either way, and the test of room is no branch (its outcome follows the
    // code lengths). Every code takes a bit, so n < 64 here: bit 5 of n
    // tells whether the word is taken, and setting it counts the word in.
    // Only where wordAhead() holds: the buffer has a whole word from p on.
    auto refill = [&]() __attribute__((always_inline)) {
        window |= uint64_t{LoadBigEndian32(p)} << 32 >> n;
        p += ~n >> 3 & 4;
        n |= 32;
    };
    auto wordAhead = [&]() __attribute__((always_inline)) {
        return reinterpret_cast<intptr_t>(p) <= last;
    };
    // One code of `tree`: from its table when it has one and the code ends
    // within its bits; else walked down the tree through the window,
    // noting the path for the update; else (the window short of 32 bits,
    // an empty tree) by ReadHuffman. The window is refilled only below 32
    // real bits, which a code leaves in about one case in six: the test is
    // mostly passed, and the refill's shift by the bits left is then off
    // the path from one code's bits to the next one's.
    auto decode = [&](HuffmanTree* tree, HuffmanTopWalk* top, const HuffmanLookup*& lookup,
                      bool length, uint32_t* symbol) __attribute__((always_inline)) -> bool {
        if (n < 32 && wordAhead()) refill();
        if (lookup && n >= kLookupBits) {
            const uint32_t e = lookup->symbol[window >> kShift];
            if (e) {
                // The shift by the entry's low six bits (bit 5 is clear):
                // the processor's own count, with no mask before it.
                window <<= e & 63;
                n -= e & 0x1F;
                *symbol = e >> 16;
                return true;
            }
        }
        if (n >= 32 && !tree->IsEmpty()) {
            // Two bits at a load, from the steps the shared trees keep. A
            // step writes two entries of the path and takes up to two bits:
            // it starts below depth 31, so that the path and the 32 bits
            // known to be real hold it. (The weights bound a tree's depth
            // far below that; a deeper walk would be left to ReadHuffman.)
            uint16_t path[32];
            uint32_t depth, child;
            // The bits taken; the count-up takes every place the steps
            // wrote (see TwoBitStep), so that the levels it counts follow
            // from the number of steps.
            const uint32_t used = WalkByTopSteps(tree, top, window, path, depth, child);
            if (HuffmanTree::IsLeaf(child)) {
                window <<= used;
                n -= used;
                // A byte is the low byte of the leaf's child word; a length
                // is read whole before the count-up moves the leaf.
                const uint32_t value =
                    length ? tree->code[path[used - 1]] & ~HuffmanTree::kLeaf : child & 0xFF;
                if (tree->weight[HuffmanTree::kRoot] < HuffmanTree::kFreezeWeight) {
                    tree->IncreaseAlongWalk<kVector>(path, depth);
                    if (tree->weight[HuffmanTree::kRoot] >= HuffmanTree::kFreezeWeight)
                        lookup = FrozenLookup(tree);
                }
                if (child != HuffmanTree::kEscapeChild) {
                    *symbol = value;
                    return true;
                }
                uint32_t code;
                save();
                const bool ok = length ? ReadGamma(&code) : ReadBits(8, &code);
                load();
                if (!ok) return false;
                tree->AddNewEntry(code);
                lookup = FrozenLookup(tree);
                *symbol = code;
                return true;
            }
        }
        // Read into a local of its own: *symbol, which the loop holds in a
        // register, never has its address taken.
        uint32_t read = 0;
        save();
        const bool ok = ReadHuffman(tree, length, &read);
        load();
        lookup = FrozenLookup(tree);
        *symbol = read;
        return ok;
    };
    // The next place of the list of nonzero bytes.
    uint32_t* listing = at;
    auto put = [&](uint32_t s) __attribute__((always_inline)) {
        if constexpr (kSparse) *listing++ = produced;
        out[produced++] = static_cast<uint8_t>(s);
    };
    // A run of `length` zeros in the sparse form, whose zeros are there
    // already: those past the request are left to the next.
    auto skipZeros = [&](uint32_t length) __attribute__((always_inline)) {
        const uint32_t k = Min(length, count - produced);
        produced += k;
        runRemaining_ = length - k;
    };
    while (produced < count) {
        uint32_t s = 1;
        // While the byte tree is frozen, the bytes its table answers follow
        // one another in a loop of their own, which makes no call for them
        // and so keeps what it needs in registers. In the sparse form it
        // also takes a zero's run when the run tree's walk ends in a leaf
        // that is not the escape and the tree is two codes or more from
        // freezing (so that its table is not due). A zero whose run it
        // leaves goes on to the run's decode below; any other code it
        // leaves, untaken, to the general decode.
        // A refill leaves 32 bits or more, and a code the table answers
        // takes at most kLookupBits of them: up to three codes follow one
        // refill, the second and third after a nonzero byte.
        if (lb) {
            auto table = [&]() __attribute__((always_inline)) {
                return lb->symbol[window >> kShift];
            };
            // The byte of an answer of the table, its bits taken.
            auto take = [&](uint32_t e) __attribute__((always_inline)) {
                window <<= e & 63;
                n -= e & 0x1F;
                return e >> 16 & 0xFF;
            };
            static_assert(3 * kLookupBits <= 32, "three codes to a refill");
            while (wordAhead()) {
                refill();
                uint32_t e = table();
                if (!e) break;
                s = take(e);
                if (s != 0) {
                    put(s);
                    if (produced == count) break;
                    if (!(e = table())) break;
                    s = take(e);
                    if (s != 0) {
                        put(s);
                        if (produced == count) break;
                        if (!(e = table())) break;
                        s = take(e);
                        if (s != 0) {
                            put(s);
                            if (produced == count) break;
                            continue;
                        }
                    }
                }
                if constexpr (!kSparse) break;
                if (!wordAhead() || runs->IsEmpty() ||
                    runs->weight[HuffmanTree::kRoot] >= HuffmanTree::kFreezeWeight - 1)
                    break;
                refill();
                uint16_t path[32];
                uint32_t depth, child;
                const uint32_t taken =
                    WalkByTopSteps(runs, topWalks_[1], window, path, depth, child);
                if (!HuffmanTree::IsLeaf(child) || child == HuffmanTree::kEscapeChild) break;
                window <<= taken;
                n -= taken;
                const uint32_t length = runs->code[path[taken - 1]] & ~HuffmanTree::kLeaf;
                runs->IncreaseAlongWalk<kVector>(path, depth);
                s = 1;
                skipZeros(length);
                if (produced == count) break;
            }
            if (produced == count) break;
        }
        if (s != 0) {
            if (!decode(bytes, topWalks_[0], lb, false, &s)) break;
            s &= 0xFF;
            if (s != 0) {
                put(s);
                continue;
            }
        }
        // A zero and the length of its run: L zero bytes in all.
        uint32_t length;
        if (!decode(runs, topWalks_[1], lr, true, &length)) {
            if constexpr (!kSparse) out[produced] = 0;
            produced++;
            break;
        }
        const uint32_t room = count - produced;
        if constexpr (kSparse) {
            skipZeros(length);
        } else if (length <= 32 && room >= 32) {
            memset(out + produced, 0, 32);
            produced += length;
        } else {
            const uint32_t k = Min(length, room);
            memset(out + produced, 0, k);
            produced += k;
            runRemaining_ = length - k;
        }
    }
    save();
    if constexpr (kSparse) *listed = static_cast<uint32_t>(listing - at);
    return produced;
}

// Both builds start on a cache line of their own: where the loop's
// branches fall within the lines then depends on the loop alone, not on
// what the program links before it (placements 16 bytes apart differed by
// up to 1.7 % in time).
__attribute__((aligned(64))) void OZAVEDecodeContext::Order1BytesFast(Order1Loop& loop) {
    Order1BytesLoop<false>(loop);
}

#if defined(__x86_64__)
__attribute__((noinline, aligned(64), target("bmi,bmi2,lzcnt"))) void
OZAVEDecodeContext::Order1BytesWide(Order1Loop& loop) {
    Order1BytesLoop<true>(loop);
}
#endif

template <bool kWide>
inline __attribute__((always_inline)) void OZAVEDecodeContext::Order1BytesLoop(Order1Loop& loop) {
    // Only what every code needs is held in locals; what the rare paths
    // need is read from `loop` and from the context. The loop's record is
    // written only when it stops, and its address waits for that in memory
    // rather than in a register: with it in one, the compiler kept the next
    // code's first bits or its tree in memory, on the path from one code to
    // the next (see also `count`).
    Order1Loop* volatile record = &loop;
    uint64_t window = loop.window;
    uint32_t n = loop.n;
    const uint8_t* p = loop.p;
    // The buffer's last whole word; below p when there is none (signed, so
    // that it is below p for an empty buffer at no address too).
    const intptr_t last = reinterpret_cast<intptr_t>(p) + intptr_t{loop.left} - 4;
    auto wordAhead = [&]() __attribute__((always_inline)) {
        return reinterpret_cast<intptr_t>(p) <= last;
    };
    // The window's refill after every code, with no test of its bits: the
    // next word goes just below the real ones whether it fits or not, and
    // is taken only when it fits whole, below 32 real bits (bit 5 of n
    // tells which, and setting it counts the word in). The bits past the
    // real ones are the stream's own bits or zero either way. So every
    // code starts with 32 real bits or more, and a code its notes end
    // (kNoteBits bits at most) leaves the next code's first bits real before
    // the refill: they are taken from the window before the word joins it,
    // which keeps the refill off the path from one code to the next. A test
    // of the bits before each code was missed at random. Only with a whole
    // word ahead.
    auto refill = [&](uint64_t shifted) __attribute__((always_inline)) {
        window = shifted | uint64_t{LoadBigEndian32(p)} << 32 >> n;
        p += ~n >> 3 & 4;
        n |= 32;
    };
    // The next code's first kNoteBits bits.
    uint32_t first = 0;
    uint8_t* at = loop.at;
    // The end of the output waits in memory, read once a code (see
    // `record`): with it in a register, the compiler kept the window in
    // memory.
    uint8_t* volatile const end = loop.end;
    HuffmanTree* const trees = trees_;
    HuffmanTree* tree = loop.tree;
    const bool run = loop.run;
    // The next code's tree and kind, see the loop below.
    if (run) tree = &trees[256];
    uint32_t mask = run ? 0 : HuffmanTree::kLeafValue;
    Order1Loop::Stop stop;
    uint16_t walkPath[32];
    // The walk of the next code in `t` through the window: from the notes
    // of its first bits when they hold it, else from the top, noted once
    // the tree has grown. On true, its depth in *depth, the leaf's child
    // link in *leaf, its nodes in *nodes (the note's own for a noted leaf,
    // else `path`), and its bits taken; false, with nothing taken, for a
    // code the loop leaves (see Order1BytesFast).
    auto walk = [&](HuffmanTree* t, uint32_t* depth, uint32_t* leaf,
                    const uint16_t** nodes) __attribute__((always_inline)) -> bool {
        if (!wordAhead()) return false;
        uint64_t bits = window;
        uint32_t d, child;
        // One bit at a time past the known part, up to 32 bits.
        auto down = [&](uint16_t* path) __attribute__((always_inline)) -> bool {
            while (!HuffmanTree::IsLeaf(child)) {
                if (d == 32) return false;
                const uint32_t l = child + static_cast<uint32_t>(bits >> 63);
                bits <<= 1;
                path[d++] = static_cast<uint16_t>(l);
                child = t->child[l];
            }
            return child != HuffmanTree::kEscapeChild;
        };
        // A noted leaf is never the escape, whose walks are not noted; its
        // nodes are counted up where the note holds them, not from a copy,
        // whose loads would wait for the copy's store.
        child = t->topEnd[first].child;
        d = t->topEnd[first].depth;
        bits <<= d;
        *nodes = t->topPath[first];
        if (HuffmanTree::IsLeaf(child)) {
            n -= d;
            first = static_cast<uint32_t>(bits >> (64 - HuffmanTree::kNoteBits));
            refill(bits);
            *depth = d;
            *leaf = child;
            return true;
        }
        {
            // The path's address made anew where it is needed: the compiler
            // otherwise held it in a register of its own for the whole loop.
            uint16_t* path = walkPath;
            asm volatile("" : "+r"(path));
            memcpy(path, t->topPath[first], sizeof t->topPath[first]);
            *nodes = path;
            if (d != 0) {
                if (!down(path)) return false;
            } else {
                // Not noted: a walk from the top. A tree not set up keeps
                // no notes and looks empty (see PrepareToDecodeHuffmanCode),
                // so only such a walk asks.
                if (t->IsEmpty()) return false;
                // Spare levels in the places a short path lacks. A path of
                // kTopBits places or fewer is counted up from those alone,
                // and the places past them are only copied into the note.
                for (uint32_t i = 1; i < HuffmanTree::kNoteBits; i++)
                    path[i] = HuffmanTree::SpareLevel(i);
                if (!down(path)) return false;
                if (t->weight[HuffmanTree::kRoot] >= HuffmanTree::kNoteWeight)
                    t->NoteTopWalk(first, path, d);
            }
        }
        n -= d;
        refill(bits);
        first = static_cast<uint32_t>(window >> (64 - HuffmanTree::kNoteBits));
        *depth = d;
        *leaf = child;
        return true;
    };
    // The count-up of the leaf just walked to, with the swaps or the
    // Normalize it needs. Those are calls from the loop, not stops of it:
    // a stop and the way back in cost more than the registers a call
    // makes the compiler keep elsewhere.
    // `carried`, a value the loop needs after the count-up (the next tree,
    // a run's length), is put aside in memory around each call, so that on
    // the way that makes none it stays in a register: the compiler
    // otherwise kept the next tree in memory for the whole loop, a store
    // and a load on the path from one code's tree to the next.
    auto count = [&](HuffmanTree* t, const uint16_t* nodes, uint32_t depth,
                     auto& carried) __attribute__((always_inline)) {
        auto aside = [&](auto&& call) __attribute__((always_inline)) {
            auto kept = carried;
            asm volatile("" : "+m"(kept));
            call();
            asm volatile("" : "+m"(kept));
            carried = kept;
        };
        const uint32_t k = t->CountUpShortPath(nodes, depth);
        if (k != HuffmanTree::kCountedToRoot) {
            // Read again rather than kept from the count-up, which would
            // hold each level's node for it.
            asm volatile("" : : "r"(nodes) : "memory");
            aside([&]() __attribute__((always_inline)) { t->FinishCountUp(nodes[k]); });
        } else if (t->weight[HuffmanTree::kRoot] >= HuffmanTree::kNormalizeWeight) {
            aside([&]() __attribute__((always_inline)) { t->Normalize(); });
        }
    };
    // A loop that stopped after a swap or before a long run left 32 bits or
    // more; one that stopped for ReadHuffman, fewer.
    if (n < 32) {
        if (!wordAhead()) {
            stop = at == end && !run ? Order1Loop::kEnd : Order1Loop::kSlow;
            goto out;
        }
        refill(window);
    }
    first = static_cast<uint32_t>(window >> (64 - HuffmanTree::kNoteBits));
    // One code a step, a byte's or a run length's, with no branch on which:
    // `mask` is kLeafValue while the next code is a byte, 0 while it is the
    // length of a zero's run, and the tree in `tree` is the code's own. The
    // low 9 bits of a leaf's child link (see kWideValue) masked so are the
    // index of the next code's tree: the byte's, 256 after a zero byte (the
    // run tree), 0 after a run length. What is left of them is the run's
    // length, 0 for a byte. (A branch on the zero byte was missed about as
    // often as a zero came.)
    for (;;) {
        const size_t room = static_cast<size_t>(end - at);
        if (room == 0) {
            stop = Order1Loop::kEnd;
            break;
        }
        const size_t limit = room < 32 ? room : 32;
        uint32_t depth, child;
        const uint16_t* nodes;
        if (!walk(tree, &depth, &child, &nodes)) {
            stop = Order1Loop::kSlow;
            break;
        }
        const uint32_t low = child & HuffmanTree::kLeafValue;
        const uint32_t chosen = child & mask;
        const uint32_t length = low ^ chosen;
        // The byte chooses the tree of the next code. Its lines are not
        // fetched ahead: the notes serve most walks, and the child links
        // a prefetch would bring are seldom read.
        HuffmanTree* next = &trees[chosen];
        if (length > limit) {
            // A run longer than the loop's stores or the room left, its
            // length read whole before the count-up moves the leaf.
            uint32_t whole = tree->code[nodes[depth - 1]] & ~HuffmanTree::kLeaf;
            count(tree, nodes, depth, whole);
            record->length = whole;
            tree = next;
            mask = HuffmanTree::kLeafValue;
            stop = Order1Loop::kRun;
            break;
        }
        // The output goes before the count-up, which then need not hold
        // it: 32 zeros, what a run length needs, then the byte (0 for a
        // run), into the room past the end that the loop is given.
        memset(at, 0, 32);
        *at = static_cast<uint8_t>(chosen);
        // A byte other than zero takes its place; a zero's takes none (its
        // run's length counts it), a run its length.
        at += length + ((~low & mask) >> 8);
        mask = ((chosen >> 8) - 1) & HuffmanTree::kLeafValue;
        count(tree, nodes, depth, next);
        tree = next;
    }
out:
    Order1Loop& stopped = *record;
    stopped.window = window;
    stopped.n = n;
    stopped.left = static_cast<uint32_t>(last + 4 - reinterpret_cast<intptr_t>(p));
    stopped.p = p;
    stopped.at = at;
    stopped.tree = mask != 0 ? tree : trees;
    stopped.run = mask == 0;
    stopped.stop = stop;
}

uint32_t OZAVEDecodeContext::DecodeOrder1Bytes(uint8_t* out, uint32_t produced, uint32_t count) {
    HuffmanTree* const runs = Tree(256);
    // The loop writes 32 bytes past the end it is given, so it decodes
    // into a buffer of its own with that room, kOrder1Stage bytes at a
    // time (a block of the image takes one), copied out after each.
    static constexpr uint32_t kOrder1Stage = 256;
    // The stage lies within one page of memory: the loop's 16-byte stores
    // at any byte of it would otherwise be split across two pages wherever
    // the stack put it across their boundary, which made the whole decode
    // 6-18 % slower in about one process in twenty. Of two stages side by
    // side, one always does.
    uint8_t stages[2][kOrder1Stage + 32];
    const uintptr_t first = reinterpret_cast<uintptr_t>(stages[0]);
    uint8_t* const stage = (first ^ (first + sizeof stages[0] - 1)) >> 12 ? stages[1] : stages[0];
    Order1Loop loop;
    loop.tree = currentTree_;
    loop.run = false;
    // The context's registers to the loop's window and back, as in
    // DecodeHuffmanBytesFrom.
    auto load = [&] {
        loop.window = uint64_t{bitRegister_} << 32;
        loop.n = bitsLeft_;
        loop.p = readPointer_;
        loop.left = bytesLeft_;
    };
    auto save = [&] {
        while (loop.n > 32) {
            loop.p -= 4;
            loop.left += 4;
            loop.n -= 32;
        }
        bitRegister_ = static_cast<uint32_t>((loop.window & ~(~uint64_t{0} >> loop.n)) >> 32);
        bitsLeft_ = loop.n;
        readPointer_ = const_cast<uint8_t*>(loop.p);
        bytesLeft_ = loop.left;
    };
    // L zero bytes, as many as fit.
    auto zeros = [&](uint32_t length) {
        const uint32_t room = static_cast<uint32_t>(loop.end - loop.at);
        if (length <= 32 && room >= 32) {
            memset(loop.at, 0, 32);
            loop.at += length;
        } else {
            const uint32_t k = Min(length, room);
            memset(loop.at, 0, k);
            loop.at += k;
            runRemaining_ = length - k;
        }
    };
    load();
#if defined(__x86_64__)
    const bool wide = WideForms();
#endif
    bool failed = false;
    while (produced < count && !failed) {
        // What is left of a run that filled the last stage.
        if (runRemaining_ > 0) {
            produced = PutRunZeros(&runRemaining_, out, produced, count);
            continue;
        }
        loop.at = stage;
        loop.end = stage + Min(count - produced, kOrder1Stage);
        bool copied = false;
        for (;;) {
#if defined(__x86_64__)
            if (wide)
                Order1BytesWide(loop);
            else
#endif
                Order1BytesFast(loop);
            if (loop.stop == Order1Loop::kEnd) break;
            if (loop.stop == Order1Loop::kRun) {
                // A run that fills the stage ends it: its zeros go straight
                // out after what the stage holds, and the loop is not
                // entered again only to find the stage full.
                const uint32_t room = static_cast<uint32_t>(loop.end - loop.at);
                if (loop.length >= room) {
                    const uint32_t got = static_cast<uint32_t>(loop.at - stage);
                    memcpy(out + produced, stage, got);
                    memset(out + produced + got, 0, room);
                    produced += got + room;
                    runRemaining_ = loop.length - room;
                    loop.at = stage;
                    copied = true;
                    break;
                }
                zeros(loop.length);
                continue;
            }
            if (loop.stop != Order1Loop::kSlow) continue;
            // The next code through ReadHuffman, from the context's
            // registers.
            save();
            uint32_t s;
            const bool ok = ReadHuffman(
                loop.run ? runs : ReadyTree(static_cast<uint32_t>(loop.tree - trees_)), loop.run, &s);
            load();
            if (loop.run) {
                loop.run = false;
                if (!ok) {
                    *loop.at++ = 0;
                    failed = true;
                    break;
                }
                zeros(s);
                continue;
            }
            if (!ok) {
                failed = true;
                break;
            }
            s &= 0xFF;
            loop.tree = &trees_[s];
            if (s != 0)
                *loop.at++ = static_cast<uint8_t>(s);
            else
                loop.run = true;
        }
        if (copied) continue;
        const uint32_t got = static_cast<uint32_t>(loop.at - stage);
        memcpy(out + produced, stage, got);
        produced += got;
    }
    save();
    currentTree_ = ReadyTree(static_cast<uint32_t>(loop.tree - trees_));
    return produced;
}

uint32_t OZAVEDecodeContext::DecodeHuffmanCodeBytes(uint8_t* out, uint32_t count) {
    uint32_t produced = 0;
    while (produced < count) {
        if (runRemaining_ > 0) {
            produced = PutRunZeros(&runRemaining_, out, produced, count);
            continue;
        }
        if (orderFlag_ == 0 && currentTree_ == treeTable_[0]) {
            produced = DecodeHuffmanBytesFrom(out, produced, count);
            break;
        }
        if (orderFlag_ != 0) {
            produced = DecodeOrder1Bytes(out, produced, count);
            break;
        }
        uint32_t s;
        if (!ReadHuffman(currentTree_, false, &s)) break;
        s &= 0xFF;
        out[produced++] = static_cast<uint8_t>(s);
        currentTree_ = Tree(s);
        if (s == 0) {
            uint32_t run;
            if (!ReadHuffman(Tree(256), true, &run)) break;
            runRemaining_ = run - 1;
        }
    }
    return produced;
}

uint32_t OZAVEDecodeContext::DecodeSymbolBytes(void* buffer, uint32_t count) {
    if (!buffer || count == 0) return 0;
    switch (mode_) {
        case Mode::kGamma:
            return DecodeGammaCodeBytes(buffer, count);
        case Mode::kHuffman:
            return DecodeHuffmanCodeBytes(static_cast<uint8_t*>(buffer), count);
        case Mode::kArithmetic:
            return DecodeArithmeticCodeBytes(buffer, count);
        case Mode::kSlidingWindow:
            return DecodeSlidingWindowCodeBytes(buffer, count);
        case Mode::kBshf:
            return DecodeBshfCodeBytes(buffer, count);
        case Mode::kNone:
            break;
    }
    return 0;
}

uint32_t OZAVEDecodeContext::DecodeSparseSymbolBytes(uint8_t* out, uint32_t count, uint32_t* at,
                                                     uint32_t* listed) {
    // Other modes and states of the Huffman mode write every byte.
    if (!out || count == 0 || mode_ != Mode::kHuffman || orderFlag_ != 0 ||
        currentTree_ != treeTable_[0]) {
        *listed = kNoList;
        return DecodeSymbolBytes(out, count);
    }
    // A run begun in an earlier call: its zeros are there already.
    const uint32_t produced = Min(runRemaining_, count);
    runRemaining_ -= produced;
    return DecodeHuffmanBytesFrom<true>(out, produced, count, at, listed);
}

// ---- arithmetic code ----

bool OZAVEDecodeContext::AllocateModels() {
    if (models_) return true;
    if (tSpare.models) {
        models_ = tSpare.models;
        tSpare.models = nullptr;
        return true;
    }
    models_ = static_cast<ProbabilityModel*>(
        axoHeapAllocate(0, sizeof(ProbabilityModel) * kAllModels, 0));
    return models_ != nullptr;
}

void OZAVEDecodeContext::LoadArithmeticRegisters() {
    runRemaining_ = 0;
    overrun_ = 0;
    range_ = 0xFFFF;
    if (!ReadBits(32, &code_)) {
        // The rest of the register is taken as zero bits.
        code_ = 0;
        overrun_ += 32;
    }
}

AxoError OZAVEDecodeContext::PrepareToDecodeArithmeticCode() {
    if (!AllocateModels()) {
        mode_ = Mode::kNone;
        return 1;
    }
    // Each model is set up when first used: a small image uses a few of them.
    memset(modelReady_, 0, sizeof modelReady_);
    currentModel_ = Model(0);
    LoadArithmeticRegisters();
    mode_ = Mode::kArithmetic;
    return 0;
}

void OZAVEDecodeContext::ResetArithmeticCode() {
    LoadArithmeticRegisters();
}

namespace {

// The entry of `m` that holds `scaled` (the code times the total, with a
// normalised range and a total within the reciprocals, whose products are
// `q`); its frequency goes to `*f`, and `*code` loses what comes before the
// entry. The code lies below the range, so that `scaled` lies below the
// total times the range, where some entry always holds it.
inline __attribute__((always_inline)) uint32_t TakeEntry(const ProbabilityModel* m,
                                                         uint32_t scaled, uint32_t range,
                                                         const Reciprocal::Scaled& q,
                                                         uint32_t* code, uint32_t* f) {
    uint32_t s;
    const uint32_t i = m->FindScaledInSums<true, true>(scaled, range, &s);
    *f = m->entry[i].frequency;
    *code -= Reciprocal::Divide(q, s);
    return i;
}

}  // namespace

bool OZAVEDecodeContext::SearchSums() {
    return (g_zykProcessorType & kZykProcessorSSE2) != 0;
}

template <bool kSums, bool kFirst, bool kSettled>
inline __attribute__((always_inline)) bool OZAVEDecodeContext::DecodeIndex(RangeRegisters& r,
                                                                           ProbabilityModel* model,
                                                                           uint32_t* index) {
    static_assert(kSums || !kSettled);
    // A decoder that has already read past the end of its input stops here.
    // At the end itself it goes on: the last symbols of a stream may need no
    // further bits, and the stream may end on a word boundary.
    if (!kSettled && overrun_ > 0) return false;
    const uint32_t total = model->total;
    // The symbol is the entry holding code * total / range.
    uint32_t i;
    uint32_t code = r.code;
    uint32_t range = r.range;
    uint32_t shift;
    // 63 - shift, by which the register's bits move down to join the code.
    // On the usual course it is taken from the range's leading zeros, as the
    // shift is, not from the shift: the code's new bits then wait for one
    // step after the count, as its shifted bits do, not two, on the path
    // from one symbol to the next.
    uint32_t past;
    if (kSums && (kSettled || (total - 1 < Reciprocal::kLimit - 1 && range - 0x8000 < 0x8000))) {
        // The usual course, a total within the reciprocals and a normalised
        // range, on its own: the general one's checks do not hold it up.
        // A code at or above the range lies beyond every entry. Below it,
        // the products stay within 30 bits.
        if (code >= range) return false;
        const uint32_t scaled = code * total;
        // Both quotients share range and total, which are known before the
        // search ends: their reciprocal products are taken meanwhile.
        const Reciprocal::Scaled q = Reciprocal::Scale(range, total - 1, total);
        // f * range / total with range >= 0x8000 and total below 0x4000:
        // from 2 to 0xFFFF, so the shift brings its top bit to bit 15.
        if (kFirst && model->FirstHolds(scaled, range)) {
            // The first entry: its running sum is its frequency, nothing
            // comes before it, and the code keeps all it has. The frequency
            // is known with the range, and range * f (below 2^30) waits for
            // neither the total nor its reciprocal, after which the quotient
            // takes one product, not two: this symbol follows the choice
            // of its context model, on the path from one copy to the next.
            i = 0;
            range = Reciprocal::Divide(range * model->runningSum[0], total);
        } else {
            uint32_t f;
            i = TakeEntry(model, scaled, range, q, &code, &f);
            range = Reciprocal::DivideNoOffset(q, f);
        }
        const uint32_t zeros = static_cast<uint32_t>(__builtin_clz(range));
        shift = zeros - 16;
        // Hidden from the compiler, which would take it from the shift again.
        uint32_t counted = zeros;
        asm("" : "+r"(counted));
        past = 79 - counted;
    } else {
        if (range == 0 || total == 0) return false;
        // The search compares products instead of taking the quotient.
        uint32_t s;
        i = model->FindScaled(uint64_t(code) * total, range, &s);
        if (i >= model->count) return false;
        const uint32_t f = model->entry[i].frequency;
        // With the range below 0x10000 and the totals below
        // Reciprocal::kLimit, the products stay below 2^30, and the
        // divisions become multiplications.
        if (total < Reciprocal::kLimit && range < 0x10000) {
            const Reciprocal::Scaled q = Reciprocal::Scale(range, total - 1, total);
            code -= Reciprocal::Divide(q, s);
            range = Reciprocal::DivideNoOffset(q, f);
        } else if (total < 0x10000 && range < 0x10000 && s < 0x10000) {
            code -= (s * range + total - 1) / total;
            range = f * range / total;
        } else {
            code -= static_cast<uint32_t>((uint64_t(s) * range + total - 1) / total);
            range = static_cast<uint32_t>((uint64_t(f) * range) / total);
        }
        r.range = range;
        if (range == 0) {
            r.code = code;
            return false;
        }
        // Bring the top bit of the range to bit 15. A range from 0x8000 on
        // has its top bit there or above, and takes no shift.
        shift = range >= 0x10000 ? 0 : static_cast<uint32_t>(__builtin_clz(range)) - 16;
        past = 63 - shift;
    }
    r.code = code;
    r.range = range << shift;
    if (shift > r.bitsLeft) {
        if (bytesLeft_ >= 4) {
            // The register's bits and the next buffered word, as one
            // stream of bits from the top: the code takes `shift` of them
            // and the register keeps the rest, as ReadBits would leave it.
            uint8_t* const p = readPointer_;
            const uint32_t word = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) |
                                  (uint32_t(p[2]) << 8) | p[3];
            readPointer_ = p + 4;
            bytesLeft_ -= 4;
            const uint64_t stream = r.bits | (uint64_t{word} << (32 - r.bitsLeft));
            r.code = (code << shift) | static_cast<uint32_t>(stream >> (64 - shift));
            r.bits = stream << shift;
            r.bitsLeft += 32 - shift;
        } else {
            // Through a copy: were the registers themselves handed out, the
            // compiler would keep them in memory through the whole loop.
            RangeRegisters slow = r;
            const bool read = ShiftInSlow(slow, shift);
            r = slow;
            if (!read) return false;
        }
    } else {
        // The top `shift` bits, none when the shift is 0.
        r.code = (code << shift) | static_cast<uint32_t>((r.bits >> 1) >> past);
        r.bits <<= shift;
        r.bitsLeft -= shift;
    }
    *index = i;
    return true;
}

bool OZAVEDecodeContext::ShiftInSlow(RangeRegisters& r, uint32_t shift) {
    // Called with fewer bits than the shift, which all lie in the register.
    bitRegister_ = static_cast<uint32_t>(r.bits >> 32);
    bitsLeft_ = r.bitsLeft;
    uint32_t bits;
    const bool read = ReadBits(shift, &bits);
    r.bits = uint64_t{bitRegister_} << 32;
    r.bitsLeft = bitsLeft_;
    if (!read) {
        r.code <<= shift;
        overrun_ += 32;
        return false;
    }
    r.code = (r.code << shift) | bits;
    return true;
}

template <bool kSums, bool kFirst, bool kSettled, bool kUnindexed, bool kMostlyMoves>
inline __attribute__((always_inline)) bool OZAVEDecodeContext::DecodeValue(RangeRegisters& r,
                                                                           ProbabilityModel* model,
                                                                           int32_t* value) {
    uint32_t i;
    if (!DecodeIndex<kSums, kFirst, kSettled>(r, model, &i)) return false;
    if (kFirst && i == 0) {
        // The entry tried first, counted where its index is known: its
        // place and the sums it adds to are then constants.
        *value = model->entry[0].value;
        model->IncreaseFirst();
        return true;
    }
    *value = model->entry[i].value;
    if (kUnindexed) {
        model->IncreaseUnindexed<kSums, kMostlyMoves>(i);
    } else {
        model->IncreaseSymbol(i);
    }
    return true;
}

int32_t OZAVEDecodeContext::DecodeSymbolIndex(ProbabilityModel* model) {
    if (!model) return -1;
    RangeRegisters r = LoadRanges();
    uint32_t i;
    const bool decoded =
        SearchSums() ? DecodeIndex<true>(r, model, &i) : DecodeIndex<false>(r, model, &i);
    StoreRanges(r);
    return decoded ? static_cast<int32_t>(i) : -1;
}

int32_t OZAVEDecodeContext::DecodeSymbol(ProbabilityModel* model) {
    if (!model) return -1;
    RangeRegisters r = LoadRanges();
    int32_t v;
    const bool decoded =
        SearchSums() ? DecodeValue<true>(r, model, &v) : DecodeValue<false>(r, model, &v);
    StoreRanges(r);
    return decoded ? v : -1;
}

uint32_t OZAVEDecodeContext::DecodeArithmeticCodeBytes(void* buffer, uint32_t count) {
    if (!models_ || !currentModel_) return 0;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    return SearchSums() ? ArithmeticBytes<true>(out, count) : ArithmeticBytes<false>(out, count);
}

template <bool kSums>
uint32_t OZAVEDecodeContext::ArithmeticBytes(uint8_t* out, uint32_t count) {
    uint8_t* at = out;
    uint8_t* const end = out + count;
    // Zeros left over from the last call.
    const uint32_t pending = Min(runRemaining_, count);
    memset(at, 0, pending);
    at += pending;
    runRemaining_ -= pending;
    if (at == end) return count;
    ByteLoop loop = {LoadRanges(), currentModel_, false, ByteLoop::kSlow, false, nullptr, 0};
    // The zeros a run adds are written where it is decoded; those that do
    // not fit are counted in runRemaining_.
    if constexpr (kSums) Model(kZeroRunModel);
    const bool wide = kSums && WideForms();
    for (;;) {
        if constexpr (kSums) {
            at = wide ? ArithmeticBytesWide(at, end, loop) : ArithmeticBytesFast(at, end, loop);
            if (loop.counted) {
                loop.counted->IncreaseSymbol(loop.index);
                loop.counted = nullptr;
            }
            if (loop.setUp) {
                // The model of the byte just decoded; after a zero, that
                // of zero (set up at the start of the run).
                Model(static_cast<uint32_t>(loop.current - models_));
                loop.setUp = false;
            }
            if (loop.stop == ByteLoop::kEnd || loop.stop == ByteLoop::kFailed) break;
            if (loop.stop == ByteLoop::kGoOn) continue;
        }
        // One symbol the general way.
        if (!loop.run && at >= end) break;
        ProbabilityModel* m = loop.run ? Model(kZeroRunModel) : loop.current;
        int32_t v;
        if (!DecodeValue<kSums>(loop.r, m, &v)) break;
        if (!TakeByteSymbol(loop, v, at, end)) break;
        if (!loop.run) loop.current = Model(static_cast<uint32_t>(loop.current - models_));
    }
    StoreRanges(loop.r);
    currentModel_ = loop.current;
    return static_cast<uint32_t>(at - out);
}

inline __attribute__((always_inline)) bool OZAVEDecodeContext::TakeByteSymbol(ByteLoop& loop,
                                                                             int32_t v,
                                                                             uint8_t*& at,
                                                                             uint8_t* end) {
    if (!loop.run) {
        const uint8_t b = static_cast<uint8_t>(v);
        *at++ = b;
        // Set up by the caller where it is not yet.
        loop.current = models_ + b;
        loop.run = v == 0;
        return true;
    }
    loop.run = false;
    if (v < 0) return false;
    const uint32_t k = Min(static_cast<uint32_t>(v), static_cast<uint32_t>(end - at));
    for (uint32_t j = 0; j < k; j++) at[j] = 0;
    at += k;
    if (static_cast<uint32_t>(v) > k) {
        runRemaining_ = static_cast<uint32_t>(v) - k;
        return false;
    }
    return true;
}

uint8_t* OZAVEDecodeContext::ArithmeticBytesFast(uint8_t* at, uint8_t* end, ByteLoop& loop) {
    return ArithmeticBytesLoop(at, end, loop);
}

uint8_t* OZAVEDecodeContext::ArithmeticBytesWide(uint8_t* at, uint8_t* end, ByteLoop& loop) {
    return ArithmeticBytesLoop(at, end, loop);
}

namespace {

std::atomic<bool> gWideAllowed{true};

}  // namespace

bool OZAVEDecodeContext::AllowWideForms(bool allow) {
    return gWideAllowed.exchange(allow, std::memory_order_relaxed);
}

bool OZAVEDecodeContext::WideForms() {
    // LZCNT is bit 5 of ECX in leaf 0x80000001, which not every compiler's
    // feature test names.
    static const bool have = [] {
#if defined(__x86_64__)
        unsigned a = 0, b = 0, c = 0, d = 0;
        const bool lzcnt = __get_cpuid(0x80000001, &a, &b, &c, &d) && (c & (1u << 5));
        return lzcnt && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
               __builtin_cpu_supports("bmi2");
#else
        return false;
#endif
    }();
    return have && (g_zykProcessorType & kZykProcessorSSE2) &&
           gWideAllowed.load(std::memory_order_relaxed);
}

inline __attribute__((always_inline)) uint8_t* OZAVEDecodeContext::ArithmeticBytesLoop(
    uint8_t* at, uint8_t* end, ByteLoop& loop) {
    // Everything the loop reads or changes is held in locals and stored at
    // the end: the byte stores could otherwise reach the members, which
    // would then be read again at every symbol.
    uint32_t code = loop.r.code, range = loop.r.range;
    // The bit register's bits from the top, zero below them: up to 63, the
    // next buffered word taken in below them whenever fewer than 32 are left
    // (StoreRanges hands a word taken ahead back).
    uint64_t bits = loop.r.bits;
    uint32_t bitsLeft = loop.r.bitsLeft;
    uint8_t* p = readPointer_;
    uint32_t bytesLeft = bytesLeft_;
    ProbabilityModel* const models = models_;
    ProbabilityModel* const zeroRun = models + kZeroRunModel;
    const uint8_t* const ready = modelReady_;
    ProbabilityModel* next = loop.current;
    ByteLoop::Stop stop = ByteLoop::kSlow;
    // What is left to the caller, told through `loop` at the end only: the
    // loop then needs no register for `loop`.
    ProbabilityModel* uncounted = nullptr;
    uint32_t uncountedIndex = 0;
    bool setUp = false;

    // The rest of one symbol in `m` once its entry `i` is known, `own` its
    // frequency times q's factor, and the code has lost what comes before
    // it: the range narrowed
    // and renormalised, the entry counted. False where the count must be
    // left to the caller.
    auto finish = [&](ProbabilityModel* m, uint32_t i, uint64_t own,
                      const Reciprocal::Scaled& q) __attribute__((always_inline)) {
        // f * range / total with range >= 0x8000 and total below 0x4000:
        // from 2 to 0xFFFF, so the shift brings its top bit to bit 15.
        const uint32_t narrowed = static_cast<uint32_t>(own >> (q.shift & reciprocal_detail::kShiftMask));
        const uint32_t shift = static_cast<uint32_t>(__builtin_clz(narrowed)) - 16;
        range = narrowed << shift;
        // The register holds 32 bits or more (see step), the shift at most
        // 14; the top `shift` bits, none when the shift is 0.
        code = (code << shift) | static_cast<uint32_t>((bits >> 1) >> (63 - shift));
        bits <<= shift;
        bitsLeft -= shift;
        if (m->IncreaseInPlace(i)) return true;
        uncounted = m;
        uncountedIndex = i;
        return false;
    };
    // One symbol in `m`, its value to `v`, where it takes the usual course:
    // a code below the range and a buffered word to take. Otherwise false,
    // with nothing changed. `counted` says whether the entry was counted.
    auto step = [&](ProbabilityModel* m, int32_t* v, bool* counted) __attribute__((always_inline)) {
        if (code >= range || bytesLeft < 4) return false;
        // Whether the register's bits run low is as good as random from
        // symbol to symbol: the next word joins them by masks, with no
        // branch, and off the path from the code to the next symbol's.
        {
            const uint32_t low = bitsLeft < 32;
            const uint64_t word = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) |
                                  (uint32_t(p[2]) << 8) | p[3];
            bits |= (word << ((32 - bitsLeft) & 63)) & (0 - uint64_t{low});
            p += 4 * low;
            bytesLeft -= 4 * low;
            bitsLeft += 32 * low;
        }
        // The code in a register here: the compiler would otherwise keep
        // it on the stack, which puts a store and a load on the path from
        // one symbol's code to the next's product.
        asm("" : "+r"(code));
        const uint32_t total = m->total;
        // Below the range, the products stay within 30 bits.
        const uint32_t scaled = code * total;
        // Both quotients share range and total, which are known before the
        // search ends: their reciprocal products are taken meanwhile.
        const Reciprocal::Scaled q = Reciprocal::Scale(range, total - 1, total);
        // The first entry is checked before the search: where it is the
        // symbol, the search is saved, and its count takes the sums of a
        // known place.
        if (m->FirstHolds(scaled, range)) {
            *v = m->entry[0].value;
            *counted = finish(m, 0, m->runningSum[0] * q.factor, q);
            return true;
        }
        // Nearly every entry lies in the first block: its place there is
        // then its index, and its running sum the sum through it, which the
        // loads of both take straight from the search's count.
        uint32_t i, through;
        if (__builtin_expect(m->blockStart[1] * range > scaled, 1)) {
            // The block's last sum is blockStart[1]: some lane lies above.
            i = static_cast<uint32_t>(
                __builtin_ctz(probability_detail::LanesAbove<true>(m->runningSum, scaled, range)));
            if (i >= ProbabilityModel::kBlockSize) __builtin_unreachable();
            through = m->runningSum[i];
        } else {
            uint32_t before;
            i = m->FindScaledInSums<true, true>(scaled, range, &before);
            through = before + m->entry[i].frequency;
        }
        *v = m->entry[i].value;
        const uint32_t f = m->entry[i].frequency;
        // The code loses (before * range + total - 1) / total, whose product
        // is taken from the sum through the entry less f's product, which
        // the narrowing takes as well: the sum is loaded beside f, and the
        // code then waits for f's product alone.
        uint64_t below = uint64_t{through} * q.factor + q.offset;
        uint64_t own = f * q.factor;
        asm("" : "+r"(own));
        code -= static_cast<uint32_t>((below - own) >> (q.shift & reciprocal_detail::kShiftMask));
        *counted = finish(m, i, own, q);
        return true;
    };
    // The totals of the byte models always lie within the reciprocals, and
    // each symbol leaves the range normalised: only a decoder past the end
    // of its input (see DecodeIndex) or with a range that is not normalised
    // leaves every symbol to the general one.
    static_assert(ProbabilityModel::kHalveTotal + ProbabilityModel::kMaxEntries <= Reciprocal::kLimit);
    if (overrun_ == 0 && range - 0x8000 < 0x8000) {
        // Bytes and zero runs' lengths take one copy of the step, so that
        // the compiler keeps the registers of one loop, not of two.
        bool inRun = loop.run;
        if (inRun) next = zeroRun;
        for (;;) {
            // A run's length is decoded even where no byte is left: its
            // zeros are then counted in runRemaining_.
            if (!inRun && at >= end) {
                stop = ByteLoop::kEnd;
                break;
            }
            int32_t v;
            bool counted;
            if (!step(next, &v, &counted)) break;
            if (!counted) stop = ByteLoop::kGoOn;
            if (__builtin_expect(!inRun, 1)) {
                const uint8_t b = static_cast<uint8_t>(v);
                *at++ = b;
                if (!ready[b]) {
                    setUp = true;
                    stop = ByteLoop::kGoOn;
                }
                // After a zero, the zero run's length, then model 0.
                if (v != 0) {
                    next = models + b;
                } else {
                    next = zeroRun;
                    inRun = true;
                }
            } else {
                next = models;
                inRun = false;
                if (v < 0) {
                    stop = ByteLoop::kFailed;
                    break;
                }
                const uint32_t k = Min(static_cast<uint32_t>(v), static_cast<uint32_t>(end - at));
                for (uint32_t j = 0; j < k; j++) at[j] = 0;
                at += k;
                if (static_cast<uint32_t>(v) > k) {
                    runRemaining_ = static_cast<uint32_t>(v) - k;
                    stop = ByteLoop::kEnd;
                    break;
                }
            }
            if (stop == ByteLoop::kGoOn) break;
        }
    }
    if (uncounted) {
        loop.counted = uncounted;
        loop.index = uncountedIndex;
    }
    if (setUp) loop.setUp = true;
    loop.r = {code, range, bits, bitsLeft};
    readPointer_ = p;
    bytesLeft_ = bytesLeft;
    loop.stop = stop;
    loop.run = next == zeroRun;
    loop.current = loop.run ? models : next;
    return at;
}

uint32_t OZAVEDecodeContext::DecodeArithmeticCodeWords(int16_t* buffer, uint32_t count) {
    if (!models_ || !currentModel_ || !buffer) return 0;
    return SearchSums() ? ArithmeticWords<true>(buffer, count)
                        : ArithmeticWords<false>(buffer, count);
}

template <bool kSums>
uint32_t OZAVEDecodeContext::ArithmeticWords(int16_t* buffer, uint32_t count) {
    RangeRegisters r = LoadRanges();
    ProbabilityModel* current = currentModel_;
    uint32_t run = runRemaining_;
    uint32_t produced = 0;
    while (produced < count) {
        if (run > 0) {
            const uint32_t k = Min(run, count - produced);
            for (uint32_t i = 0; i < k; i++) buffer[produced++] = 0;
            run -= k;
            continue;
        }
        int32_t v;
        if (!DecodeValue<kSums>(r, current, &v)) break;
        if (v == ProbabilityModel::kEscape) {
            int32_t h, l;
            if (!DecodeValue<kSums>(r, Model(kHighByteModel), &h) ||
                !DecodeValue<kSums>(r, Model(kLowByteModel), &l)) {
                break;
            }
            buffer[produced++] = static_cast<int16_t>(static_cast<uint16_t>((h << 8) + (l & 0xFF)));
            current = Model(256);
            continue;
        }
        buffer[produced++] = static_cast<int8_t>(v);
        current = Model(v & 0xFF);
        if (v == 0) {
            int32_t n;
            if (!DecodeValue<kSums>(r, Model(kZeroRunModel), &n) || n < 0) break;
            run = static_cast<uint32_t>(n);
        }
    }
    StoreRanges(r);
    currentModel_ = current;
    runRemaining_ = run;
    return produced;
}

// ---- sliding-window code ----

AxoError OZAVEDecodeContext::PrepareToDecodeSlidingWindowCode() {
    if (!window_) {
        window_ =
            static_cast<SlidingWindowModel*>(axoHeapAllocate(0, sizeof(SlidingWindowModel), 0));
        if (!window_) {
            mode_ = Mode::kNone;
            return 1;
        }
    }
    window_->Reset();
    // The decoder never looks a value up in the models of the copies: they
    // need no index.
    window_->matchType.DropIndex();
    window_->matchLength.DropIndex();
    window_->repeatLength.DropIndex();
    LoadArithmeticRegisters();
    mode_ = Mode::kSlidingWindow;
    return 0;
}

uint32_t OZAVEDecodeContext::DecodeSlidingWindowCodeBytes(void* buffer, uint32_t count) {
    if (!window_ || window_->endFlag) return 0;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    if (!SearchSums()) return SlidingWindowBytes<false>(out, count);
    return WideForms() ? SlidingWindowWide(out, count) : SlidingWindowBytes<true>(out, count);
}

uint32_t OZAVEDecodeContext::SlidingWindowWide(uint8_t* out, uint32_t count) {
    return SlidingWindowBytes<true, true>(out, count);
}

template <bool kSums, bool kWide>
inline __attribute__((always_inline)) uint32_t OZAVEDecodeContext::SlidingWindowBytes(
    uint8_t* out, uint32_t count) {
    SlidingWindowModel* w = window_;
    RangeRegisters r = LoadRanges();
    // The totals of the sliding-window models stay below the halving limit
    // and the entries added since, within the reciprocals; with a normalised
    // range and no overrun, every symbol then takes the usual course, which
    // keeps the range normalised, and the loop tests none of it again.
    static_assert(ProbabilityModel::kHalveTotal + ProbabilityModel::kMaxEntries <=
                  Reciprocal::kLimit);
    const uint32_t produced = kSums && overrun_ == 0 && r.range - 0x8000 < 0x8000
                                  ? SlidingWindowLoop<kSums, kSums, kWide>(r, w, out, count)
                                  : SlidingWindowLoop<kSums, false, kWide>(r, w, out, count);
    // The window's bytes past the request's first kWindowSize bytes were
    // left in the caller's buffer alone (see SlidingWindowLoop).
    constexpr uint32_t kWindow = SlidingWindowModel::kWindowSize;
    if (kWide && produced > kWindow) w->TakeWindow(out + produced, Min(produced - kWindow, kWindow));
    StoreRanges(r);
    return produced;
}

inline __attribute__((always_inline)) OZAVEDecodeContext::LiteralsEnd
OZAVEDecodeContext::SlidingWindowLiteralsLoop(RangeRegisters& r, SlidingWindowModel* w,
                                              uint8_t** atIn, uint8_t* end, ProbabilityModel* m,
                                              uint32_t depth, uint8_t c) {
    uint8_t* at = *atIn;
    // The history, held here: the prefix of the next context is known
    // before the literal is, and the next literal reaches its memo, then
    // its model, with no round trip of the history through memory and no
    // product on the way.
    uint32_t recent = w->recentBytes;
    for (;;) {
        const SlidingWindowModel::ContextPrefix prefix = SlidingWindowModel::NextPrefix(recent);
        w->AppendByte(c, recent);
        recent = (recent << 8) | c;
        *at++ = c;
        if (at >= end) {
            w->GrowTree(m, depth, c);
            *atIn = at;
            return LiteralsEnd::kRequest;
        }
        // No copy is in progress after a literal. The next context is
        // selected before the tree grows, which then walks only where the
        // selection shows a link missing.
        uint32_t nextDepth;
        ProbabilityModel* const next = w->SelectContext(prefix, c, &nextDepth);
        if (__builtin_expect(w->GrowTreeBefore(m, depth, c, nextDepth), 0)) {
            m = w->SelectContext(prefix, c, &depth);
        } else {
            m = next;
            depth = nextDepth;
        }
        __builtin_prefetch(&m->entry[0]);
        __builtin_prefetch(&m->entry[ProbabilityModel::kBlockSize - 1]);
        // As before a copy's symbols: the literal's refill test would be
        // taken every few literals at random, on the path from one literal
        // to the next.
        if (bytesLeft_ >= 4) JoinWordWhereRoom(r);
        int32_t v;
        if (!DecodeValue<true, true, true>(r, m, &v)) break;
        if (v == ProbabilityModel::kEscape && m != &w->root) {
            if (!DecodeValue<true, true, true>(r, &w->root, &v)) break;
            if (v != ProbabilityModel::kEscape && (m->FindSymbol(v) >= 0 || !m->AddSymbol(v))) {
                w->endFlag = 1;
                break;
            }
        }
        if (v == ProbabilityModel::kEscape) {
            *atIn = at;
            return LiteralsEnd::kCopy;
        }
        c = static_cast<uint8_t>(v);
    }
    *atIn = at;
    return LiteralsEnd::kFailure;
}

OZAVEDecodeContext::LiteralsEnd OZAVEDecodeContext::SlidingWindowLiterals(
    RangeRegisters& r, uint8_t** at, uint8_t* end, ProbabilityModel* m, uint32_t depth,
    uint8_t c) {
    RangeRegisters held = r;
    const LiteralsEnd e = SlidingWindowLiteralsLoop(held, window_, at, end, m, depth, c);
    r = held;
    return e;
}

OZAVEDecodeContext::LiteralsEnd OZAVEDecodeContext::SlidingWindowLiteralsWide(
    RangeRegisters& r, uint8_t** at, uint8_t* end, ProbabilityModel* m, uint32_t depth,
    uint8_t c) {
    RangeRegisters held = r;
    const LiteralsEnd e = SlidingWindowLiteralsLoop(held, window_, at, end, m, depth, c);
    r = held;
    return e;
}

template <bool kSums, bool kSettled, bool kWide>
inline __attribute__((always_inline)) uint32_t OZAVEDecodeContext::SlidingWindowLoop(
    RangeRegisters& r, SlidingWindowModel* w, uint8_t* out, uint32_t count) {
    // The output by position and end, which keeps one register fewer
    // than a count and a limit beside the start.
    uint8_t* at = out;
    uint8_t* const end = out + count;
    // The bytes of the last short copy whose ring notes are still to be
    // made: they are made once the next context is chosen and its symbol
    // decoded, and after a context's escape the root's symbol too, none of
    // which reads a ring. The notes' jump on the length, mostly missed,
    // then holds up neither the choice, nor the fetch of its model, nor
    // the symbols before the copy's own, on the path from one copy to the
    // next.
    uint32_t unnoted = 0;
    // Once the request's buffer holds a window's length of bytes, which
    // are then all the window's bytes, the wide form's copies read from it
    // and write there only. The window is brought up to date from it, from
    // the bytes since `unsynced`, before a copy that takes the window's own
    // course, and when the request ends (SlidingWindowBytes).
    uint8_t* const direct = out + Min(count, SlidingWindowModel::kWindowSize);
    uint8_t* unsynced = direct;
    auto takeWindow = [&]() __attribute__((always_inline)) {
        if (kWide && at > unsynced) {
            w->TakeWindow(at, Min(static_cast<uint32_t>(at - unsynced),
                                  SlidingWindowModel::kWindowSize));
            unsynced = at;
        }
    };
    auto noteLast = [&]() __attribute__((always_inline)) {
        if (kWide) {
            w->NoteLastAt(at, unnoted);
        } else {
            w->NoteLast(unnoted);
        }
    };
    // The context model of the next symbol and its depth.
    ProbabilityModel* m;
    uint32_t depth;
    while (at < end) {
        if (__builtin_expect(w->copyRemaining > 0, 0)) {
            const uint32_t k = Min(w->copyRemaining, static_cast<uint32_t>(end - at));
            uint16_t source = static_cast<uint16_t>(w->copySource);
            if (w->copySource >= 0 &&
                w->AppendShortCopy(&source, k, at, static_cast<uint32_t>(end - at))) {
                w->copySource = source;
                at += k;
                w->copyRemaining -= k;
                continue;
            }
            const uint16_t start = w->writePosition;
            if (w->copySource < 0) {
                w->AppendRepeat(k);
            } else {
                w->copySource = w->AppendCopy(static_cast<uint16_t>(w->copySource), k);
            }
            // The caller's bytes are taken from the window afterwards, so that
            // writing them does not make the compiler reload the window state.
            const uint32_t first = Min(k, SlidingWindowModel::kWindowSize - start);
            memcpy(at, w->window + start, first);
            if (k > first) memcpy(at + first, w->window, k - first);
            at += k;
            w->copyRemaining -= k;
            continue;
        }
        m = w->SelectContext(&depth);
    selected:
        // The 2,048 context models together are past the nearer caches, and
        // a model's entries lie some 600 bytes after its sums. Fetching its
        // first 16 entries now overlaps their miss with that of the sums,
        // which the search reads first, instead of following it.
        __builtin_prefetch(&m->entry[0]);
        __builtin_prefetch(&m->entry[ProbabilityModel::kBlockSize - 1]);
        // Both the context model and the root try their first entry first.
        // On text, mostly copies, it is the escape in nearly every context
        // and in the root. On image-like bytes it is the literal four times
        // in ten, in a pattern the branch predictor follows well enough for
        // the instructions saved to pay; the root, rarely reached there,
        // nearly never holds it first.
        int32_t v;
        const bool decoded = DecodeValue<kSums, true, kSettled>(r, m, &v);
        if (!decoded) {
            if (unnoted) noteLast();
            return static_cast<uint32_t>(at - out);
        }
        if (v == ProbabilityModel::kEscape && m != &w->root) {
            const bool escaped = DecodeValue<kSums, true, kSettled>(r, &w->root, &v);
            if (unnoted) {
                noteLast();
                unnoted = 0;
            }
            if (!escaped) return static_cast<uint32_t>(at - out);
            if (v != ProbabilityModel::kEscape) {
                // The encoder escapes only from a model that lacks the byte.
                // Anything else is a corrupt stream, which must not grow the
                // model past its table.
                if (m->FindSymbol(v) >= 0 || !m->AddSymbol(v)) {
                    w->endFlag = 1;
                    return static_cast<uint32_t>(at - out);
                }
            }
        }
        if (unnoted) {
            noteLast();
            unnoted = 0;
        }
        if (v != ProbabilityModel::kEscape) {
            const uint8_t c = static_cast<uint8_t>(v);
            if constexpr (kSums && kSettled) {
                // Through a copy, as for ShiftInSlow.
                RangeRegisters held = r;
                const LiteralsEnd e =
                    kWide ? SlidingWindowLiteralsWide(held, &at, end, m, depth, c)
                          : SlidingWindowLiterals(held, &at, end, m, depth, c);
                r = held;
                if (e == LiteralsEnd::kFailure) return static_cast<uint32_t>(at - out);
                // The run of literals ended at the request's end, or at the
                // escapes of a copy, whose symbols follow.
                if (e == LiteralsEnd::kRequest) continue;
            } else {
                w->AppendByte(c);
                *at++ = c;
                w->GrowTree(m, depth, c);
                continue;
            }
        }
        int32_t t, n;
        // The two symbols of the copy then take their bits, at most 15 each,
        // from the register, on the path from one copy to the next.
        if (kSettled && bytesLeft_ >= 4) JoinWordWhereRoom(r);
        // The code passes through memory here, after the notes and before
        // the copy's symbols, as an empty asm tells the compiler. Without
        // it, gcc kept the code in memory across both escapes and the
        // length's symbol instead, where each round trip stands on the path
        // from one symbol to the next (about 1 % of the text's time).
        {
            uint32_t code = r.code;
            asm volatile("" : "+m"(code));
            r.code = code;
        }
        // The models of the copies keep no index (see
        // PrepareToDecodeSlidingWindowCode). On text the type's model moves
        // an entry for about three symbols in four, and takes the move for
        // every symbol; the length's model moves one for about one in
        // twenty-five.
        if (!DecodeValue<kSums, false, kSettled, true, true>(r, &w->matchType, &t)) {
            return static_cast<uint32_t>(at - out);
        }
        if (t == ProbabilityModel::kEscape) {
            w->endFlag = 1;
            return static_cast<uint32_t>(at - out);
        }
        ProbabilityModel* length = t ? &w->matchLength : &w->repeatLength;
        if (!DecodeValue<kSums, false, kSettled, true>(r, length, &n)) {
            return static_cast<uint32_t>(at - out);
        }
        if (n < 0) {
            w->endFlag = 1;
            return static_cast<uint32_t>(at - out);
        }
        if (kWide && at >= direct) {
            const uint32_t room = static_cast<uint32_t>(end - at);
            if (t != 0 && room >= static_cast<uint32_t>(n) + 2 * SlidingWindowModel::kSpan) {
                const uint16_t source = w->CopySourceAfter(at[-1], static_cast<uint32_t>(t));
                unnoted = w->AppendCopyDirect(source, static_cast<uint32_t>(n), at);
                at += n;
                if (at >= end) continue;
                // As after a short copy below.
                m = w->SelectExtracted(w->recentBytes, &depth);
                goto selected;
            }
            if (t == 0 && room >= static_cast<uint32_t>(n)) {
                w->AppendRepeatDirect(static_cast<uint32_t>(n), at);
                at += n;
                if (at >= end) continue;
                m = w->SelectExtracted(w->recentBytes, &depth);
                goto selected;
            }
            takeWindow();
        }
        if (t != 0) {
            // A short copy is made at once, not through the copy in progress.
            uint16_t source = w->CopySource(static_cast<uint32_t>(t));
            if (w->AppendShortCopy<true>(&source, static_cast<uint32_t>(n), at,
                                         static_cast<uint32_t>(end - at))) {
                at += n;
                unnoted = static_cast<uint32_t>(n);
                if (!kWide || at >= end) continue;
                // No copy is in progress after a short copy. The next
                // context is chosen here, from the history the copy has
                // just taken from its source, not through a call that
                // reads it back from memory and takes its key field by field.
                m = w->SelectExtracted(w->recentBytes, &depth);
                goto selected;
            }
            w->copySource = source;
        } else {
            w->copySource = -1;
        }
        w->copyRemaining = static_cast<uint32_t>(n);
    }
    if (unnoted) noteLast();
    return static_cast<uint32_t>(at - out);
}

// ---- block scramble ----

AxoError OZAVEDecodeContext::PrepareToDecodeBshfCode(const char* passString) {
    if (!bshf_) bshf_ = new OZABshfBuffer;
    if (!bshf_ || bshf_->SetKey(passString) != 0) {
        mode_ = Mode::kNone;
        return 1;
    }
    bshfReadPosition_ = OZABshfBuffer::kBlockSize;
    mode_ = Mode::kBshf;
    return 0;
}

uint32_t OZAVEDecodeContext::DecodeBshfCodeBytes(void* buffer, uint32_t count) {
    if (!bshf_) return 0;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    uint32_t produced = 0;
    while (produced < count) {
        if (bshfReadPosition_ == OZABshfBuffer::kBlockSize) {
            uint32_t filled = 0;
            while (filled < OZABshfBuffer::kBlockSize) {
                if (bytesLeft_ == 0) {
                    if (!buffer_) return produced;
                    readPointer_ = buffer_;
                    uint32_t n = ReadNextData(buffer_, bufferSize_);
                    if (n == 0) return produced;
                    if (n > bufferSize_) n = bufferSize_;
                    bytesLeft_ = n;
                }
                const uint32_t k = Min(bytesLeft_, OZABshfBuffer::kBlockSize - filled);
                memcpy(bshf_->inputBlock + filled, readPointer_, k);
                readPointer_ += k;
                bytesLeft_ -= k;
                filled += k;
            }
            bshf_->DecodeBuffer();
            bshfReadPosition_ = 0;
        }
        const uint32_t k = Min(count - produced, OZABshfBuffer::kBlockSize - bshfReadPosition_);
        memcpy(out + produced, bshf_->outputBlock + bshfReadPosition_, k);
        produced += k;
        bshfReadPosition_ += k;
    }
    return produced;
}
