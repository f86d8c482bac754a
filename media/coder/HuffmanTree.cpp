#include "media/coder/HuffmanTree.h"

#include <cstddef>
#include <utility>

#include "base/ZykLibrary.h"

void HuffmanTree::Initialize() {
    for (uint16_t& s : symbolLookup) s = kNone;
    InitializeKeepingLookup();
}

void HuffmanTree::InitializeKeepingLookup() {
    escape = kNone;
    free = kRoot;
    lookupExact = true;
    replaced = 0;
    ForgetTopWalks();
    keepsSteps = false;
    weight[kRoot] = 0;
    for (uint32_t i = kNodeCount; i < kNodeCount + kWeightPad; i++) weight[i] = kPadWeight;
    ResetSpareLevels();
    parent[kRoot] = kNone;
    child[kRoot] = kNone;
    code[kRoot] = 0;
}

void HuffmanTree::KeepSteps() {
    ForgetTopWalks();
    // Its walks record the spare level kStepPad and the two top pads (see
    // kTopPadA), counted from 0, with neighbours that never let them stop a
    // count-up.
    ResetSpareLevels();
    weight[kTopPadB] = 0;
    weight[kTopPadB + 1] = kSpareTop;
    keepsSteps = true;
    for (uint32_t i = free; i < kRoot; i++) StepsOf(i);
}

uint32_t HuffmanTree::FindLeaf(uint32_t value) const {
    const uint32_t want = kLeaf | value;
    uint32_t at = symbolLookup[value & 0xFF];
    if (at < kRoot && at >= free && code[at] == want) return at;
    if (lookupExact && value <= 0xFF) return kNone;
    for (uint32_t i = kRoot; i-- > free;) {
        if (code[i] == want) return i;
    }
    return kNone;
}

void HuffmanTree::SetLeaf(uint32_t at, uint32_t value) {
    child[at] = LeafChild(value);
    code[at] = kLeaf | value;
}

// Points whatever refers to the content `c` (its child word), now at `at`,
// back to it: the children's parent links of an inner node, or the lookup
// or escape index of a leaf.
void HuffmanTree::Repoint(uint32_t at, uint32_t c) {
    if (!IsLeaf(c)) {
        parent[c] = static_cast<uint16_t>(at);
        parent[c + 1] = static_cast<uint16_t>(at);
    } else if (c != kEscapeChild) {
        symbolLookup[c & 0xFF] = static_cast<uint16_t>(at);
    } else {
        escape = at;
    }
}

__attribute__((always_inline)) inline void HuffmanTree::RepointByStores(uint32_t at, uint32_t c) {
    // Whether b of a swap holds a leaf or an inner node is as good as random
    // (in a lapped frame about 6 in 10 of the first swaps of a climb, 8 in
    // 10 of the later ones), so the kind chooses only the addresses: a
    // leaf's lookup entry twice, or the parent links of both children.
    // The escape, seldom swapped, keeps its test.
    if (__builtin_expect(c == kEscapeChild, 0)) {
        escape = at;
        return;
    }
    // By masks on the places' offsets within the tree, both arrays of 2-byte
    // entries: written as a choice, the compiler makes it a jump again.
    const uint32_t leaf = static_cast<uint32_t>(static_cast<int32_t>(c << 16) >> 31);
    const uint32_t toParent = static_cast<uint32_t>(offsetof(HuffmanTree, parent)) + 2 * c;
    const uint32_t toLookup = static_cast<uint32_t>(offsetof(HuffmanTree, symbolLookup)) + 2 * (c & 0xFF);
    const uint32_t first = toParent ^ ((toParent ^ toLookup) & leaf);
    char* const tree = reinterpret_cast<char*>(this);
    const uint16_t to = static_cast<uint16_t>(at);
    memcpy(tree + first, &to, sizeof to);
    const uint32_t second = first + 2 + 2 * leaf;
    memcpy(tree + second, &to, sizeof to);
}

