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

// The multiplier, which takes at most 33 bits, sits above the shift in
// the low six bits: a 64-bit shift by the whole entry then takes the shift
// alone, as the processor counts only those bits.
constexpr uint32_t kMultiplierAt = 6;
constexpr uint64_t kShiftMask = (uint64_t{1} << kMultiplierAt) - 1;
constexpr uint32_t kLimit = 0x4000;

struct Table {
    uint64_t entry[kLimit];
    constexpr Table() : entry() {
        for (uint32_t d = 1; d < kLimit; d++) {
            uint32_t l = 0;
            while ((uint32_t{1} << l) < d) l++;
            const uint32_t k = 31 + l;
            const uint64_t m = ((uint64_t{1} << k) + d - 1) / d;
            entry[d] = m << kMultiplierAt | k;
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
        return static_cast<uint32_t>((x * (t >> kMultiplierAt)) >> (t & kShiftMask));
    }

    // Quotients floor((a * y + c) / d) for one y, c and d and several a, as
    // Divide gives them: (a * y + c) * m = a * (y * m) + c * m, and the two
    // products of m are taken once, before a is known. A decoder knows its
    // range (y) and total (d) before the symbol's frequencies (a), so each
    // quotient then waits for one multiplication, not two.
    struct Scaled {
        uint64_t factor;  // y * m
        uint64_t offset;  // c * m
        uint32_t shift;   // in its low six bits
    };
    // For 1 <= d < kLimit; every a * y + c used must stay within kMaxDividend.
    static Scaled Scale(uint32_t y, uint32_t c, uint32_t d) {
        using namespace reciprocal_detail;
        const uint64_t t = kTable.entry[d];
        const uint64_t m = t >> kMultiplierAt;
        return {y * m, c * m, static_cast<uint32_t>(t)};
    }
    // floor((a * y + c) / d).
    static uint32_t Divide(const Scaled& s, uint32_t a) {
        return static_cast<uint32_t>((a * s.factor + s.offset) >> (s.shift & reciprocal_detail::kShiftMask));
    }
    // floor(a * y / d).
    static uint32_t DivideNoOffset(const Scaled& s, uint32_t a) {
        return static_cast<uint32_t>((a * s.factor) >> (s.shift & reciprocal_detail::kShiftMask));
    }
};
