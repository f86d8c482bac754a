// One adaptive frequency table of the arithmetic code.
//
// Entries are kept in order of non-increasing frequency so that a linear
// search ends early for frequent symbols; frequencies are halved before the
// total reaches 0x2000, which keeps every product of the coder within 32 bits.
// The child pairs link the context models of the sliding-window code.
#pragma once

#include <cstdint>

class ProbabilityModel {
public:
    static constexpr uint32_t kMaxEntries = 257;
    static constexpr uint32_t kChildCount = 128;
    static constexpr uint32_t kHalveTotal = 0x2000;
    static constexpr int32_t kEscape = -1;

    struct Entry {
        uint16_t frequency;
        int16_t value;
    };
    struct Child {
        uint16_t counter;
        int16_t model;  // index of the child model, -1 for none
    };

    uint32_t total;
    uint32_t count;
    Entry entry[kMaxEntries];
    Child child[kChildCount];

    // Every byte value and the escape, each with frequency 1; no children.
    void InitializeModel();
    // Counts one more use of entry `index`; answers its new index.
    uint32_t IncreaseSymbol(uint32_t index);
    void HalfOccuredCount();
    int32_t FindSymbol(int32_t value) const;
    // Appends `value` with frequency 1; false when the table is full.
    bool AddSymbol(int32_t value);
    // Bits the coder would spend on `value`, in whole doublings of its
    // frequency up to the total; kAbsentCost when the value is absent.
    uint32_t EstimateCodeLength(int32_t value) const;
    static constexpr uint32_t kAbsentCost = 0x10000;
    // Sum of the frequencies before entry `index`.
    uint32_t CumulativeFrequency(uint32_t index) const;
};
