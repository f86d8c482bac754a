#include "media/coder/ProbabilityModel.h"

#include <cstddef>
#include <cstring>

#include "base/ZykLibrary.h"

namespace {

// The fresh model, built once and copied: a coder sets up hundreds of them.
struct FreshModel {
    ProbabilityModel model;
    FreshModel() { model.BuildFresh(); }
};

const ProbabilityModel& Fresh() {
    static const FreshModel fresh;
    return fresh.model;
}

}  // namespace

const uint16_t ProbabilityModel::kStep[kSteps] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                  1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

void ProbabilityModel::InitializeModel() {
    *this = Fresh();
}

void ProbabilityModel::InitializeUnindexed() {
    // The index is the last member: everything before it is copied.
    static_assert(offsetof(ProbabilityModel, indexOf) + sizeof indexOf + 4 > sizeof(ProbabilityModel));
    memcpy(static_cast<void*>(this), &Fresh(), offsetof(ProbabilityModel, indexOf));
    indexed = 0;
}

void ProbabilityModel::BuildFresh() {
    total = kMaxEntries;
    count = kMaxEntries;
    indexed = 1;
    for (uint32_t i = 0; i < 256; i++) entry[i] = {1, static_cast<int16_t>(i)};
    entry[256] = {1, static_cast<int16_t>(kEscape)};
    for (Child& c : child) c = {0, -1};
    for (uint32_t i = 0; i < 256; i++) indexOf[i + 1] = static_cast<uint16_t>(i);
    indexOf[0] = 256;
    BuildSums();
}

void ProbabilityModel::InitializeFrom(const ProbabilityModel& source) {
    indexed = 1;
    for (uint16_t& i : indexOf) i = kNoEntry;
    uint32_t k = 0;
    uint32_t sum = 0;
    for (uint32_t i = 0; i < source.count; i++) {
        const uint16_t f = source.entry[i].frequency >> 4;
        // The entries are in order of frequency: once one drops to zero, so
        // do all after it.
        if (f == 0) break;
        if (source.entry[i].value == kEscape) continue;
        entry[k] = {f, source.entry[i].value};
        NoteIndex(entry[k].value, k);
        k++;
        sum += f;
    }
    entry[k] = {1, static_cast<int16_t>(kEscape)};
    NoteIndex(kEscape, k);
    count = k + 1;
    total = sum + 1;
    // Copied from the fresh model in whole vectors: the compiler stored the
    // two halves of each child one by one.
    memcpy(child, Fresh().child, sizeof child);
    BuildSums();
}

void ProbabilityModel::BuildSums() {
    // Only the blocks that hold entries are written: a search never enters
    // the others, whose starts all hold the total, and AddSymbol clears the
    // sums of a block it starts. A model set up from a learnt one, with a
    // few entries, is then quick to write.
    const uint32_t used = (count + kBlockSize - 1) / kBlockSize;
    uint32_t sum = 0;
    for (uint32_t b = 0; b < used; b++) {
        blockStart[b] = static_cast<uint16_t>(sum);
        uint32_t run = 0;
        for (uint32_t j = 0; j < kBlockSize; j++) {
            const uint32_t i = b * kBlockSize + j;
            if (i < count) run += entry[i].frequency;
            runningSum[i] = static_cast<uint16_t>(run);
        }
        sum += run;
    }
    for (uint32_t b = used; b < kStartLanes; b++) blockStart[b] = static_cast<uint16_t>(sum);
}

namespace {

// probability_detail::MoreFrequent with SSE2 where the processor-type word
// has it.
inline uint32_t MoreFrequent(const ProbabilityModel::Entry* e, uint32_t lanes, uint32_t f) {
    if (g_zykProcessorType & kZykProcessorSSE2) {
        return probability_detail::MoreFrequent<true>(e, lanes, f);
    }
    return probability_detail::MoreFrequent<false>(e, lanes, f);
}

}  // namespace