void HuffmanTree::NoteWalksBelow(uint16_t* nodes, uint32_t depth, uint32_t bits, uint32_t c) {
    if (!IsLeaf(c) && depth < kNoteBits) {
        for (uint32_t side = 0; side < 2; side++) {
            nodes[depth] = static_cast<uint16_t>(c + side);
            NoteWalksBelow(nodes, depth + 1, bits << 1 | side, child[c + side]);
        }
        return;
    }
    const uint32_t span = kNoteBits - depth;
    const uint32_t start = bits << span;
    if (c == kEscapeChild) {
        for (uint32_t i = 0; i < 1u << span; i++) topEnd[start + i] = {kTopPair, 0};
        return;
    }
    // Spare levels in the places past a short code, as the walk from the
    // top leaves them.
    // (By a vector choice where the processor has SSE2: written as a
    // choice per place, the compiler branched on the depth.)
#if defined(__SSE2__)
    static_assert(kNoteBits <= 8, "the places fit one vector");
    const __m128i place = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
    const __m128i spares = _mm_setr_epi16(0, SpareLevel(1), SpareLevel(2), SpareLevel(3), SpareLevel(4),
                                          SpareLevel(5), 0, 0);
    const __m128i real = _mm_cmplt_epi16(place, _mm_set1_epi16(static_cast<int16_t>(depth)));
    const __m128i held = _mm_loadu_si128(reinterpret_cast<const __m128i*>(nodes));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(nodes),
                     _mm_or_si128(_mm_and_si128(real, held), _mm_andnot_si128(real, spares)));
#else
    for (uint32_t i = depth; i < kNoteBits; i++) nodes[i] = SpareLevel(i);
#endif
    const TopEnd end = {static_cast<uint16_t>(c), static_cast<uint16_t>(depth)};
    for (uint32_t i = 0; i < 1u << span; i++) {
        memcpy(topPath[start + i], nodes, sizeof topPath[start + i]);
        topEnd[start + i] = end;
    }
    if (nodes[depth - 1] < topLow) topLow = nodes[depth - 1];
}

void HuffmanTree::ForgetWalksSwapped(uint32_t a, uint32_t b) {
    // Only the noted walks through a or b read a child link that changes;
    // none passes a node below topLow. Each takes the other's.
    RenoteWalksThrough(b, child[a]);
    if (a >= topLow) RenoteWalksThrough(a, child[b]);
}

template <bool kInnerA>
__attribute__((always_inline)) inline void HuffmanTree::SwapNodes(uint32_t a, uint32_t b) {
    // b is the higher of the two: the climb swaps a node with one above it.
    if (b >= topLow) ForgetWalksSwapped(a, b);
    // Both contents are held in registers: what is repointed and stepped
    // below is taken from them, not read back from the stores.
    const Content ca = Take(a);
    const Content cb = Take(b);
    Put(a, cb);
    Put(b, ca);
    Repoint(a, cb.child);
    if (kInnerA) {
        parent[ca.child] = static_cast<uint16_t>(b);
        parent[ca.child + 1] = static_cast<uint16_t>(b);
    } else {
        Repoint(b, ca.child);
    }
    if (keepsSteps) {
        // Neither node lies above the other (an ancestor outweighs its
        // descendants), so each content's steps move with it; the parents
        // step to the child links that are new.
        std::swap(steps[2 * a], steps[2 * b]);
        std::swap(steps[2 * a + 1], steps[2 * b + 1]);
        steps[2 * parent[a] + SideOf(a)] = a << 16 | cb.child;
        steps[2 * parent[b] + SideOf(b)] = b << 16 | ca.child;
    }
}

template <bool kInnerA>
__attribute__((always_inline)) inline void HuffmanTree::SwapKeepingSteps(uint32_t a, uint32_t b,
                                                                         uint32_t w) {
    // Every node from a + 1 up to b weighs w - 1, a's weight before it grew
    // (no lighter than it, and lighter than w): the weights are known.
    weight[a] = static_cast<uint16_t>(w - 1);
    weight[b] = static_cast<uint16_t>(w);
    const uint32_t ca = child[a], cb = child[b];
    child[a] = static_cast<uint16_t>(cb);
    child[b] = static_cast<uint16_t>(ca);
    const uint32_t codeA = code[a];
    code[a] = code[b];
    code[b] = codeA;
    RepointByStores(a, cb);
    if (kInnerA) {
        parent[ca] = static_cast<uint16_t>(b);
        parent[ca + 1] = static_cast<uint16_t>(b);
    } else {
        RepointByStores(b, ca);
    }
    // Each content's pair of steps moves with it, at one load and one store
    // each way; the parents step to the child links that are new.
    uint64_t sa, sb;
    memcpy(&sa, &steps[2 * a], sizeof sa);
    memcpy(&sb, &steps[2 * b], sizeof sb);
    memcpy(&steps[2 * a], &sb, sizeof sb);
    memcpy(&steps[2 * b], &sa, sizeof sa);
    steps[2 * parent[a] + SideOf(a)] = a << 16 | cb;
    steps[2 * parent[b] + SideOf(b)] = b << 16 | ca;
}

