// One adaptive frequency table of the arithmetic code.
//
// Entries are kept in order of non-increasing frequency; frequencies are
// halved before the total reaches 0x2000, which keeps every product of the
// coder within 32 bits. The child pairs link the context models of the
// sliding-window code.
//
// The coder spends most of its time finding an entry by value (encoding) or
// by cumulative frequency (decoding), so two indexes are kept beside the
// entries and updated by every operation here: the entry of each value, and
// the frequency sum of each run of kBlockSize entries. They are derived
// state only: the entries alone decide what is coded. Change a model through
// these operations, never by writing its entries.
#pragma once

#include <cstdint>

class ProbabilityModel {
public:
    static constexpr uint32_t kMaxEntries = 257;
    static constexpr uint32_t kChildCount = 128;
    static constexpr uint32_t kHalveTotal = 0x2000;
    static constexpr int32_t kEscape = -1;
    static constexpr uint32_t kBlockSize = 16;
    static constexpr uint32_t kBlockCount = (kMaxEntries + kBlockSize - 1) / kBlockSize;
    static constexpr uint16_t kNoEntry = 0xFFFF;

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
    // Whether indexOf is kept. A model that is only decoded from never looks
    // a value up and may drop it (see DropIndex); lookups then search.
    uint32_t indexed;
    // Sum of the frequencies of entries kBlockSize * b to kBlockSize * b +
    // kBlockSize - 1 that are in use. Next to the total, which a search
    // reads first.
    uint32_t blockTotal[kBlockCount];
    Entry entry[kMaxEntries];
    Child child[kChildCount];
    // Entry index of each value from -1 (the escape) to 255, at value + 1;
    // kNoEntry when absent. Other values are found by a search.
    uint16_t indexOf[kMaxEntries];

    // Every byte value and the escape, each with frequency 1; no children.
    void InitializeModel();
    // A model that starts from what `source` has learnt: its entries with
    // their frequencies divided by 16, leaving out those that drop to zero and
    // the escape, followed by the escape with frequency 1; no children.
    void InitializeFrom(const ProbabilityModel& source);
    // Counts one more use of entry `index`; answers its new index. Inline
    // where the entry stays in place, the usual case once a model has learnt.
    uint32_t IncreaseSymbol(uint32_t index) {
        // Entries before `index` are at least as frequent; one of exactly
        // its frequency would now have to be passed.
        if (index > 0 && entry[index - 1].frequency == entry[index].frequency) {
            return MoveUp(index);
        }
        entry[index].frequency++;
        blockTotal[index / kBlockSize]++;
        total++;
        if (total >= kHalveTotal) HalfOccuredCount();
        return index;
    }
    void HalfOccuredCount();
    int32_t FindSymbol(int32_t value) const {
        if (indexed && static_cast<uint32_t>(value + 1) < kMaxEntries) {
            const uint32_t i = indexOf[value + 1];
            return i < count && entry[i].value == value ? static_cast<int32_t>(i) : -1;
        }
        return SearchSymbol(value);
    }
    // Appends `value`, which the model must not hold yet, with frequency 1;
    // false when the table is full.
    bool AddSymbol(int32_t value);
    // Bits the coder would spend on `value`, in whole doublings of its
    // frequency up to the total; kAbsentCost when the value is absent.
    uint32_t EstimateCodeLength(int32_t value) const;
    static constexpr uint32_t kAbsentCost = 0x10000;
    // Sum of the frequencies before entry `index`.
    uint32_t CumulativeFrequency(uint32_t index) const;
    // The entry whose cumulative range holds code * total / range (rounded
    // down), given `scaled` = code * total: the first entry whose cumulative
    // frequency up to and including it, times `range`, exceeds `scaled`. This
    // takes multiplications where the quotient would take a division. The
    // sum of the frequencies before it goes to `before`; count when the
    // quotient is at or beyond the sum of all frequencies.
    uint32_t FindScaled(uint64_t scaled, uint64_t range, uint32_t* before) const {
        // The first entry, the most frequent, is the most likely answer.
        if (count > 0 && entry[0].frequency * range > scaled) {
            *before = 0;
            return 0;
        }
        return SearchScaled(scaled, range, before);
    }

    // Doublings of `frequency` needed to reach at least `total`.
    static uint32_t Doublings(uint32_t frequency, uint32_t total);
    // Stops keeping indexOf, whose upkeep takes most of the time a fresh
    // model spends learning; until the model is set up again, FindSymbol and
    // EstimateCodeLength search the entries.
    void DropIndex() { indexed = 0; }
    // What InitializeModel gives, built entry by entry.
    void BuildFresh();

private:
    uint32_t MoveUp(uint32_t index);
    int32_t SearchSymbol(int32_t value) const;
    // FindScaled past the first entry.
    uint32_t SearchScaled(uint64_t scaled, uint64_t range, uint32_t* before) const;
    void NoteIndex(int32_t value, uint32_t index) {
        if (indexed && static_cast<uint32_t>(value + 1) < kMaxEntries) {
            indexOf[value + 1] = static_cast<uint16_t>(index);
        }
    }
    void SumBlocks();
};
