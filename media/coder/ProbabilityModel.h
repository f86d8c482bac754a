// One adaptive frequency table of the arithmetic code.
//
// Entries are kept in order of non-increasing frequency; frequencies are
// halved before the total reaches 0x2000, which keeps every product of the
// coder within 32 bits. The child pairs link the context models of the
// sliding-window code.
//
// The coder spends most of its time finding an entry by value (encoding) or
// by cumulative frequency (decoding), so indexes are kept beside the entries
// and updated by every operation here: the entry of each value, the sum of
// the frequencies before each run of kBlockSize entries, and the running sum
// within each run. They are derived state only: the entries alone decide
// what is coded. Change a model through these operations, never by writing
// its entries.
#pragma once

#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    // Sum of the frequencies of the entries in use before entry kBlockSize *
    // b. Next to the total, which a search reads first. Lane 0 is always 0:
    // a count adds to lanes 1 to 16 only, two vectors of eight lanes.
    static constexpr uint32_t kStartLanes = kBlockCount;
    uint16_t blockStart[kStartLanes];
    // For entry i, the sum of the frequencies of the entries in use from the
    // first of its block up to and including i: a block's sums rise with its
    // entries and stay level past the last entry in use. Kept for the blocks
    // that hold entries only.
    uint16_t runningSum[kBlockCount * kBlockSize];
    Entry entry[kMaxEntries];
    Child child[kChildCount];
    // Entry index of each value from -1 (the escape) to 255, at value + 1;
    // kNoEntry when absent. Other values are found by a search.
    uint16_t indexOf[kMaxEntries];

    // Every byte value and the escape, each with frequency 1; no children.
    void InitializeModel();
    // InitializeModel followed by DropIndex, without writing the index.
    void InitializeUnindexed();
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
        CountInSums(index);
        total++;
        if (total >= kHalveTotal) HalfOccuredCount();
        return index;
    }
    // IncreaseSymbol(0): the first entry stays in place, and every sum
    // grows by 1, which takes one vector of ones rather than the steps a
    // place given at run time reads.
    void IncreaseFirst() {
        entry[0].frequency++;
        AddToLanes<kBlockSize>(runningSum, 1);
        AddToLanes<kBlockSize>(blockStart + 1, 1);
        total++;
        if (total >= kHalveTotal) HalfOccuredCount();
    }
    // IncreaseSymbol for an entry that stays in place with no halving after
    // it; false, with the model unchanged, for any other entry.
    bool IncreaseInPlace(uint32_t index) {
        if ((index > 0 && entry[index - 1].frequency == entry[index].frequency) ||
            total + 1 >= kHalveTotal) {
            return false;
        }
        entry[index].frequency++;
        CountInSumsByEights(index);
        total++;
        return true;
    }
    // IncreaseSymbol for a model without its index (DropIndex), with the
    // short moves made in line, where the caller's form of the processor
    // moves their entries: the decoder's models of the copies move an entry
    // for most symbols. kVector: the entries passed are compared by SSE2, as
    // MoveUp does where the processor-type word has it; else lane by lane.
    // kMostlyMoves: every symbol takes the move, with no branch on whether
    // its entry moves at all; one that stays finds its place where it is,
    // after all the entries before it, and the move then writes back the
    // entries it read. For a model whose entries move for most symbols, the
    // branch would be missed for the rest. The same entries and sums as
    // IncreaseSymbol.
    template <bool kVector, bool kMostlyMoves = false>
    __attribute__((always_inline)) uint32_t IncreaseUnindexed(uint32_t index) {
        if (kMostlyMoves || (index > 0 && entry[index - 1].frequency == entry[index].frequency)) {
            return MoveUpUnindexed<kVector>(index);
        }
        entry[index].frequency++;
        CountInSums(index);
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
    uint32_t CumulativeFrequency(uint32_t index) const {
        if (index > count) index = count;
        const uint32_t within = index % kBlockSize;
        return blockStart[index / kBlockSize] + (within ? runningSum[index - 1] : 0u);
    }
    // Sum of the frequencies of entries kBlockSize * b to kBlockSize * b +
    // kBlockSize - 1 that are in use.
    uint32_t BlockTotal(uint32_t b) const {
        return static_cast<uint32_t>(blockStart[b + 1] - blockStart[b]);
    }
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
    // FindScaled through the running sums, for scaled = code * total with
    // code below range and range below 0x10000: every product then fits 31
    // bits. The entry's block and its place there are each found by
    // comparing sixteen sums at once, with vector compares where the
    // processor has SSE2 (kVector false compares them lane by lane, with the
    // same answers); only whether the entry lies in the first block, the
    // usual case, is a branch on the data. kBelow: the caller knows that
    // scaled lies below total * range, where some entry always holds it, and
    // the test for an answer beyond every entry is left out.
    template <bool kVector, bool kBelow = false>
    uint32_t FindScaledInSums(uint32_t scaled, uint32_t range, uint32_t* before) const;
    // Whether FindScaledInSums would answer the first entry, with nothing
    // before it: one product and a branch in place of the forty-odd
    // instructions of the search. A decoder that knows this needs neither
    // the entry's frequency (its running sum) nor the count, which every
    // model's escape keeps above 0, nor to take anything from the code.
    bool FirstHolds(uint32_t scaled, uint32_t range) const {
        return runningSum[0] * range > scaled;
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
    // MoveUp for IncreaseUnindexed.
    template <bool kVector>
    __attribute__((always_inline)) uint32_t MoveUpUnindexed(uint32_t index);
    // A run moved up by one that short goes as one load and store of
    // kShortMove entries, the kShortMove after it put back.
    static constexpr uint32_t kShortMove = 8;
    // The same for MoveUpUnindexed, for the moves that end among the
    // kBlockSize entries looked at: all but those whose run fills them.
    static constexpr uint32_t kShortMoveInline = kBlockSize;
    // MoveUp for the moves that are not short, given the place found among
    // the kBlockSize entries before `index` (or as many as there are) and
    // whether those entries all belong to the run.
    __attribute__((noinline)) uint32_t MoveLong(uint32_t index, uint32_t to, bool longer);
    // MoveUp where the entry goes before its block, given the block's
    // start: the place there.
    uint32_t PlaceBeforeBlock(uint32_t to, uint32_t f) const;
    // MoveUp to `to` for the moves that take a call.
    __attribute__((noinline)) uint32_t MoveFar(uint32_t index, uint32_t to);
    int32_t SearchSymbol(int32_t value) const;
    // FindScaled past the first entry.
    uint32_t SearchScaled(uint64_t scaled, uint64_t range, uint32_t* before) const;
    void NoteIndex(int32_t value, uint32_t index) {
        if (indexed && static_cast<uint32_t>(value + 1) < kMaxEntries) {
            indexOf[value + 1] = static_cast<uint16_t>(index);
        }
    }
    // The sums after the frequency of entry `index` grew by 1: kStep read
    // from lane kSteps / 2 - k on gives 1 from the k-th lane on, which the
    // sums from the entry on and the starts of the blocks after it take.
    static constexpr uint32_t kSteps = 2 * kBlockSize;
    static const uint16_t kStep[kSteps];
    static_assert(kSteps == 32, "kStep spells out its lanes");
    void CountInSums(uint32_t index) {
        uint16_t* row = runningSum + index / kBlockSize * kBlockSize;
        AddLanes<kBlockSize>(row, kStep + kSteps / 2 - index % kBlockSize);
        // Lanes 1 to 16, from that of the next block on.
        AddLanes<kBlockSize>(blockStart + 1, kStep + kSteps / 2 - index / kBlockSize);
    }
    // CountInSums with the entry's block of running sums added to as two
    // vectors of eight lanes, the halves that the search loads: a decoder
    // whose next symbol takes the same model (about one in ten bytes of a
    // picture) then reads each half as it was stored, and the store hands
    // it over, where a load from the upper half of one store of sixteen
    // lanes would wait for it to reach the cache. The loop is written out:
    // as a width of AddLanes it changed how the compiler allocated the byte
    // loop's registers, and that loop ran slower.
    void CountInSumsByEights(uint32_t index) {
        typedef uint16_t Eight __attribute__((vector_size(16)));
        uint16_t* row = runningSum + index / kBlockSize * kBlockSize;
        const uint16_t* add = kStep + kSteps / 2 - index % kBlockSize;
#pragma GCC unroll 2
        for (uint32_t j = 0; j < kBlockSize; j += 8) {
            Eight a, b;
            memcpy(&a, row + j, sizeof a);
            memcpy(&b, add + j, sizeof b);
            a += b;
            memcpy(row + j, &a, sizeof a);
        }
        AddLanes<kBlockSize>(blockStart + 1, kStep + kSteps / 2 - index / kBlockSize);
    }
    // to[j] += add[j] for kLanes lanes, sixteen at a time and unrolled:
    // every symbol either coder counts passes here, and the loop's own
    // counting took nearly as many instructions as the adds. Code built for
    // AVX2 adds sixteen lanes at once, other code eight twice.
    template <uint32_t kLanes>
    static void AddLanes(uint16_t* to, const uint16_t* add) {
        typedef uint16_t Sixteen __attribute__((vector_size(32)));
        static_assert(kLanes % 16 == 0);
#pragma GCC unroll 4
        for (uint32_t j = 0; j < kLanes; j += 16) {
            Sixteen a, b;
            memcpy(&a, to + j, sizeof a);
            memcpy(&b, add + j, sizeof b);
            a += b;
            memcpy(to + j, &a, sizeof a);
        }
    }
    // to[j] += d for kLanes lanes, as AddLanes.
    template <uint32_t kLanes>
    static void AddToLanes(uint16_t* to, uint16_t d) {
        typedef uint16_t Sixteen __attribute__((vector_size(32)));
        static_assert(kLanes % 16 == 0);
#pragma GCC unroll 4
        for (uint32_t j = 0; j < kLanes; j += 16) {
            Sixteen a;
            memcpy(&a, to + j, sizeof a);
            a += d;
            memcpy(to + j, &a, sizeof a);
        }
    }
    // Both sums worked out afresh from the entries.
    void BuildSums();
};

// Every frequency sum fits the 16-bit lanes of the sums (the total stays
// below kHalveTotal, up to the entries AddSymbol adds before the next
// halving), and the lanes after the first are the sixteen that a count adds to.
static_assert(ProbabilityModel::kHalveTotal + ProbabilityModel::kMaxEntries < 0x8000);
static_assert(ProbabilityModel::kStartLanes == ProbabilityModel::kBlockSize + 1);

namespace probability_detail {

// Bit j set for each of the 16 `sums` whose product with `range` exceeds
// `scaled`. Each product must fit 31 bits.
template <bool kVector>
inline __attribute__((always_inline)) uint32_t LanesAbove(const uint16_t* sums, uint32_t scaled,
                                                         uint32_t range) {
    uint32_t above = 0;
#if defined(__SSE2__)
    if constexpr (kVector) {
        // The 16-bit halves of the products, interleaved into 32-bit lanes.
        const __m128i r = _mm_set1_epi16(static_cast<int16_t>(range));
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + 8));
        const __m128i aLow = _mm_mullo_epi16(a, r), aHigh = _mm_mulhi_epu16(a, r);
        const __m128i bLow = _mm_mullo_epi16(b, r), bHigh = _mm_mulhi_epu16(b, r);
        const __m128i s = _mm_set1_epi32(static_cast<int32_t>(scaled));
        const __m128i m0 = _mm_cmpgt_epi32(_mm_unpacklo_epi16(aLow, aHigh), s);
        const __m128i m1 = _mm_cmpgt_epi32(_mm_unpackhi_epi16(aLow, aHigh), s);
        const __m128i m2 = _mm_cmpgt_epi32(_mm_unpacklo_epi16(bLow, bHigh), s);
        const __m128i m3 = _mm_cmpgt_epi32(_mm_unpackhi_epi16(bLow, bHigh), s);
        const __m128i m = _mm_packs_epi16(_mm_packs_epi32(m0, m1), _mm_packs_epi32(m2, m3));
        above = static_cast<uint32_t>(_mm_movemask_epi8(m));
    } else
#endif
    {
        for (uint32_t j = 0; j < 16; j++) above |= uint32_t{sums[j] * range > scaled} << j;
    }
    return above;
}

