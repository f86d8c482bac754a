// State of the sliding-window code, shared by its encoder and decoder.
//
// Literals are coded in a tree of context models: the root, and up to 2048
// models created below it for order-1 to order-4 contexts of the last bytes.
// Copies name an earlier occurrence of the last byte through a ring of the
// last 256 window positions where each byte value was written. Encoder and
// decoder drive the same state through these operations, so their trees,
// windows and rings evolve identically.
#pragma once

#include <cstdint>

#include "media/coder/ProbabilityModel.h"

class SlidingWindowModel {
public:
    static constexpr uint32_t kMaxModels = 2048;
    static constexpr uint32_t kWindowSize = 65536;
    static constexpr uint32_t kDepth = 4;
    static constexpr uint32_t kMaxCopy = 255;

    struct PositionRing {
        uint32_t next;
        uint32_t position[256];
    };

    ProbabilityModel root;
    uint32_t created;
    ProbabilityModel models[kMaxModels];
    uint8_t history[4];
    uint32_t historyPosition;
    uint8_t window[kWindowSize];
    uint16_t writePosition;
    PositionRing positions[256];
    ProbabilityModel matchType;
    ProbabilityModel matchLength;
    ProbabilityModel repeatLength;
    // Decoder only: the copy in progress and the end mark.
    uint32_t copyRemaining;
    int32_t copySource;  // window position, or -1 to repeat the last byte
    uint32_t endFlag;

    // Fresh state: root and the three models initialised, no created models,
    // zero window and rings, four zero history bytes.
    void Reset();

    // The k-th most recent byte (0 = the last one).
    uint8_t Recent(uint32_t k) const { return history[(historyPosition - 1 - k) & 3]; }
    uint8_t LastByte() const { return window[static_cast<uint16_t>(writePosition - 1)]; }

    // The context model for the bytes `recent` (recent[0] the last one) and
    // its depth. Inline, with the other per-byte operations: the coders call
    // them for every byte.
    ProbabilityModel* SelectContext(const uint8_t recent[4], uint32_t* depth) {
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
    ProbabilityModel* SelectContext(uint32_t* depth) {
        const uint8_t recent[4] = {Recent(0), Recent(1), Recent(2), Recent(3)};
        return SelectContext(recent, depth);
    }

    // Appends a byte to the history, its ring and the window.
    void AppendByte(uint8_t c) {
        history[historyPosition & 3] = c;
        historyPosition = (historyPosition + 1) & 3;
        PositionRing& ring = positions[c];
        ring.position[ring.next] = writePosition;
        ring.next = (ring.next + 1) & 255;
        window[writePosition] = c;
        writePosition++;
    }
    // After a literal `c` coded in `m` at `depth`: counts it and creates a
    // context model when the count reaches the depth's threshold.
    void GrowTree(ProbabilityModel* m, uint32_t depth, uint8_t c);
    // Window position just after the t-th most recent earlier write of the
    // last byte.
    uint16_t CopySource(uint32_t t) const;

    static constexpr uint32_t kShift[kDepth] = {1, 3, 4, 5};
    static constexpr uint32_t kThreshold[kDepth] = {1, 8, 16, 32};
};
