// An adaptive Huffman code tree over at most 256 symbols plus an escape.
//
// The tree lives in a fixed table of 513 nodes with the root at 512. New
// leaves take the pair of nodes just below the lowest node in use, and weights
// never decrease from lower to higher node index (the sibling property), so
// that an update only touches the path from a leaf to the root. Encoder and
// decoder run exactly these updates, which keeps their trees identical.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace huffman_detail {

// The number of the 16 `weights` lighter than `w` that come before the first
// one that is not; 16 when all are. kVector compares them with vector
// compares where the processor has SSE2; kVector false lane by lane, with
// the same answers. Weights and w must be below 0x8000.
template <bool kVector>
inline uint32_t LighterRun(const uint16_t* weights, uint32_t w) {
    uint32_t lighter = 0;
#if defined(__SSE2__)
    if constexpr (kVector) {
        const __m128i wv = _mm_set1_epi16(static_cast<int16_t>(w));
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + 8));
        const __m128i m = _mm_packs_epi16(_mm_cmplt_epi16(a, wv), _mm_cmplt_epi16(b, wv));
        lighter = static_cast<uint32_t>(_mm_movemask_epi8(m));
    } else
#endif
    {
        for (uint32_t j = 0; j < 16; j++) lighter |= uint32_t{weights[j] < w} << j;
    }
    return static_cast<uint32_t>(__builtin_ctz(~lighter));
}

// LighterRun for 16 `weights` whose first is the lightest of them and lighter
// than w, and no heavier than w - 1 (as the weights above a node that has
// just grown by 1 and outweighs its upper neighbour): the weights lighter
// than w are then those equal to the first. The vector form compares them
// with the first as it is loaded, so that the answer does not wait on w.
template <bool kVector>
inline uint32_t FirstWeightRun(const uint16_t* weights) {
    uint32_t same = 0;
#if defined(__SSE2__)
    if constexpr (kVector) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + 8));
        const __m128i first = _mm_shuffle_epi32(_mm_shufflelo_epi16(a, 0), 0);
        const __m128i m = _mm_packs_epi16(_mm_cmpeq_epi16(a, first), _mm_cmpeq_epi16(b, first));
        same = static_cast<uint32_t>(_mm_movemask_epi8(m));
    } else
#endif
    {
        for (uint32_t j = 0; j < 16; j++) same |= uint32_t{weights[j] == weights[0]} << j;
    }
    return static_cast<uint32_t>(__builtin_ctz(~same));
}

}  // namespace huffman_detail

class HuffmanTree {
public:
    static constexpr uint32_t kNodeCount = 513;
    static constexpr uint32_t kRoot = 512;
    static constexpr uint32_t kNone = 0x8000;
    // The root's pair of children once the tree has any: the first leaves
    // take it, swaps exchange what two places hold without moving pairs,
    // and the rebuild of Normalize ends with it. A walk down can start here
    // without reading the root.
    static constexpr uint32_t kTopPair = kRoot - 2;
    // A leaf's code[]: kLeaf | code; the escape leaf holds kEscapeLeaf.
    static constexpr uint32_t kLeaf = 0x80000000u;
    static constexpr uint32_t kEscapeLeaf = 0xFFFFFFFFu;
    // A leaf's child[]: kLeafChild | the code's low 8 bits, with kWideValue
    // too for a code whose low 8 bits are 0 or that is above 0xFF; the
    // escape leaf holds kEscapeChild. The low 9 bits (kLeafValue) so give
    // 256 for a zero byte, the tree of the run that follows it, and a run
    // length of 256 or more for a length above 0xFF, which is taken from the
    // code then.
    static constexpr uint16_t kLeafChild = 0x8000;
    static constexpr uint16_t kWideValue = 0x100;
    static constexpr uint16_t kLeafValue = 0x1FF;
    static constexpr uint16_t kEscapeChild = 0xFFFF;
    static constexpr uint16_t LeafChild(uint32_t code) {
        return static_cast<uint16_t>(kLeafChild | (code & 0xFF) |
                                     ((code & 0xFF) == 0 || code > 0xFF ? kWideValue : 0));
    }
    // Weight of the root at which the tree is halved and rebuilt.
    static constexpr uint32_t kNormalizeWeight = 0x4000;
    // Weight of the root at which a shared tree stops adapting.
    static constexpr uint32_t kFreezeWeight = 0x3FFF;

