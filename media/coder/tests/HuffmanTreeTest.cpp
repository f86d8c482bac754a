#include "media/coder/HuffmanTree.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Checks the sibling property and every link of a tree; returns the sum of
// the leaf weights.
uint32_t CheckTree(const HuffmanTree& t) {
    uint32_t leaves = 0;
    for (uint32_t i = t.free; i < HuffmanTree::kRoot; i++) {
        EXPECT_LE(t.node[i].weight, t.node[i + 1].weight) << "node " << i;
        EXPECT_GE(t.node[i].weight, 1) << "node " << i;
        const uint32_t parent = t.node[i].parent;
        EXPECT_TRUE(t.node[parent].child == i || t.node[parent].child + 1 == i) << "node " << i;
        const uint32_t child = t.node[i].child;
        if (child == HuffmanTree::kEscapeLeaf) {
            EXPECT_EQ(t.escape, i);
            leaves += t.node[i].weight;
        } else if (HuffmanTree::IsLeaf(child)) {
            leaves += t.node[i].weight;
        } else {
            EXPECT_EQ(t.node[i].weight, t.node[child].weight + t.node[child + 1].weight);
        }
    }
    const uint32_t c = t.node[HuffmanTree::kRoot].child;
    EXPECT_EQ(t.node[HuffmanTree::kRoot].weight, t.node[c].weight + t.node[c + 1].weight);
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
        const uint32_t before = t.node[HuffmanTree::kRoot].weight;
        if (leaf == HuffmanTree::kNone) {
            if (!t.IsEmpty()) t.IncreaseOccuredCount(t.escape);
            t.AddNewEntry(s);
        } else {
            t.IncreaseOccuredCount(leaf);
        }
        if (t.node[HuffmanTree::kRoot].weight < before) normalized = true;
        if (i % 997 == 0 || i < 600) {
            EXPECT_EQ(CheckTree(t), t.node[HuffmanTree::kRoot].weight);
            if (HasFailure()) return;
        }
    }
    EXPECT_TRUE(normalized);
    EXPECT_LT(t.node[HuffmanTree::kRoot].weight, HuffmanTree::kNormalizeWeight);
    for (uint32_t s = 0; s < 256; s++) {
        const uint32_t leaf = t.FindLeaf(s);
        if (leaf != HuffmanTree::kNone) {
            EXPECT_EQ(t.node[leaf].child, HuffmanTree::kLeaf | s);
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
    EXPECT_EQ(CheckTree(t), t.node[HuffmanTree::kRoot].weight);
    EXPECT_EQ(t.node[t.FindLeaf(0)].weight, 1);    // (1 + 1) / 2
    EXPECT_EQ(t.node[t.FindLeaf(19)].weight, 29);  // (1 + 57 + 1) / 2
}

TEST(HuffmanTreeTest, FullTableReusesTheLowestLeaf) {
    // Codes that share a low byte (as lengths do) fill all 257 leaves.
    HuffmanTree t;
    t.Initialize();
    for (uint32_t v = 1; v <= 256; v++) t.AddNewEntry(v * 1000);
    EXPECT_EQ(t.free, 0u);
    EXPECT_EQ(CheckTree(t), t.node[HuffmanTree::kRoot].weight);
    const uint32_t root = t.node[HuffmanTree::kRoot].weight;
    t.AddNewEntry(77);
    EXPECT_EQ(t.node[HuffmanTree::kRoot].weight, root);
    const uint32_t leaf = t.FindLeaf(77);
    EXPECT_LE(leaf, 1u);
    EXPECT_EQ(t.node[leaf].child, HuffmanTree::kLeaf | 77);
}

}  // namespace
