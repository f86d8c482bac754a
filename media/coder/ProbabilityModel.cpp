#include "media/coder/ProbabilityModel.h"

#include <cstring>

namespace {

// The fresh model, built once and copied: a coder sets up hundreds of them.
struct FreshModel {
    ProbabilityModel model;
    FreshModel() { model.BuildFresh(); }
};

}  // namespace

void ProbabilityModel::InitializeModel() {
    static const FreshModel fresh;
    *this = fresh.model;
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
    SumBlocks();
}

void ProbabilityModel::InitializeFrom(const ProbabilityModel& source) {
    indexed = 1;
    for (uint16_t& i : indexOf) i = kNoEntry;
    uint32_t k = 0;
    uint32_t sum = 0;
    for (uint32_t i = 0; i < source.count; i++) {
        const uint16_t f = source.entry[i].frequency >> 4;
        if (f == 0 || source.entry[i].value == kEscape) continue;
        entry[k] = {f, source.entry[i].value};
        NoteIndex(entry[k].value, k);
        k++;
        sum += f;
    }
    entry[k] = {1, static_cast<int16_t>(kEscape)};
    NoteIndex(kEscape, k);
    count = k + 1;
    total = sum + 1;
    for (Child& ch : child) ch = {0, -1};
    SumBlocks();
}

void ProbabilityModel::SumBlocks() {
    for (uint32_t& b : blockTotal) b = 0;
    for (uint32_t i = 0; i < count; i++) blockTotal[i / kBlockSize] += entry[i].frequency;
}

uint32_t ProbabilityModel::MoveUp(uint32_t index) {
    const Entry moved = {static_cast<uint16_t>(entry[index].frequency + 1), entry[index].value};
    // The entry moves down past every entry now less frequent than it. The
    // order makes those the run of entries just before it that share its old
    // frequency f; whole blocks of them are recognised by their sum.
    const uint32_t f = entry[index].frequency;
    uint32_t to = index;
    while (to % kBlockSize != 0 && entry[to - 1].frequency == f) to--;
    if (to % kBlockSize == 0) {
        while (to > 0 && blockTotal[to / kBlockSize - 1] == kBlockSize * f) to -= kBlockSize;
        while (to > 0 && entry[to - 1].frequency == f) to--;
    }
    memmove(&entry[to + 1], &entry[to], (index - to) * sizeof(Entry));
    if (indexed)
        for (uint32_t k = to + 1; k <= index; k++) NoteIndex(entry[k].value, k);
    // The entry now first in a block came from the end of the block before.
    for (uint32_t b = to / kBlockSize + 1; b <= index / kBlockSize; b++) {
        const uint32_t g = entry[b * kBlockSize].frequency;
        blockTotal[b - 1] -= g;
        blockTotal[b] += g;
    }
    entry[to] = moved;
    NoteIndex(moved.value, to);
    blockTotal[index / kBlockSize] -= f;
    blockTotal[to / kBlockSize] += moved.frequency;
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
    SumBlocks();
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
    blockTotal[count / kBlockSize] += 1;
    count++;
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

uint32_t ProbabilityModel::CumulativeFrequency(uint32_t index) const {
    if (index > count) index = count;
    uint32_t s = 0;
    const uint32_t first = index / kBlockSize * kBlockSize;
    for (uint32_t b = 0; b < index / kBlockSize; b++) s += blockTotal[b];
    for (uint32_t i = first; i < index; i++) s += entry[i].frequency;
    return s;
}

uint32_t ProbabilityModel::SearchScaled(uint64_t scaled, uint64_t range, uint32_t* before) const {
    const uint32_t blocks = (count + kBlockSize - 1) / kBlockSize;
    uint32_t s = 0;
    uint32_t b = 0;
    while (b < blocks && (s + blockTotal[b]) * range <= scaled) {
        s += blockTotal[b];
        b++;
    }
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