void HuffmanTree::AddNewEntry(uint32_t value) {
    // The lowest node gains two children below it; in a full table, a leaf
    // at the bottom takes another code.
    if (free < 1 || topLow <= free) ForgetTopWalks();
    if (free < 1) {
        // The table is full: the code takes over the lowest symbol leaf.
        const uint32_t at = child[0] == kEscapeChild ? 1 : 0;
        SetLeaf(at, value);
        Restep(at);
        lookupExact = false;
        replaced++;
        return;
    }
    if (value > 0xFF) lookupExact = false;
    const uint32_t f = free;
    weight[f - 2] = 1;
    SetLeaf(f - 2, value);
    symbolLookup[value & 0xFF] = static_cast<uint16_t>(f - 2);
    free = f - 2;
    if (IsEmpty()) {
        Put(f - 1, {1, kEscapeChild, kEscapeLeaf});
        escape = f - 1;
        parent[f - 2] = kRoot;
        parent[f - 1] = kRoot;
        weight[kRoot] = 2;
        child[kRoot] = static_cast<uint16_t>(f - 2);
        Restep(f - 2);
        Restep(f - 1);
        return;
    }
    // Node f is the lowest node of the tree and always a leaf: it moves down
    // one place and f becomes the parent of it and the new leaf.
    Place(f - 1, Take(f));
    Put(f, {static_cast<uint16_t>(weight[f - 1] + 1), static_cast<uint16_t>(f - 2), 0});
    parent[f - 2] = static_cast<uint16_t>(f);
    parent[f - 1] = static_cast<uint16_t>(f);
    Restep(f - 2);
    Restep(f - 1);
    Restep(f);
    RecountOccuredCount(f);
}

template <bool kVector>
inline uint32_t HuffmanTree::HighestLighter(uint32_t e, uint32_t w) const {
    // Weights above e never decrease, and none from the root on is lighter
    // than w: not the root's, which the count-up has yet to reach, nor the
    // pad's. The answer lies within the next 16 nodes most often: 16 are
    // compared at once, then the 16 after them, up to the first block that
    // ends the lighter run. That is no branch on how far it lies within a
    // block.
    for (uint32_t j = e;; j += 16) {
        const uint32_t run = huffman_detail::LighterRun<kVector>(&weight[j + 1], w);
        if (run < 16) return j + run;
    }
}

template <bool kVector>
inline uint32_t HuffmanTree::HighestLighterThanGrown(uint32_t e, uint32_t w) const {
    // Every node above e weighs w - 1 or more, e + 1 exactly that.
    const uint32_t run = huffman_detail::FirstWeightRun<kVector>(&weight[e + 1]);
    return run < 16 ? e + run : HighestLighter<kVector>(e + 16, w);
}

template <bool kInner, bool kVector>
__attribute__((always_inline)) inline uint32_t HuffmanTree::ClimbFrom(uint32_t e) {
    // The highest node still lighter than e's new weight takes e's place.
    if (weight[e + 1] < weight[e]) {
        const uint32_t j = HighestLighter<kVector>(e, weight[e]);
        SwapNodes<kInner>(e, j);
        e = j;
    }
    e = parent[e];
    ++weight[e];
    return e;
}

// On a cache line of its own, as the decoder's loop that calls it: where
// its branches fall within the lines then does not hang on what is linked
// before it (two levels 7 % apart in the decode of a small picture, whose
// young trees climb often).
template <bool kVector>
__attribute__((aligned(64))) inline void HuffmanTree::WalkWith(uint32_t e) {
    // Only the first node may be a leaf: every later one is an ancestor.
    e = ClimbFrom<false, kVector>(e);
    while (e < kRoot) e = ClimbFrom<true, kVector>(e);
}

void HuffmanTree::Walk(uint32_t e) {
    if (e >= kRoot) return;
    if (g_zykProcessorType & kZykProcessorSSE2)
        WalkWith<true>(e);
    else
        WalkWith<false>(e);
}

