// Division by the small totals of the arithmetic code as a multiplication.
//
// The decoder divides by a frequency total for every symbol, and the
// division sits on the path from one symbol to the next. For each divisor d
// below kLimit a multiplier m = ceil(2^k / d), k = 31 + ceil(log2 d), gives
// floor(x / d) = (x * m) >> k exactly for every x below 2^31: x * m / 2^k
// exceeds x / d by less than x / (d * 2^(k - 31)) <= 1 / d, which never
// reaches the next multiple of 1 / d above a quotient's fraction.
#pragma once

#include <cstdint>

namespace reciprocal_detail {

// The shift sits above the multiplier, which takes at most 33 bits.
constexpr uint32_t kShiftAt = 58;
constexpr uint64_t kMultiplierMask = (uint64_t{1} << kShiftAt) - 1;
constexpr uint32_t kLimit = 0x4000;

struct Table {
    uint64_t entry[kLimit];
    constexpr Table() : entry() {
        for (uint32_t d = 1; d < kLimit; d++) {
            uint32_t l = 0;
            while ((uint32_t{1} << l) < d) l++;
            const uint32_t k = 31 + l;
            const uint64_t m = ((uint64_t{1} << k) + d - 1) / d;
            entry[d] = uint64_t{k} << kShiftAt | m;
        }
    }
};
inline constexpr Table kTable{};

}  // namespace reciprocal_detail

class Reciprocal {
public:
    static constexpr uint32_t kLimit = reciprocal_detail::kLimit;
    static constexpr uint32_t kMaxDividend = 0x7FFFFFFF;

    // floor(x / d) for x <= kMaxDividend and 1 <= d < kLimit.
    static uint32_t Divide(uint32_t x, uint32_t d) {
        using namespace reciprocal_detail;
        const uint64_t t = kTable.entry[d];
        return static_cast<uint32_t>((x * (t & kMultiplierMask)) >> (t >> kShiftAt));
    }
};