// The first of the 16 `sums` whose product with `range` exceeds `scaled`;
// 16 when none does. Each product must fit 31 bits.
template <bool kVector>
inline uint32_t FirstAbove(const uint16_t* sums, uint32_t scaled, uint32_t range) {
    return static_cast<uint32_t>(__builtin_ctz(LanesAbove<kVector>(sums, scaled, range) | 0x10000u));
}

// How many of the `lanes` entries from `e` on (up to 16, all in use) are
// more frequent than f, which the order puts first: all 16 at once with
// SSE2 (kVector), else lane by lane.
template <bool kVector>
inline __attribute__((always_inline)) uint32_t MoreFrequent(const ProbabilityModel::Entry* e,
                                                            uint32_t lanes, uint32_t f) {
#if defined(__SSE2__)
    if constexpr (kVector) {
        // Each entry is a 32-bit lane with the frequency in its low half.
        const __m128i low = _mm_set1_epi32(0xFFFF);
        const __m128i fv = _mm_set1_epi32(static_cast<int32_t>(f));
        __m128i m[4];
#pragma GCC unroll 4
        for (uint32_t k = 0; k < 4; k++) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e + 4 * k));
            m[k] = _mm_cmpgt_epi32(_mm_and_si128(v, low), fv);
        }
        const __m128i bytes =
            _mm_packs_epi16(_mm_packs_epi32(m[0], m[1]), _mm_packs_epi32(m[2], m[3]));
        const uint32_t above = static_cast<uint32_t>(_mm_movemask_epi8(bytes));
        // The entries past `lanes` are not counted.
        return static_cast<uint32_t>(__builtin_ctz(~above | (1u << lanes)));
    }
