#include "media/coder/HuffmanTree.h"

void HuffmanTree::Initialize() {
    for (uint32_t& s : symbolLookup) s = kNone;
    InitializeKeepingLookup();
}

void HuffmanTree::InitializeKeepingLookup() {
    escape = kNone;
    free = kRoot;
    lookupExact = true;
    replaced = 0;
    node[kRoot].weight = 0;
    node[kRoot].parent = kNone;
    node[kRoot].child = kNone;
}

uint32_t HuffmanTree::FindLeaf(uint32_t code) const {
    const uint32_t want = kLeaf | code;
    uint32_t at = symbolLookup[code & 0xFF];
    if (at < kRoot && at >= free && node[at].child == want) return at;
    if (lookupExact && code <= 0xFF) return kNone;
    for (uint32_t i = kRoot; i-- > free;) {
        if (node[i].child == want) return i;
    }
    return kNone;
}

// Points whatever refers to the content at `at` back to it: the children's
// parent links of an inner node, or the lookup or escape index of a leaf.
void HuffmanTree::Repoint(uint32_t at) {
    const uint32_t child = node[at].child;
    if (child == kEscapeLeaf) {
        escape = at;
    } else if (IsLeaf(child)) {
        symbolLookup[child & 0xFF] = at;
    } else {
        node[child].parent = static_cast<uint16_t>(at);
        node[child + 1].parent = static_cast<uint16_t>(at);
    }
}

void HuffmanTree::SwapNodes(uint32_t a, uint32_t b) {
    const Node na = node[a];
    node[a].weight = node[b].weight;
    node[a].child = node[b].child;
    node[b].weight = na.weight;
    node[b].child = na.child;
    Repoint(a);
    Repoint(b);
}

void HuffmanTree::AddNewEntry(uint32_t code) {
    if (free < 1) {
        // The table is full: the code takes over the lowest symbol leaf.
        const uint32_t at = node[0].child == kEscapeLeaf ? 1 : 0;
        node[at].child = kLeaf | code;
        lookupExact = false;
        replaced++;
        return;
    }
    if (code > 0xFF) lookupExact = false;
    const uint32_t f = free;
    node[f - 2].weight = 1;
    node[f - 2].child = kLeaf | code;
    symbolLookup[code & 0xFF] = f - 2;
    free = f - 2;
    if (IsEmpty()) {
        node[f - 1].weight = 1;
        node[f - 1].child = kEscapeLeaf;
        escape = f - 1;
        node[f - 2].parent = kRoot;
        node[f - 1].parent = kRoot;
        node[kRoot].weight = 2;
        node[kRoot].child = f - 2;
        return;
    }
    // Node f is the lowest node of the tree and always a leaf: it moves down
    // one place and f becomes the parent of it and the new leaf.
    node[f - 1] = node[f];
    Repoint(f - 1);
    node[f].weight = static_cast<uint16_t>(node[f - 1].weight + 1);
    node[f].child = f - 2;
    node[f - 2].parent = static_cast<uint16_t>(f);
    node[f - 1].parent = static_cast<uint16_t>(f);
    RecountOccuredCount(f);
}

void HuffmanTree::Walk(uint32_t e) {
    uint32_t w = node[e].weight;
    while (e < kRoot) {
        if (node[e + 1].weight >= w) {
            e = node[e].parent;
        } else {
            // The highest node still lighter than e's new weight takes e's
            // place. Weights above e never decrease, so it is found by
            // halving, without branches (which would be mispredicted half
            // the time).
            uint32_t j = e + 1;  // known lighter; the answer lies in j to j + n
            // The answer is most often near: steps that double first bound
            // it, then the halving runs within the bound.
            uint32_t step = 1;
            while (j + step < kRoot && node[j + step].weight < w) {
                j += step;
                step <<= 1;
            }
            uint32_t n = (j + step < kRoot ? j + step : kRoot) - 1 - j;
            while (n > 0) {
                const uint32_t half = (n + 1) / 2;
                j = node[j + half].weight < w ? j + half : j;
                n -= half;
            }
            SwapNodes(e, j);
            e = node[j].parent;
        }
        node[e].weight++;
        w = node[e].weight;
    }
}

void HuffmanTree::RecountOccuredCount(uint32_t index) {
    Walk(index);
}

void HuffmanTree::Place(uint32_t at, const Node& from) {
    node[at].weight = from.weight;
    node[at].child = from.child;
    Repoint(at);
}

void HuffmanTree::Normalize() {
    if (IsEmpty()) return;
    // Pack the halved leaves at the top, keeping their order.
    uint32_t top = kRoot;
    for (uint32_t i = kRoot; i-- > free;) {
        if (IsLeaf(node[i].child)) {
            node[top].weight = static_cast<uint16_t>((node[i].weight + 1) / 2);
            node[top].child = node[i].child;
            top--;
        }
    }
    // Rebuild from the bottom: the two lightest entries of the sorted list
    // (p, p + 1) become the next pair, their parent goes back into the list.
    uint32_t p = top + 1;
    uint32_t q = free;
    for (;;) {
        const Node a = node[p];
        const Node b = node[p + 1];
        Place(q, a);
        Place(q + 1, b);
        const uint16_t sum = static_cast<uint16_t>(a.weight + b.weight);
        if (p + 1 == kRoot) {
            node[kRoot].weight = sum;
            node[kRoot].parent = kNone;
            node[kRoot].child = q;
            node[q].parent = kRoot;
            node[q + 1].parent = kRoot;
            return;
        }
        uint32_t i = p + 2;
        while (i <= kRoot && node[i].weight < sum) {
            node[i - 1] = node[i];
            i++;
        }
        node[i - 1].weight = sum;
        node[i - 1].child = q;
        p++;
        q += 2;
    }
}