    // Two bits of a walk at one load, for the trees that change their shape
    // every few codes (the shared ones), whose walks the notes below would
    // seldom keep long enough to be taken: kept up to date at every change
    // instead, when keepsSteps is set. A walk at the pair p that reads the
    // bits b1 b0 takes steps[2 * p + 2 * b1 + b0], the entry of b0 at node
    // x = p + b1. For an inner x: the node y = child[x] + b0 (bits 16-24)
    // and child[y] (bits 0-15), two bits taken. For a leaf x: kStepLeaf |
    // child[x], one bit taken and the walk ended; its bits 16-30 hold
    // kStepPad, a spare level (see the weights below) that the walk records
    // as the second place of that step. A path so walked always fills both
    // places of every step, the last one below the leaf when the first bit
    // ended the walk, and IncreaseAlongPath counts that place up as any
    // other, which never stops it: the levels it counts follow from the
    // number of steps alone. The root's entries are kept too, so that a
    // change one level below it needs no test. They come first: a tree
    // that does not keep them leaves the rest as close together as without
    // them.
    static constexpr uint32_t kStepPad = kRoot + 3;
    // Two more spare levels such as kStepPad, for a walk that records four
    // places for a code that its first step ends (see the decoder's
    // WalkByTopSteps).
    static constexpr uint16_t kTopPadA = kRoot + 5;
    static constexpr uint16_t kTopPadB = kRoot + 7;
    static constexpr uint32_t kStepLeaf = 0x80000000u | kStepPad << 16;
    uint32_t steps[2 * kNodeCount];
    bool keepsSteps;
    // The nodes, one field to an array: a walk down the tree reads child[]
    // alone and the count-up weight[] alone, 2 bytes a node, while parent
    // links and whole codes are read only on a swap or at a leaf.
    //
    // Children come in pairs at an even node and the odd one after it (the
    // lowest node in use is always even): a node is the second child of its
    // parent exactly when it is odd.
    //
    // A tree in use fills its nodes from the top down, so that the arrays
    // are in use at their ends: they come in this order, the noted walks
    // and the lookup after them, so that a small tree's parts lie close
    // together.
    //
    // Leaf: see kLeaf. Inner node: 0, which no code matches.
    uint32_t code[kNodeCount];
    uint16_t parent[kNodeCount];
    // Past the root, kWeightPad entries, so that the search of Walk can
    // compare 16 weights from any node at once (the root, never lighter than
    // what it looks for, ends every search before them). The first of them
    // serve as the spare levels of short paths (see CountUpShortPath): each
    // counts from 0, which Normalize restores well before it could reach
    // the neighbour above it, kSpareTop. A tree that keeps steps counts
    // only kStepPad among them (a count for each code, fewer than
    // kNormalizeWeight before it stops adapting), and so the root's
    // neighbour is lighter than the root there.
    static constexpr uint32_t kWeightPad = 15;
    static constexpr uint16_t kPadWeight = 0x7FFF;
    static constexpr uint16_t kSpareTop = 0xFFFF;
    uint16_t weight[kNodeCount + kWeightPad];
    // Inner node: index of the first child. Leaf: see kLeafChild.
    uint16_t child[kNodeCount];
    // The walks of a code's first kNoteBits bits, noted by the decoder as it
    // walks and forgotten when a change of the tree's shape (a swap, a new
    // leaf, a rebuild) may reach them, which leaves them right for as long
    // as they are kept. Entry b holds the nodes the bits b (most
    // significant first) pass through, up to a leaf or kNoteBits of them, as
    // a path holds them (so that they are copied at once); their number;
    // and the child link of the last: a walk can go on from there with its
    // path so far known.
    //
    // An entry not noted holds no nodes and the top pair as its child link
    // (an inner node's): a walk that takes it as a noted one goes on from
    // the top, so that one test of the child link tells a leaf from every
    // other case. Paths and ends are arrays of their own, whose entries of
    // 12 and 4 bytes the first bits index at once.
    //
    // Six bits: each code longer than the notes leaves them for a walk
    // whose exit is missed. The count-up still takes only the top kTopBits
    // places alike for every path, and the sixth place in its loop for the
    // deeper ones, so the sixth bit costs the shorter codes no level of the
    // count-up (a count-up of six places for every code gained less than
    // the level cost it).
    static constexpr uint32_t kNoteBits = 6;
    // The top places that the count-up takes alike for every path (see
    // CountUpShortPath).
    static constexpr uint32_t kTopBits = 5;
    static_assert(kNoteBits > kTopBits, "a noted path's places past the top ones are real nodes");
    struct TopEnd {
        uint16_t child;
        uint16_t depth;
    };
    // Root weight from which walks are worth noting: a tree that has
    // counted fewer codes gains leaves and changes its shape on most of
    // them, and its notes would be forgotten before use, their lines
    // fetched for nothing (a small picture's trees never grow past it).
    static constexpr uint32_t kNoteWeight = 256;
    // The lowest node of the noted walks (kNodeCount with none). A change
    // touches the child links of the nodes it swaps or splits, and one
    // below this node leaves every noted walk as it was. Those nodes are
    // light (weights never decrease upwards), and so most swaps keep the
    // notes.
    uint32_t topLow;
    TopEnd topEnd[1u << kNoteBits];
    uint16_t topPath[1u << kNoteBits][kNoteBits];
    // Leaf of each code, by the code's low 8 bits; kNone when absent.
    uint16_t symbolLookup[256];
    // Node of the escape leaf; kNone while the tree is empty.
    uint32_t escape;
    // Lowest node in use; 512 for an empty tree.
    uint32_t free;
    // Whether the lookup alone answers FindLeaf: no code above 255 and no
    // code taken over by another has ever been added, so every code has its
    // own lookup entry.
    bool lookupExact;
    // Codes that took over a leaf of the full table (which changes neither
    // the lowest node nor the root's weight).
    uint32_t replaced;

