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
    ProbabilityModel* n = &root;
    for (uint32_t j = 0; j <= depth; j++) {
        ProbabilityModel::Child& slot = n->child[Recent(j) >> kShift[j]];
        if (slot.model >= 0) {
            n = &models[slot.model];
            continue;
        }
        // A new context starts from what `m` has learnt, scaled down.
        models[created].InitializeFrom(*m);
        slot.model = static_cast<int16_t>(created);
        created++;
        return;
    }
}
