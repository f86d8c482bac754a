#include "media/coder/HuffmanTree.h"

#include "base/ZykLibrary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

namespace {

// Checks the sibling property and every link of a tree; returns the sum of
// the leaf weights.
uint32_t CheckTree(const HuffmanTree& t) {
    uint32_t leaves = 0;
    EXPECT_EQ(t.free % 2, 0u);
    for (uint32_t i = t.free; i < HuffmanTree::kRoot; i++) {
        EXPECT_LE(t.weight[i], t.weight[i + 1]) << "node " << i;
        EXPECT_GE(t.weight[i], 1) << "node " << i;
        const uint32_t parent = t.parent[i];
        EXPECT_EQ(t.child[parent] + HuffmanTree::SideOf(i), i) << "node " << i;
        const uint32_t child = t.child[i];
        if (child == HuffmanTree::kEscapeChild) {
            EXPECT_EQ(t.escape, i);
            EXPECT_EQ(t.code[i], HuffmanTree::kEscapeLeaf);
            leaves += t.weight[i];
        } else if (HuffmanTree::IsLeaf(child)) {
            // The child word holds the code's low byte, and the wide bit
            // for a low byte of 0 or a code above 0xFF.
            const uint32_t code = t.code[i] & ~HuffmanTree::kLeaf;
            const uint32_t wide = (code & 0xFF) == 0 || code > 0xFF ? HuffmanTree::kWideValue : 0;
            EXPECT_EQ(child, HuffmanTree::kLeafChild | wide | (code & 0xFF)) << "node " << i;
            EXPECT_NE(t.code[i] & HuffmanTree::kLeaf, 0u) << "node " << i;
            leaves += t.weight[i];
        } else {
            EXPECT_EQ(t.code[i], 0u) << "node " << i;
            EXPECT_EQ(t.weight[i], t.weight[child] + t.weight[child + 1]);
        }
    }
    const uint32_t c = t.child[HuffmanTree::kRoot];
    EXPECT_EQ(c, HuffmanTree::kTopPair);
    EXPECT_EQ(t.weight[HuffmanTree::kRoot], t.weight[c] + t.weight[c + 1]);
    return leaves;
}

TEST(HuffmanTreeTest, UpdatesKeepTheSiblingPropertyThroughNormalizing) {
    std::mt19937 rng(4);
    HuffmanTree t;
    t.Initialize();
    EXPECT_TRUE(t.IsEmpty());
    bool normalized = false;
    for (int i = 0; i < 60000; i++) {
        // Skewed symbols so weights spread, and a new one now and then.
        const uint32_t s = (rng() % 8 == 0) ? rng() % 256 : rng() % 6;
        const uint32_t leaf = t.FindLeaf(s);
        const uint32_t before = t.weight[HuffmanTree::kRoot];
        if (leaf == HuffmanTree::kNone) {
            if (!t.IsEmpty()) t.IncreaseOccuredCount(t.escape);
            t.AddNewEntry(s);
        } else {
            t.IncreaseOccuredCount(leaf);
        }
        if (t.weight[HuffmanTree::kRoot] < before) normalized = true;
        if (i % 997 == 0 || i < 600) {
            EXPECT_EQ(CheckTree(t), t.weight[HuffmanTree::kRoot]);
            if (HasFailure()) return;
        }
    }
    EXPECT_TRUE(normalized);
    EXPECT_LT(t.weight[HuffmanTree::kRoot], HuffmanTree::kNormalizeWeight);
    for (uint32_t s = 0; s < 256; s++) {
        const uint32_t leaf = t.FindLeaf(s);
        if (leaf != HuffmanTree::kNone) {
            EXPECT_EQ(t.code[leaf], HuffmanTree::kLeaf | s);
        }
    }
}

TEST(HuffmanTreeTest, NormalizeHalvesLeavesAndRebuilds) {
    HuffmanTree t;
    t.Initialize();
    for (uint32_t s = 0; s < 20; s++) t.AddNewEntry(s);
    for (uint32_t s = 0; s < 20; s++) {
        for (uint32_t k = 0; k < s * 3; k++) t.IncreaseOccuredCount(t.FindLeaf(s));
    }
    const uint32_t freeBefore = t.free;
    t.Normalize();
    EXPECT_EQ(t.free, freeBefore);
    EXPECT_EQ(CheckTree(t), t.weight[HuffmanTree::kRoot]);
    EXPECT_EQ(t.weight[t.FindLeaf(0)], 1);    // (1 + 1) / 2
    EXPECT_EQ(t.weight[t.FindLeaf(19)], 29);  // (1 + 57 + 1) / 2
}

TEST(HuffmanTreeTest, FullTableReusesTheLowestLeaf) {
    // Codes that share a low byte (as lengths do) fill all 257 leaves.
    HuffmanTree t;
    t.Initialize();
    for (uint32_t v = 1; v <= 256; v++) t.AddNewEntry(v * 1000);
    EXPECT_EQ(t.free, 0u);
    EXPECT_EQ(CheckTree(t), t.weight[HuffmanTree::kRoot]);
    const uint32_t root = t.weight[HuffmanTree::kRoot];
    t.AddNewEntry(77);
    EXPECT_EQ(t.weight[HuffmanTree::kRoot], root);
    const uint32_t leaf = t.FindLeaf(77);
    EXPECT_LE(leaf, 1u);
    EXPECT_EQ(t.code[leaf], HuffmanTree::kLeaf | 77);
}

// The walk of a code beginning with the kNoteBits bits `bits` (zeros after
// them) down to its leaf; returns its length.
uint32_t WalkFrom(const HuffmanTree& t, uint32_t bits, uint16_t* path) {
    uint32_t at = HuffmanTree::kTopPair, depth = 0;
    for (;;) {
        const uint32_t k = HuffmanTree::kNoteBits;
        const uint32_t bit = depth < k ? bits >> (k - 1 - depth) & 1 : 0;
        path[depth] = static_cast<uint16_t>(at + bit);
        if (HuffmanTree::IsLeaf(t.child[path[depth++]]) || depth == 32) return depth;
        at = t.child[path[depth - 1]];
    }
}

// Every walk the tree holds noted agrees with a walk down it.
::testing::AssertionResult NotesAgree(const HuffmanTree& t) {
    for (uint32_t b = 0; b < 1u << HuffmanTree::kNoteBits; b++) {
        if (!t.KnowsTopWalk(b)) continue;
        uint16_t want[32], got[HuffmanTree::kNoteBits];
        uint32_t child;
        const uint32_t depth = WalkFrom(t, b, want);
        const uint32_t d = std::min(depth, HuffmanTree::kNoteBits);
        bool same = t.TopWalk(b, got, &child) == d && child == t.child[want[d - 1]];
        for (uint32_t i = 0; i < d; i++) same = same && got[i] == want[i];
        if (!same) return ::testing::AssertionFailure() << "bits " << b;
    }
    return ::testing::AssertionSuccess();
}

// Rebuilds and leaves taken over that a sequence of updates has met.
struct ShapeChanges {
    uint32_t normalized = 0, takeovers = 0;
};

// Update i of a sequence that changes the tree's shape in every way: counts
// that swap near the top and deep down, new leaves, rebuilds at the weight
// limit and, from update 30000 on, codes above a byte that fill all 257
// leaves and then take a leaf over.
void ChangeShape(HuffmanTree& t, std::mt19937& rng, uint32_t i, ShapeChanges* seen) {
    uint32_t s = (rng() % 16 == 0) ? rng() % 256 : rng() % 5;
    if (i >= 30000) s = rng() % 4 == 0 ? 1000 + rng() % 600 : s;
    const uint32_t before = t.weight[HuffmanTree::kRoot];
    const uint32_t leaf = t.FindLeaf(s);
    if (leaf == HuffmanTree::kNone) {
        if (!t.IsEmpty()) t.IncreaseOccuredCount(t.escape);
        if (t.free == 0) seen->takeovers++;
        t.AddNewEntry(s);
    } else {
        t.IncreaseOccuredCount(leaf);
    }
    if (t.weight[HuffmanTree::kRoot] < before) seen->normalized++;
}

TEST(HuffmanTreeTest, NotedWalksStayRightWhenTheShapeChanges) {
    // Counts that swap near the top and deep down, new leaves, rebuilds at
    // the weight limit and, once codes above a byte have filled all 257
    // leaves, codes that take a leaf over. After each, one more walk is
    // noted (a short code fills several entries), and every entry still
    // held, whether kept, noted anew by a swap or noted by the walk, must
    // match the tree.
    std::mt19937 rng(9);
    HuffmanTree t;
    t.Initialize();
    ShapeChanges seen;
    for (uint32_t i = 0; i < 40000; i++) {
        ChangeShape(t, rng, i, &seen);
        ASSERT_TRUE(NotesAgree(t)) << "step " << i;
        const uint32_t b = rng() % (1u << HuffmanTree::kNoteBits);
        if (!t.KnowsTopWalk(b)) {
            uint16_t path[32];
            for (uint32_t k = 1; k < HuffmanTree::kNoteBits; k++) path[k] = HuffmanTree::SpareLevel(k);
            t.NoteTopWalk(b, path, WalkFrom(t, b, path));
        }
        ASSERT_TRUE(NotesAgree(t)) << "step " << i;
    }
    EXPECT_GT(seen.normalized, 0u);
    EXPECT_GT(seen.takeovers, 0u);
}

TEST(HuffmanTreeTest, ShortPathCountUpAgreesWithThePlainOne) {
    // One tree counted up by IncreaseOccuredCount, the other by
    // CountUpShortPath from the path walked down to the leaf, with spare
    // levels in the places a short path lacks, and FinishCountUp where it
    // stops. Skewed codes keep most paths short for long stretches, far
    // more of them than a spare level's count could hold without the
    // restarts of Normalize; rare ones make paths deeper than the top
    // places.
    std::mt19937 rng(21);
    HuffmanTree plain, by;
    plain.Initialize();
    by.Initialize();
    uint32_t deep = 0, stopped = 0;
    for (uint32_t i = 0; i < 300000; i++) {
        const uint32_t s = rng() % 64 == 0 ? rng() % 256 : rng() % 3;
        const uint32_t leaf = plain.FindLeaf(s);
        ASSERT_EQ(by.FindLeaf(s), leaf) << "step " << i;
        if (leaf == HuffmanTree::kNone) {
            if (!plain.IsEmpty()) plain.IncreaseOccuredCount(plain.escape);
            plain.AddNewEntry(s);
            if (!by.IsEmpty()) by.IncreaseOccuredCount(by.escape);
            by.AddNewEntry(s);
            continue;
        }
        plain.IncreaseOccuredCount(leaf);
        // The path from the root down to the leaf.
        uint16_t up[32], path[32];
        uint32_t depth = 0;
        for (uint32_t at = leaf; at != HuffmanTree::kRoot; at = by.parent[at])
            up[depth++] = static_cast<uint16_t>(at);
        for (uint32_t d = 0; d < depth; d++) path[d] = up[depth - 1 - d];
        for (uint32_t d = depth; d < HuffmanTree::kTopBits; d++)
            path[d] = HuffmanTree::SpareLevel(d);
        if (depth > HuffmanTree::kTopBits) deep++;
        const uint32_t k = by.CountUpShortPath(path, depth);
        if (k != HuffmanTree::kCountedToRoot) stopped++;
        by.FinishCountUp(k == HuffmanTree::kCountedToRoot ? HuffmanTree::kRoot : path[k]);
        if (i % 1009 == 0) {
            ASSERT_EQ(by.weight[HuffmanTree::kRoot], plain.weight[HuffmanTree::kRoot])
                << "step " << i;
            for (uint32_t n = plain.free; n < HuffmanTree::kRoot; n++) {
                ASSERT_EQ(by.weight[n], plain.weight[n]) << "step " << i << " node " << n;
                ASSERT_EQ(by.child[n], plain.child[n]) << "step " << i << " node " << n;
                ASSERT_EQ(by.parent[n], plain.parent[n]) << "step " << i << " node " << n;
            }
        }
    }
    EXPECT_GT(deep, 0u);
    EXPECT_GT(stopped, 0u);
}

// Every step a tree that keeps them holds agrees with its child links.
::testing::AssertionResult StepsAgree(const HuffmanTree& t) {
    for (uint32_t x = t.free; x < HuffmanTree::kRoot; x++) {
        for (uint32_t b = 0; b < 2; b++) {
            const uint32_t c = t.child[x];
            const uint32_t want = HuffmanTree::IsLeaf(c)
                                      ? HuffmanTree::kStepLeaf | c
                                      : (c + b) << 16 | t.child[c + b];
            if (t.steps[2 * x + b] != want)
                return ::testing::AssertionFailure() << "node " << x << " bit " << b;
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(HuffmanTreeTest, StepsFollowEveryChangeOfShape) {
    // Every kind of change, as for the notes; steps kept from the empty
    // tree on, or from a grown one.
    for (const uint32_t keepFrom : {0u, 2500u}) {
        std::mt19937 rng(11);
        HuffmanTree t;
        t.Initialize();
        ShapeChanges seen;
        for (uint32_t i = 0; i < 40000; i++) {
            if (i == keepFrom) t.KeepSteps();
            ChangeShape(t, rng, i, &seen);
            if (i >= keepFrom) {
                ASSERT_TRUE(StepsAgree(t)) << keepFrom << " step " << i;
            }
        }
        EXPECT_GT(seen.normalized, 0u);
        EXPECT_GT(seen.takeovers, 0u);
    }
}

TEST(HuffmanTreeTest, StepsClimbAgreesWithThePlainUpdate) {
    // One tree counted up by IncreaseOccuredCount, the other, which keeps
    // steps, by IncreaseAlongPath from the path walked down to the leaf:
    // every kind of change of shape, as for the notes, with the searches
    // of either form. The trees, their lookups and the steps must agree.
    for (const bool vector : {true, false}) {
        zykEnableProcessorType(0);
        if (!vector) zykDisableProcessorType(kZykProcessorSSE2);
        std::mt19937 rng(13), same(13);
        HuffmanTree plain, by;
        plain.Initialize();
        by.Initialize();
        by.KeepSteps();
        ShapeChanges seen;
        for (uint32_t i = 0; i < 40000; i++) {
            ChangeShape(plain, rng, i, &seen);
            // The same update on the other tree, by its path where the code
            // is there to count.
            uint32_t s = (same() % 16 == 0) ? same() % 256 : same() % 5;
            if (i >= 30000) s = same() % 4 == 0 ? 1000 + same() % 600 : s;
            const uint32_t leaf = by.FindLeaf(s);
            if (leaf == HuffmanTree::kNone) {
                if (!by.IsEmpty()) by.IncreaseOccuredCount(by.escape);
                by.AddNewEntry(s);
            } else {
                uint16_t up[32], path[32];
                uint32_t depth = 0;
                for (uint32_t at = leaf; at != HuffmanTree::kRoot; at = by.parent[at])
                    up[depth++] = static_cast<uint16_t>(at);
                for (uint32_t d = 0; d < depth; d++) path[d] = up[depth - 1 - d];
                by.IncreaseAlongPath(path, depth);
            }
            if (i % 101 == 0 || i < 300) {
                ASSERT_EQ(by.free, plain.free) << "step " << i;
                ASSERT_EQ(by.escape, plain.escape) << "step " << i;
                for (uint32_t n = plain.free; n <= HuffmanTree::kRoot; n++) {
                    ASSERT_EQ(by.weight[n], plain.weight[n]) << "step " << i << " node " << n;
                    ASSERT_EQ(by.child[n], plain.child[n]) << "step " << i << " node " << n;
                    ASSERT_EQ(by.parent[n], plain.parent[n]) << "step " << i << " node " << n;
                    ASSERT_EQ(by.code[n], plain.code[n]) << "step " << i << " node " << n;
                }
                for (uint32_t v = 0; v < 256; v++) {
                    ASSERT_EQ(by.FindLeaf(v), plain.FindLeaf(v)) << "step " << i << " code " << v;
                }
                ASSERT_TRUE(StepsAgree(by)) << "step " << i;
            }
        }
        zykEnableProcessorType(0);
        EXPECT_GT(seen.normalized, 0u);
        EXPECT_GT(seen.takeovers, 0u);
    }
}

TEST(HuffmanTreeTest, WeightRunFormsAgreeOnEveryLength) {
    // Rows that never decrease, as the weights above a node, with 0 to 16
    // weights lighter than the bound w, the last rows ending at the pad past
    // the root. LighterRun counts those lighter than w, its runs of equal
    // weights crossing the bound; FirstWeightRun counts those equal to the
    // first, in rows as above a node that has just grown to w and outweighs
    // its upper neighbour (its first 1 to 16 weights are w - 1), where it
    // must give what LighterRun gives.
    std::mt19937 rng(5);
    for (const bool grown : {false, true}) {
        for (uint32_t lighter = grown ? 1 : 0; lighter <= 16; lighter++) {
            for (const uint32_t w : {2u, 300u, 0x4000u}) {
                uint16_t row[16];
                for (uint32_t j = 0; j < 16; j++) {
                    const uint32_t below = grown ? 0 : (lighter - 1 - j) % 2;
                    row[j] = static_cast<uint16_t>(j < lighter ? w - 1 - below
                                                               : w + (j - lighter) / 3);
                }
                if (lighter < 16 && rng() % 2) row[15] = HuffmanTree::kPadWeight;
                std::sort(row, row + 16);
                EXPECT_EQ(huffman_detail::LighterRun<false>(row, w), lighter) << w;
                EXPECT_EQ(huffman_detail::LighterRun<true>(row, w), lighter) << w;
                if (grown) {
                    EXPECT_EQ(huffman_detail::FirstWeightRun<false>(row), lighter) << w;
                    EXPECT_EQ(huffman_detail::FirstWeightRun<true>(row), lighter) << w;
                }
            }
        }
    }
}

// The rebuild of Normalize as a list kept sorted, lightest first: the halved
// leaves in their order, then again and again the two lightest entries become
// the next pair from the bottom, and their parent goes back in before the
// first entry at least as heavy. The tree's nodes from its lowest to the root.
struct ListNode {
    uint32_t weight, child, code;
};
std::vector<ListNode> RebuiltBySortedList(const HuffmanTree& t) {
    std::vector<ListNode> list;
    for (uint32_t i = t.free; i < HuffmanTree::kRoot; i++) {
        if (HuffmanTree::IsLeaf(t.child[i])) list.push_back({(t.weight[i] + 1u) / 2, t.child[i], t.code[i]});
    }
    std::vector<ListNode> nodes;
    while (list.size() > 1) {
        const ListNode made{list[0].weight + list[1].weight, t.free + static_cast<uint32_t>(nodes.size()), 0};
        nodes.insert(nodes.end(), list.begin(), list.begin() + 2);
        list.erase(list.begin(), list.begin() + 2);
        list.insert(std::find_if(list.begin(), list.end(),
                                 [&](const ListNode& n) { return n.weight >= made.weight; }),
                    made);
    }
    nodes.push_back(list[0]);
    return nodes;
}

TEST(HuffmanTreeTest, NormalizeBuildsTheTreeOfTheSortedList) {
    // Trees of few and of many codes, counted evenly or skewed, so that
    // weights tie among leaves, among inner nodes and between the two;
    // each is rebuilt as it stands every so often, on a copy, and half of
    // them keep steps.
    auto t = std::make_unique<HuffmanTree>();
    auto copy = std::make_unique<HuffmanTree>();
    uint32_t checked = 0;
    for (uint32_t seed = 0; seed < 24; seed++) {
        std::mt19937 rng(seed);
        const uint32_t codes = seed % 3 == 0 ? 2 + seed : seed % 3 == 1 ? 60 : 256;
        const bool skewed = seed % 2 == 0;
        t->Initialize();
        if (seed % 4 < 2) t->KeepSteps();
        for (uint32_t i = 0; i < 4000 + 500 * seed; i++) {
            uint32_t s = rng() % codes;
            if (skewed) s = std::min(s, static_cast<uint32_t>(rng() % codes));
            const uint32_t leaf = t->FindLeaf(s);
            if (leaf == HuffmanTree::kNone) {
                if (!t->IsEmpty()) t->IncreaseOccuredCount(t->escape);
                t->AddNewEntry(s);
            } else {
                t->IncreaseOccuredCount(leaf);
            }
            if (i % 307 != 0 || t->IsEmpty()) continue;
            *copy = *t;
            const std::vector<ListNode> want = RebuiltBySortedList(*copy);
            copy->Normalize();
            checked++;
            ASSERT_EQ(want.size(), HuffmanTree::kRoot + 1 - copy->free) << "seed " << seed;
            for (uint32_t n = copy->free; n <= HuffmanTree::kRoot; n++) {
                const ListNode& w = want[n - copy->free];
                ASSERT_EQ(copy->weight[n], w.weight) << "seed " << seed << " step " << i << " node " << n;
                ASSERT_EQ(copy->child[n], w.child) << "seed " << seed << " step " << i << " node " << n;
                ASSERT_EQ(copy->code[n], w.code) << "seed " << seed << " step " << i << " node " << n;
            }
            ASSERT_EQ(CheckTree(*copy), copy->weight[HuffmanTree::kRoot]);
            for (uint32_t c = 0; c < codes; c++) {
                const uint32_t at = copy->FindLeaf(c);
                if (at != HuffmanTree::kNone) {
                    ASSERT_EQ(copy->code[at], HuffmanTree::kLeaf | c);
                }
            }
            if (copy->keepsSteps) {
                ASSERT_TRUE(StepsAgree(*copy));
            }
        }
    }
    EXPECT_GT(checked, 0u);
}

}  // namespace
