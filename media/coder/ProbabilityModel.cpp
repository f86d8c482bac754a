#include "media/coder/ProbabilityModel.h"

void ProbabilityModel::InitializeModel() {
    total = kMaxEntries;
    count = kMaxEntries;
    for (uint32_t i = 0; i < 256; i++) entry[i] = {1, static_cast<int16_t>(i)};
    entry[256] = {1, static_cast<int16_t>(kEscape)};
    for (Child& c : child) c = {0, -1};
}

uint32_t ProbabilityModel::IncreaseSymbol(uint32_t index) {
    const Entry moved = {static_cast<uint16_t>(entry[index].frequency + 1), entry[index].value};
    uint32_t i = index;
    while (i > 0 && entry[i - 1].frequency < moved.frequency) {
        entry[i] = entry[i - 1];
        i--;
    }
    entry[i] = moved;
    total++;
    if (total >= kHalveTotal) HalfOccuredCount();
    return i;
}

void ProbabilityModel::HalfOccuredCount() {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < count; i++) {
        entry[i].frequency = static_cast<uint16_t>((entry[i].frequency + 1) / 2);
        sum += entry[i].frequency;
    }
    total = sum;
    for (Child& c : child) c.counter >>= 1;
}

int32_t ProbabilityModel::FindSymbol(int32_t value) const {
    for (uint32_t i = 0; i < count; i++) {
        if (entry[i].value == value) return static_cast<int32_t>(i);
    }
    return -1;
}

bool ProbabilityModel::AddSymbol(int32_t value) {
    if (count >= kMaxEntries) return false;
    entry[count++] = {1, static_cast<int16_t>(value)};
    total++;
    return true;
}

uint32_t ProbabilityModel::EstimateCodeLength(int32_t value) const {
    const int32_t i = FindSymbol(value);
    if (i < 0) return kAbsentCost;
    uint32_t f = entry[i].frequency;
    uint32_t bits = 0;
    while (f < total) {
        f <<= 1;
        bits++;
    }
    return bits;
}

uint32_t ProbabilityModel::CumulativeFrequency(uint32_t index) const {
    uint32_t s = 0;
    for (uint32_t i = 0; i < index; i++) s += entry[i].frequency;
    return s;
}