    void Initialize();
    // Initialize for a tree whose lookup holds node numbers already (an
    // earlier use of the same tree): the lookup is left as it is. FindLeaf
    // answers as after Initialize, as it takes an entry only when the node
    // it names is in use and holds the code.
    void InitializeKeepingLookup();
    // Keeps steps[] from now on, for the nodes in use and through every
    // change; Initialize stops it. Such a tree notes no walks: they would
    // seldom last, and its swaps then need not ask whether they reach one.
    void KeepSteps();
    // Adds a leaf for a code the tree lacks.
    void AddNewEntry(uint32_t code);
    // Counts one more use of the leaf `index`. Most updates only add 1 up
    // the path; the first node that outweighs its upper neighbour hands
    // over to the walk that swaps.
    void IncreaseOccuredCount(uint32_t index) {
        uint32_t e = index;
        uint32_t w = ++weight[e];
        while (e < kRoot) {
            if (weight[e + 1] < w) {
                Walk(e);
                break;
            }
            e = parent[e];
            w = ++weight[e];
        }
        if (weight[kRoot] >= kNormalizeWeight) Normalize();
    }
    // The same as IncreaseOccuredCount on the leaf path[depth - 1], for a
    // caller that has just walked down to it by the steps of a tree that
    // keeps them: path[0] is a child of the root and path[i + 1] a child of
    // path[i]. The nodes to count up are known beforehand, so the loads do
    // not wait on the parent links. path[depth - 1] may also be kStepPad
    // below the leaf, as the walk's last step records it.
    void IncreaseAlongPath(const uint16_t* path, uint32_t depth) {
        // By pointer, from the leaf's place up: a level is its count, its
        // neighbour's test and the test for the path's end.
        uint16_t* const w = weight;
        const uint16_t* at = path + depth - 1;
        uint32_t e = *at;
        for (;;) {
            const uint32_t grown = ++w[e];
            if (w[e + 1] < grown) {
                ClimbKeepingSteps(e);
                break;
            }
            if (at == path) {
                ++w[kRoot];
                break;
            }
            e = *--at;
        }
        if (weight[kRoot] >= kNormalizeWeight) Normalize();
    }
    // IncreaseAlongPath for a path of four places or more, and an even
    // number of them, as the shared trees' walks record them: the places
    // past the fourth are counted up to it, and the top four each in a step
    // of its own, with no test of the path's end among them. As in
    // CountUpShortPath, a level compares its node with its neighbour before
    // the count, so that the test does not wait on it, and a count that
    // needs no swap is added in memory.
    // kVector: the caller knows the processor-type word to have the SSE2
    // bit, and the climb is called in the form ClimbKeepingSteps would
    // choose for it.
    template <bool kVector = false>
    __attribute__((always_inline)) void IncreaseAlongWalk(const uint16_t* path, uint32_t depth) {
        assert(depth >= 4);
        uint16_t* const w = weight;
        const uint16_t* at = path + depth;
#define HUFFMAN_COUNT_WALKED(place)                            \
    {                                                          \
        const size_t e = (place);                              \
        if (w[e + 1] <= w[e]) {                                \
            ++w[e];                                            \
            ClimbAfterWalk<kVector>(static_cast<uint32_t>(e)); \
            goto counted;                                      \
        }                                                      \
        asm("" : "+m"(w[e]));                                  \
        ++w[e];                                                \
    }
        // The walks write their places two at a time: two levels to each
        // test of the path's end (with a path of odd depth, which no walk
        // makes, the loop would end early rather than run past the path).
        assert(depth % 2 == 0);
        while (at > path + 4) {
            HUFFMAN_COUNT_WALKED(at[-1])
            HUFFMAN_COUNT_WALKED(at[-2])
            at -= 2;
        }
        HUFFMAN_COUNT_WALKED(path[3])
        HUFFMAN_COUNT_WALKED(path[2])
        HUFFMAN_COUNT_WALKED(path[1])
        HUFFMAN_COUNT_WALKED(path[0])
#undef HUFFMAN_COUNT_WALKED
        ++w[kRoot];
    counted:
        if (weight[kRoot] >= kNormalizeWeight) Normalize();
    }
    // The climb from a walk's node that needs a swap: in the form kVector
    // names, or as ClimbKeepingSteps chooses it.
    template <bool kVector>
    __attribute__((always_inline)) void ClimbAfterWalk(uint32_t e) {
        if constexpr (kVector) {
            assert(keepsSteps && e < kRoot && weight[e + 1] < weight[e]);
            ClimbKeepingStepsWith<true>(e);
        } else {
            ClimbKeepingSteps(e);
        }
    }
    // The count-up of IncreaseAlongPath up to where it needs a swap: each
    // node from the leaf up gains 1 until one would outweigh its upper
    // neighbour. Returns that one's place in the path, the node itself not
    // yet counted (FinishCountUp counts it and goes on from it), or
    // kCountedToRoot once the root has gained 1 too. No Normalize.
    //
    // A path shorter than kTopBits holds spare levels in its places from
    // `depth` to kTopBits - 1 (SpareLevel), as noted walks do, so that the
    // top kTopBits places are counted alike for every path: no test of the
    // path's end, whose outcome the depth of each code decides. A spare
    // level never stops the count-up, and its count goes unread. Not for a
    // tree that keeps steps, whose walks record spare levels of their own
    // (kStepPad and the top pads).
    static constexpr uint32_t kCountedToRoot = ~0u;
    static constexpr uint16_t SpareLevel(uint32_t place) {
        return static_cast<uint16_t>(kRoot + 2 * place - 1);
    }
    __attribute__((always_inline)) uint32_t CountUpShortPath(const uint16_t* path,
                                                             uint32_t depth) {
        // A level compares its node with its neighbour before the count
        // (lighter after it exactly when not heavier before); the node is a
        // 64-bit index, so that the neighbour is read at the same address
        // plus 2. The top places' counts are added in memory: the empty asm
        // tells the compiler the weight may have changed since its compare,
        // which otherwise keeps the loaded weight to add 1 to it and store
        // it, an instruction more a level.
        assert(!keepsSteps);
        uint16_t* const w = weight;
        for (uint32_t i = depth; i > kTopBits;) {
            const size_t e = path[--i];
            if (w[e + 1] <= w[e]) return i;
            ++w[e];
        }
        static_assert(kTopBits == 5, "the top places are counted one by one");
#define HUFFMAN_COUNT_PLACE(k)          \
    {                                   \
        const size_t e = path[k];       \
        if (w[e + 1] <= w[e]) return k; \
        asm("" : "+m"(w[e]));           \
        ++w[e];                         \
    }
        HUFFMAN_COUNT_PLACE(4)
        HUFFMAN_COUNT_PLACE(3)
        HUFFMAN_COUNT_PLACE(2)
        HUFFMAN_COUNT_PLACE(1)
        HUFFMAN_COUNT_PLACE(0)
#undef HUFFMAN_COUNT_PLACE
        ++w[kRoot];
        return kCountedToRoot;
    }
    // What IncreaseAlongPath does after CountUpShortPath stopped at node
    // `e`, not yet counted: its count and the climb from it. kRoot: the
    // count-up has reached the root. Then Normalize when due.
    void FinishCountUp(uint32_t e) {
        if (e < kRoot) {
            ++weight[e];
            Walk(e);
        }
        if (weight[kRoot] >= kNormalizeWeight) Normalize();
    }
    bool KnowsTopWalk(uint32_t bits) const { return topEnd[bits].depth != 0; }
    // The noted walk of the first kNoteBits bits `bits`: its nodes go to
    // path[0 ..] (kNoteBits places are written) and the last one's child
    // link to *child; returns their number. An entry not noted gives 0 and
    // kTopPair.
    uint32_t TopWalk(uint32_t bits, uint16_t* path, uint32_t* child) const {
        memcpy(path, topPath[bits], sizeof topPath[bits]);
        *child = topEnd[bits].child;
        return topEnd[bits].depth;
    }
    // Notes the walk of a code whose first kNoteBits bits are `bits`, from
    // its path as IncreaseAlongPath takes it (depth >= 1), before the
    // count-up changes the tree. A code shorter than kNoteBits fills every
    // entry its bits begin. The path holds kNoteBits places or more, those
    // from `depth` to kTopBits - 1 the spare levels (as CountUpShortPath
    // takes it) and any node past them (a path of kTopBits places or fewer
    // is counted up from its top places alone), so the note copies its
    // places whole, with no test of the depth.
    void NoteTopWalk(uint32_t bits, const uint16_t* path, uint32_t depth) {
        assert(!keepsSteps);
        const uint32_t d = depth < kNoteBits ? depth : kNoteBits;
        uint16_t nodes[kNoteBits];
        memcpy(nodes, path, sizeof nodes);
        const TopEnd end = {child[path[d - 1]], static_cast<uint16_t>(d)};
        const uint32_t span = kNoteBits - d;
        const uint32_t first = bits >> span << span;
        for (uint32_t i = 0; i < 1u << span; i++) {
            memcpy(topPath[first + i], nodes, sizeof nodes);
            topEnd[first + i] = end;
        }
        // The last node of a walk is its lowest.
        if (path[d - 1] < topLow) topLow = path[d - 1];
    }
    void ResetSpareLevels() {
        for (uint32_t i = 1; i < kTopBits; i++) {
            weight[SpareLevel(i)] = 0;
            weight[SpareLevel(i) + 1] = kSpareTop;
        }
    }
    void ForgetTopWalks() {
        for (TopEnd& e : topEnd) e = {kTopPair, 0};
        topLow = kNodeCount;
    }
    // The noted walks that pass through node `at` (not the root), whose
    // child link is about to become `c`: the entries of the bits that lead
    // to it, which its parent links give; a node more than kNoteBits levels
    // down lies on none. They are noted anew at once, from the part of the
    // tree below `c`, as the walks of their bits would note them (see
    // NoteWalksBelow). (A forgotten entry cost its next walk a climb from
    // the top and a note, each with branches that its depth decides.) The
    // others read no link that changes and stay as they are.
    void RenoteWalksThrough(uint32_t at, uint32_t c) {
        uint16_t up[8] = {};
        uint32_t bits = 0, levels = 0;
        for (uint32_t x = at; x != kRoot; x = parent[x]) {
            if (levels == kNoteBits) return;
            up[levels] = static_cast<uint16_t>(x);
            bits |= SideOf(x) << levels++;
        }
        // From the top down, every place alike: those past `levels` are
        // written again below.
        uint16_t nodes[8];
#pragma GCC unroll 6
        for (uint32_t i = 0; i < kNoteBits; i++) nodes[i] = up[(levels - 1 - i) & 7];
        NoteWalksBelow(nodes, levels, bits, c);
    }
    // The entries of the first `depth` bits `bits`, whose walk has passed
    // nodes[0 .. depth - 1] to a child link `c` (nodes has 8 places): each
    // noted up to its leaf or kNoteBits levels, the escape's forgotten, as
    // the decoder's walks note them, and topLow lowered to their last
    // nodes.
    void NoteWalksBelow(uint16_t* nodes, uint32_t depth, uint32_t bits, uint32_t c);
    // ClimbKeepingSteps in one form, kVector as the processor-type word's
    // SSE2 bit (see WalkWith), for a caller that knows it.
    template <bool kVector>
    void ClimbKeepingStepsWith(uint32_t e);
    // Adds 1 to every ancestor of `index`, keeping the sibling property.
    void RecountOccuredCount(uint32_t index);
    // Halves every leaf weight and rebuilds the inner nodes.
    void Normalize();

