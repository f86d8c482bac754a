#include "script/runtime/ZvmInteger.h"

#include <gtest/gtest.h>

namespace {

TEST(ZvmInteger, StoreRuleCutsToTheMask) {
    struct Case {
        uint64_t mask;
        int64_t stored;
        int64_t kept;
    };
    const Case cases[] = {
        {kZvmMaskInt8, 200, 72},   {kZvmMaskInt8, 128, 0},
        {kZvmMaskInt8, -129, -1},  {kZvmMaskUint8, -1, 255},
        {kZvmMaskInt32, (1LL << 31) + 5, 5}, {kZvmMaskInt32, -5, -5},
        {kZvmMaskAll, INT64_MIN, INT64_MIN},
    };
    for (const Case& c : cases) {
        ZvmInteger i(0, c.mask);
        i.Store(c.stored);
        EXPECT_EQ(i.GetValue(), c.kept) << (&c - cases);
    }
}

}  // namespace