#endif
    uint32_t n = 0;
    for (uint32_t j = 0; j < lanes; j++) n += e[j].frequency > f;
    return n;
}

}  // namespace probability_detail

template <bool kVector>
inline uint32_t ProbabilityModel::MoveUpUnindexed(uint32_t index) {
    // As MoveUp: the entry lands after the entries more frequent than its
    // frequency f among the kBlockSize before it.
    const uint32_t f = entry[index].frequency;
    const uint32_t lanes = index < kBlockSize ? index : kBlockSize;
    const uint32_t ahead = probability_detail::MoreFrequent<kVector>(&entry[index - lanes], lanes, f);
    const uint32_t to = index - lanes + ahead;
    static_assert(kShortMoveInline == 16 && sizeof(Entry) == 4);
    // A move of kBlockSize places is one whose run fills the entries looked
    // at, and may go on before them.
    if (__builtin_expect(index - to >= kShortMoveInline ||
                             index + 1 + kShortMoveInline > kMaxEntries || indexed,
                         0)) {
        return MoveLong(index, to, ahead == 0 && lanes == kBlockSize);
    }
    const Entry moved = {static_cast<uint16_t>(f + 1), entry[index].value};
    // The run and the entries after it each as two vectors of eight
    // entries, named one by one (as an array, or as one vector of sixteen,
    // the compiler wrote them out to the stack): two loads and stores each
    // where the processor has 32-byte vectors. The copy models' long tails
    // of entries that share a frequency move 9 to 15 places often, and a
    // call would take those.
    typedef uint8_t Eight __attribute__((vector_size(8 * sizeof(Entry))));
    Eight run0, run1, after0, after1;
    memcpy(&run0, &entry[to], sizeof run0);
    memcpy(&run1, &entry[to + 8], sizeof run1);
    memcpy(&after0, &entry[index + 1], sizeof after0);
    memcpy(&after1, &entry[index + 9], sizeof after1);
    memcpy(&entry[to + 1], &run0, sizeof run0);
    memcpy(&entry[to + 9], &run1, sizeof run1);
    memcpy(&entry[index + 1], &after0, sizeof after0);
    memcpy(&entry[index + 9], &after1, sizeof after1);
    entry[to] = moved;
    // Entries `to` to `index` all had frequency f; now the first has f + 1
    // and the rest keep f, so of the sums only those from `to` on grow.
    CountInSums(to);
    total++;
    if (total >= kHalveTotal) HalfOccuredCount();
    return to;
}

template <bool kVector, bool kBelow>
inline uint32_t ProbabilityModel::FindScaledInSums(uint32_t scaled, uint32_t range,
                                                   uint32_t* before) const {
    static_assert(kBlockSize == 16 && kBlockCount == 17);
    uint32_t block = 0;
    uint32_t start = 0;
    uint32_t rest = scaled;
    if (blockStart[1] * range <= scaled) {
        // Blocks that end at or below the code are passed; past the 16 that
        // blockStart[1] to [16] end, only block 16 is left.
        block = probability_detail::FirstAbove<kVector>(blockStart + 1, scaled, range);
        start = blockStart[block];
        rest = scaled - start * range;
    }
    const uint16_t* row = runningSum + block * kBlockSize;
    const uint32_t j = probability_detail::FirstAbove<kVector>(row, rest, range);
    // Told to the compiler, which then takes the entry's block and place
    // from the search to the count that follows.
    if (kBelow && j >= kBlockSize) __builtin_unreachable();
    const uint32_t i = block * kBlockSize + j;
    if (!kBelow && (j == kBlockSize || i >= count)) {
        // Beyond every entry.
        *before = total;
        return count;
    }
    *before = start + row[j] - entry[i].frequency;
    return i;
}