    bool IsEmpty() const { return child[kRoot] == kNone; }
    static bool IsLeaf(uint32_t child) { return (child & kLeafChild) != 0; }
    // 1 for the second child of its parent, 0 for the first.
    static uint32_t SideOf(uint32_t at) { return at & 1; }
    // The leaf holding `code`, or kNone. Looks the code up first, then
    // searches every leaf (codes of length trees may share their low byte).
    uint32_t FindLeaf(uint32_t code) const;

private:
    // What a node holds apart from its parent link, which belongs to its
    // place in the tree.
    struct Content {
        uint16_t weight;
        uint16_t child;
        uint32_t code;
    };
    Content Take(uint32_t at) const { return {weight[at], child[at], code[at]}; }
    void Put(uint32_t at, const Content& c) {
        weight[at] = c.weight;
        child[at] = c.child;
        code[at] = c.code;
    }
    void SetLeaf(uint32_t at, uint32_t code);
    // The entries of steps[] that hold child[at]: the node's own and its
    // parent's; after child[at] has changed and parent[at] is right.
    void Restep(uint32_t at) {
        if (!keepsSteps) return;
        StepsOf(at);
        StepsOf(parent[at]);
    }
    void StepsOf(uint32_t at) {
        const uint32_t c = child[at];
        if (IsLeaf(c)) {
            steps[2 * at] = steps[2 * at + 1] = kStepLeaf | c;
        } else {
            steps[2 * at] = c << 16 | child[c];
            steps[2 * at + 1] = (c + 1) << 16 | child[c + 1];
        }
    }
    // Counts up from `index`, whose weight has just grown, to the root,
    // swapping every node that outgrows its upper neighbour with the highest
    // node of its old weight.
    void Walk(uint32_t index);
    // Walk for a tree that keeps steps, from a node below the root that has
    // just grown heavier than its upper neighbour.
    void ClimbKeepingSteps(uint32_t e);
    // SwapNodes for a tree that keeps steps and notes no walks, where a has
    // just grown to `w` and b is the highest node lighter than that.
    template <bool kInnerA>
    void SwapKeepingSteps(uint32_t a, uint32_t b, uint32_t w);
    // Walk from a node below the root; kVector: its searches compare weights
    // with vector compares (see LighterRun), as the processor-type word has
    // the SSE2 bit.
    template <bool kVector>
    void WalkWith(uint32_t e);
    // One level of Walk: the swap `e` may need, then the count-up of the
    // parent, which it returns. kInner: e is known to be an inner node.
    template <bool kInner, bool kVector>
    uint32_t ClimbFrom(uint32_t e);
    // The highest node lighter than `w`, of those above e (e + 1 is).
    template <bool kVector>
    uint32_t HighestLighter(uint32_t e, uint32_t w) const;
    // HighestLighter where e has just grown to w and e + 1 is lighter: the
    // first 16 nodes above e are searched for those as light as e + 1.
    template <bool kVector>
    uint32_t HighestLighterThanGrown(uint32_t e, uint32_t w) const;
    void Place(uint32_t at, const Content& from);
    // RenoteWalksThrough for the nodes a swap of a and b (b >= topLow)
    // changes; not inlined, so that the climbs, which seldom call it, stay
    // small.
    __attribute__((noinline)) void ForgetWalksSwapped(uint32_t a, uint32_t b);
    // Exchanges the contents of a and b. kInnerA: a's is an inner node.
    template <bool kInnerA>
    void SwapNodes(uint32_t a, uint32_t b);
    void Repoint(uint32_t at, uint32_t child);
    // Repoint with no branch on whether `child` is a leaf's, for the swaps
    // of trees that keep steps.
    void RepointByStores(uint32_t at, uint32_t child);
};
static_assert(HuffmanTree::kStepPad == HuffmanTree::SpareLevel(2),
              "the pad place of the steps is a spare level");
static_assert(HuffmanTree::kTopPadA == HuffmanTree::SpareLevel(3) &&
                  HuffmanTree::kTopPadB + 1 < HuffmanTree::kNodeCount + HuffmanTree::kWeightPad,
              "the pad places of a four-place walk and their neighbours lie past the root");
