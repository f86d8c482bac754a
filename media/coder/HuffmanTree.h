// An adaptive Huffman code tree over at most 256 symbols plus an escape.
//
// The tree lives in a fixed table of 513 nodes with the root at 512. New
// leaves take the pair of nodes just below the lowest node in use, and weights
// never decrease from lower to higher node index (the sibling property), so
// that an update only touches the path from a leaf to the root. Encoder and
// decoder run exactly these updates, which keeps their trees identical.
#pragma once

#include <cstdint>

class HuffmanTree {
public:
    static constexpr uint32_t kNodeCount = 513;
    static constexpr uint32_t kRoot = 512;
    static constexpr uint32_t kNone = 0x8000;
    static constexpr uint32_t kLeaf = 0x80000000u;
    static constexpr uint32_t kEscapeLeaf = 0xFFFFFFFFu;
    // Weight of the root at which the tree is halved and rebuilt.
    static constexpr uint32_t kNormalizeWeight = 0x4000;
    // Weight of the root at which a shared tree stops adapting.
    static constexpr uint32_t kFreezeWeight = 0x3FFF;

    struct Node {
        uint16_t weight;
        uint16_t parent;
        // Inner node: index of the first child (the second is the next node).
        // Leaf: kLeaf | code; the escape leaf holds kEscapeLeaf.
        uint32_t child;
    };

    Node node[kNodeCount];
    // Leaf of each code, by the code's low 8 bits; kNone when absent.
    uint32_t symbolLookup[256];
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
    // Adds a leaf for a code the tree lacks.
    void AddNewEntry(uint32_t code);
    // Counts one more use of the leaf `index`. Most updates only add 1 up
    // the path; the first node that outweighs its upper neighbour hands
    // over to the walk that swaps.
    void IncreaseOccuredCount(uint32_t index) {
        uint32_t e = index;
        uint32_t w = ++node[e].weight;
        while (e < kRoot) {
            if (node[e + 1].weight < w) {
                Walk(e);
                break;
            }
            e = node[e].parent;
            w = ++node[e].weight;
        }
        if (node[kRoot].weight >= kNormalizeWeight) Normalize();
    }
    // The same as IncreaseOccuredCount on the leaf path[depth - 1], for a
    // caller that has just walked down to it: path[0] is a child of the
    // root and path[i + 1] a child of path[i]. The nodes to count up are
    // known beforehand, so the loads do not wait on the parent links.
    void IncreaseAlongPath(const uint16_t* path, uint32_t depth) {
        uint32_t i = depth - 1;
        uint32_t e = path[i];
        uint32_t w = ++node[e].weight;
        for (;;) {
            if (node[e + 1].weight < w) {
                Walk(e);
                break;
            }
            if (i == 0) {
                ++node[kRoot].weight;
                break;
            }
            e = path[--i];
            w = ++node[e].weight;
        }
        if (node[kRoot].weight >= kNormalizeWeight) Normalize();
    }
    // Adds 1 to every ancestor of `index`, keeping the sibling property.
    void RecountOccuredCount(uint32_t index);
    // Halves every leaf weight and rebuilds the inner nodes.
    void Normalize();

    bool IsEmpty() const { return node[kRoot].child == kNone; }
    static bool IsLeaf(uint32_t child) { return (child & kLeaf) != 0; }
    // The leaf holding `code`, or kNone. Looks the code up first, then
    // searches every leaf (codes of length trees may share their low byte).
    uint32_t FindLeaf(uint32_t code) const;

private:
    void Walk(uint32_t index);
    void Place(uint32_t at, const Node& from);
    void SwapNodes(uint32_t a, uint32_t b);
    void Repoint(uint32_t at);
};
