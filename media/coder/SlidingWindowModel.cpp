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

ProbabilityModel* SlidingWindowModel::SelectContext(const uint8_t recent[4], uint32_t* depth) {
    ProbabilityModel* m = &root;
    uint32_t d = 0;
    while (d < kDepth) {
        const int32_t next = m->child[recent[d] >> kShift[d]].model;
        if (next < 0) break;
        m = &models[next];
        d++;
    }
    *depth = d;
    return m;
}

ProbabilityModel* SlidingWindowModel::SelectContext(uint32_t* depth) {
    const uint8_t recent[4] = {Recent(0), Recent(1), Recent(2), Recent(3)};
    return SelectContext(recent, depth);
}

void SlidingWindowModel::AppendByte(uint8_t c) {
    history[historyPosition & 3] = c;
    historyPosition = (historyPosition + 1) & 3;
    PositionRing& ring = positions[c];
    ring.position[ring.next] = writePosition;
    ring.next = (ring.next + 1) & 255;
    window[writePosition] = c;
    writePosition++;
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