template <bool kVector>
void HuffmanTree::ClimbKeepingStepsWith(uint32_t from) {
    // The first node may be a leaf, and needs the swap its caller found.
    // Nodes are 64-bit indices, so that a neighbour is read at the node's
    // address plus 2.
    size_t e = from;
    uint32_t w = weight[e];
    size_t j = HighestLighterThanGrown<kVector>(static_cast<uint32_t>(e), w);
    SwapKeepingSteps<false>(static_cast<uint32_t>(e), static_cast<uint32_t>(j), w);
    e = j;
    for (;;) {
        e = parent[e];
        // The root ends the climb by a test of its own at each level, which
        // fails until the last one. Taken from the test of a swap, as the
        // root's neighbour (a spare level, never counted) let it be, it was
        // a second branch after every passed test of a swap: the root or a
        // swap, about as often the one as the other (9.0 K and 6.8 K a
        // lapped frame), and mispredicted at random.
        if (e == kRoot) {
            ++weight[kRoot];
            return;
        }
        w = ++weight[e];
        if (weight[e + 1] < w) {
            j = HighestLighterThanGrown<kVector>(static_cast<uint32_t>(e), w);
            SwapKeepingSteps<true>(static_cast<uint32_t>(e), static_cast<uint32_t>(j), w);
            e = j;
        }
    }
}

template void HuffmanTree::ClimbKeepingStepsWith<true>(uint32_t);
template void HuffmanTree::ClimbKeepingStepsWith<false>(uint32_t);

void HuffmanTree::ClimbKeepingSteps(uint32_t e) {
    assert(keepsSteps && e < kRoot && weight[e + 1] < weight[e]);
    if (g_zykProcessorType & kZykProcessorSSE2)
        ClimbKeepingStepsWith<true>(e);
    else
        ClimbKeepingStepsWith<false>(e);
}

void HuffmanTree::RecountOccuredCount(uint32_t index) {
    if (!keepsSteps) {
        Walk(index);
        return;
    }
    // `index` has just grown by 1 over what it held (a new entry's parent
    // over the leaf now below it), and each ancestor gains 1: the first of
    // them that outweighs its upper neighbour takes the climb of the trees
    // that keep steps, which makes the swaps of Walk with stores that need
    // no branch on the kind of node.
    uint32_t e = index;
    while (e < kRoot) {
        if (weight[e + 1] < weight[e]) {
            ClimbKeepingSteps(e);
            return;
        }
        e = parent[e];
        ++weight[e];
    }
}

void HuffmanTree::Place(uint32_t at, const Content& from) {
    Put(at, from);
    Repoint(at, from.child);
}

void HuffmanTree::Normalize() {
    if (IsEmpty()) return;
    ForgetTopWalks();
    ResetSpareLevels();
    // The rebuild takes the two lightest entries, makes them the next pair
    // from the bottom and puts their parent back among the entries. At one
    // weight an inner node goes before the leaves, and the one made last
    // before the others. Neither kind needs a sorted list: the halved leaves
    // keep their order, lightest first, and parents are made with weights
    // that never decrease, so those of the lightest weight among them are
    // taken last made first (a stack) and the heavier ones wait in the order
    // they were made.
    Content leaves[kRoot];
    uint32_t leafCount = 0;
    for (uint32_t i = free; i < kRoot; i++) {
        if (IsLeaf(child[i])) leaves[leafCount++] = {static_cast<uint16_t>((weight[i] + 1) / 2), child[i], code[i]};
    }
    Content lightest[kRoot];
    Content heavier[kRoot];
    uint32_t nextLeaf = 0, lightestCount = 0, heavierFirst = 0, heavierEnd = 0;
    auto take = [&]() -> Content {
        if (lightestCount == 0 || (nextLeaf != leafCount && leaves[nextLeaf].weight < lightest[0].weight)) {
            return leaves[nextLeaf++];
        }
        const Content c = lightest[--lightestCount];
        if (lightestCount == 0 && heavierFirst != heavierEnd) {
            const uint16_t w = heavier[heavierFirst].weight;
            while (heavierFirst != heavierEnd && heavier[heavierFirst].weight == w) {
                lightest[lightestCount++] = heavier[heavierFirst++];
            }
        }
        return c;
    };
    for (uint32_t q = free;; q += 2) {
        const Content a = take();
        const Content b = take();
        Place(q, a);
        Place(q + 1, b);
        const Content made = {static_cast<uint16_t>(a.weight + b.weight), static_cast<uint16_t>(q), 0};
        if (nextLeaf == leafCount && lightestCount == 0) {
            Put(kRoot, made);
            parent[kRoot] = kNone;
            parent[q] = kRoot;
            parent[q + 1] = kRoot;
            // Every child link may have moved: the steps are made anew.
            if (keepsSteps) KeepSteps();
            return;
        }
        if (heavierFirst == heavierEnd && (lightestCount == 0 || lightest[0].weight == made.weight)) {
            lightest[lightestCount++] = made;
        } else {
            heavier[heavierEnd++] = made;
        }
    }
}