uint32_t ProbabilityModel::MoveUp(uint32_t index) {
    // The entry moves down past every entry now less frequent than it. The
    // order makes those the run of entries just before it that share its old
    // frequency f: it lands after the entries more frequent than f, which
    // lead the kBlockSize entries before it (all there are, near the start)
    // unless the run fills them, whatever blocks they lie in. Most runs are
    // short, and many of them begin in the block before the entry's own.
    const uint32_t f = entry[index].frequency;
    const uint32_t lanes = index < kBlockSize ? index : kBlockSize;
    const uint32_t ahead = MoreFrequent(&entry[index - lanes], lanes, f);
    const uint32_t to = index - lanes + ahead;
    // Moved up by one. A short run in a model without its index goes as one
    // load and store of eight entries, the eight after it put back, in a
    // function that calls nothing on its way: it then keeps its values in
    // the registers that need no saving.
    static_assert(kShortMove < kBlockSize);
    if (index - to > kShortMove || index + 1 + kShortMove > kMaxEntries || indexed) {
        // A run that fills the entries looked at goes on before them: from
        // the start of the entry's block, whose entries are all in it, back
        // through the earlier blocks.
        const bool longer = ahead == 0 && lanes == kBlockSize;
        return MoveFar(index, longer ? PlaceBeforeBlock(index - index % kBlockSize, f) : to);
    }
    const Entry moved = {static_cast<uint16_t>(f + 1), entry[index].value};
    // Held as vectors of four entries, not arrays, which the compiler also
    // wrote out to the stack.
    typedef uint8_t Four __attribute__((vector_size(4 * sizeof(Entry))));
    static_assert(kShortMove == 8);
    Four run[2], after[2];
    for (uint32_t k = 0; k < 2; k++) {
        memcpy(&run[k], &entry[to + 4 * k], sizeof run[k]);
        memcpy(&after[k], &entry[index + 1 + 4 * k], sizeof after[k]);
    }
    for (uint32_t k = 0; k < 2; k++) memcpy(&entry[to + 1 + 4 * k], &run[k], sizeof run[k]);
    for (uint32_t k = 0; k < 2; k++) memcpy(&entry[index + 1 + 4 * k], &after[k], sizeof after[k]);
    entry[to] = moved;
    // Entries `to` to `index` all had frequency f; now the first has f + 1
    // and the rest keep f, so of the sums only those from `to` on grow.
    CountInSums(to);
    total++;
    if (total >= kHalveTotal) HalfOccuredCount();
    return to;
}

uint32_t ProbabilityModel::MoveLong(uint32_t index, uint32_t to, bool longer) {
    return MoveFar(index, longer ? PlaceBeforeBlock(index - index % kBlockSize,
                                                    entry[index].frequency)
                                 : to);
}

uint32_t ProbabilityModel::PlaceBeforeBlock(uint32_t to, uint32_t f) const {
    // Whole blocks of the run are recognised by their sum.
    while (to > 0 && BlockTotal(to / kBlockSize - 1) == kBlockSize * f) to -= kBlockSize;
    if (to > 0) to = to - kBlockSize + MoreFrequent(&entry[to - kBlockSize], kBlockSize, f);
    return to;
}

uint32_t ProbabilityModel::MoveFar(uint32_t index, uint32_t to) {
    const Entry moved = {static_cast<uint16_t>(entry[index].frequency + 1), entry[index].value};
    memmove(&entry[to + 1], &entry[to], (index - to) * sizeof(Entry));
    if (indexed)
        for (uint32_t k = to + 1; k <= index; k++) NoteIndex(entry[k].value, k);
    entry[to] = moved;
    NoteIndex(moved.value, to);
    CountInSums(to);
    total++;
    if (total >= kHalveTotal) HalfOccuredCount();
    return to;
}

void ProbabilityModel::HalfOccuredCount() {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < count; i++) {
        entry[i].frequency = static_cast<uint16_t>((entry[i].frequency + 1) / 2);
        sum += entry[i].frequency;
    }
    total = sum;
    for (Child& c : child) c.counter >>= 1;
    BuildSums();
}

int32_t ProbabilityModel::SearchSymbol(int32_t value) const {
    for (uint32_t i = 0; i < count; i++) {
        if (entry[i].value == value) return static_cast<int32_t>(i);
    }
    return -1;
}

bool ProbabilityModel::AddSymbol(int32_t value) {
    if (count >= kMaxEntries) return false;
    entry[count] = {1, static_cast<int16_t>(value)};
    NoteIndex(value, count);
    if (count % kBlockSize == 0) {
        for (uint32_t j = 0; j < kBlockSize; j++) runningSum[count + j] = 0;
    }
    count++;
    CountInSums(count - 1);
    total++;
    return true;
}

uint32_t ProbabilityModel::Doublings(uint32_t f, uint32_t total) {
    if (f >= total) return 0;
    if (f == 0) return kAbsentCost;
    // f << bits has the top bit of total; one more doubling when still short.
    uint32_t bits = static_cast<uint32_t>(__builtin_clz(f) - __builtin_clz(total));
    if ((uint64_t(f) << bits) < total) bits++;
    return bits;
}

uint32_t ProbabilityModel::EstimateCodeLength(int32_t value) const {
    const int32_t i = FindSymbol(value);
    if (i < 0) return kAbsentCost;
    return Doublings(entry[i].frequency, total);
}

uint32_t ProbabilityModel::SearchScaled(uint64_t scaled, uint64_t range, uint32_t* before) const {
    const uint32_t blocks = (count + kBlockSize - 1) / kBlockSize;
    // The start of block b, the total past the last.
    auto start = [this](uint32_t b) -> uint32_t { return b < kStartLanes ? blockStart[b] : total; };
    uint32_t b = 0;
    while (b < blocks && start(b + 1) * range <= scaled) b++;
    uint32_t s = start(b);
    *before = s;
    if (b == blocks) return count;
    // The block's entries in use reach beyond the target, so this ends
    // inside the block.
    uint32_t i = b * kBlockSize;
    while ((s + entry[i].frequency) * range <= scaled) {
        s += entry[i].frequency;
        i++;
    }
    *before = s;
    return i;
}
