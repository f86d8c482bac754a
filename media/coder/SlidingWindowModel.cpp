#include "media/coder/SlidingWindowModel.h"

#include <cstring>

void SlidingWindowModel::Reset() {
    root.InitializeModel();
    created = 0;
    memset(history, 0, sizeof history);
    historyPosition = 0;
    memset(window, 0, sizeof window);
    writePosition = 0;
    memset(positions, 0, sizeof positions);
    memset(rootLinks, 0xFF, sizeof rootLinks);
    memset(memos, 0xFF, sizeof memos);
    matchType.InitializeModel();
    matchLength.InitializeModel();
    repeatLength.InitializeModel();
    copyRemaining = 0;
    copySource = 0;
    endFlag = 0;
}

uint16_t SlidingWindowModel::CopySource(uint32_t t) const {
    const PositionRing& ring = positions[LastByte()];
    return static_cast<uint16_t>(ring.position[(ring.next - t) & 255] + 1);
}

void SlidingWindowModel::GrowTree(ProbabilityModel* m, uint32_t depth, uint8_t c) {
    if (created >= kMaxModels || depth >= kDepth) return;
    ProbabilityModel::Child& counted = m->child[c >> kShift[depth]];
    counted.counter++;
    if (counted.counter < kThreshold[depth]) return;
    // The walk follows the packed links; the parent's child table is
    // touched only to add the new link.
    ProbabilityModel* parent = &root;
    int16_t* row = rootLinks;
    for (uint32_t j = 0; j <= depth; j++) {
        const uint32_t k = Recent(j) >> kShift[j];
        if (row[k] >= 0) {
            parent = &models[row[k]];
            row = links[row[k]];
            continue;
        }
        // A new context starts from what `m` has learnt, scaled down.
        models[created].InitializeFrom(*m);
        memset(links[created], 0xFF, sizeof links[created]);
        parent->child[k].model = static_cast<int16_t>(created);
        row[k] = static_cast<int16_t>(created);
        created++;
        return;
    }
}
