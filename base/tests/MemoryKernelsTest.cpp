// Every form of the fill and move kernels, called directly, against a copy
// through a temporary buffer: unaligned starts, overlap in both directions
// and sizes around each form's thresholds.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "base/ZykLibrary.h"
#include "base/kernels/MemoryKernels.h"

namespace {

using FillFn = void (*)(void*, uint32_t, size_t);
using MoveFn = void (*)(void*, const void*, size_t);

struct Form {
    const char* name;
    FillFn fill;
    MoveFn move;
};

const Form kForms[] = {
    {"portable", axo_kernels::FillPortable, axo_kernels::MovePortable},
    {"streaming", axo_kernels::FillStreaming, axo_kernels::MoveStreaming},
    {"selected", axoFillMemory, axoMoveMemory},
};

// Fills and moves n bytes at `base` + off of a buffer of random bytes with
// `form`, moving to each shift, and holds each result to memset or a copy
// through a temporary buffer.
template <size_t kShifts>
void CheckForm(const Form& form, std::mt19937& rng, size_t bufferSize, size_t base, size_t n,
               size_t off, const long (&shifts)[kShifts], uint32_t pattern) {
    std::vector<unsigned char> buf(bufferSize), ref;
    for (auto& b : buf) b = static_cast<unsigned char>(rng());
    ref = buf;
    form.fill(buf.data() + base + off, pattern, n);
    std::memset(ref.data() + base + off, static_cast<unsigned char>(pattern), n);
    ASSERT_EQ(buf, ref) << "fill n=" << n << " off=" << off;
    for (long shift : shifts) {
        for (auto& b : buf) b = static_cast<unsigned char>(rng());
        ref = buf;
        unsigned char* src = buf.data() + base + off;
        unsigned char* dst = src + shift;
        std::vector<unsigned char> tmp(src, src + n);
        form.move(dst, src, n);
        std::copy(tmp.begin(), tmp.end(), ref.begin() + (dst - buf.data()));
        ASSERT_EQ(buf, ref) << "move n=" << n << " off=" << off << " shift=" << shift;
    }
}

TEST(MemoryKernelsTest, EveryFormGivesTheBytesOfATemporaryCopy) {
    std::mt19937 rng(7);
    const size_t sizes[] = {0, 1, 2, 5, 8, 17, 64, 127, 128, 129, 200, 543, 4096, 70001};
    const size_t offsets[] = {0, 1, 3, 6, 9, 13};
    const long shifts[] = {-4097, -31, -8, -3, 2, 16, 21, 5000};
    for (const Form& form : kForms) {
        SCOPED_TRACE(form.name);
        for (size_t n : sizes) {
            for (size_t off : offsets) {
                CheckForm(form, rng, n + 10300, 5100, n, off, shifts, 0x3C7);
                if (testing::Test::HasFatalFailure()) return;
            }
        }
    }
}

#ifdef PEL_KERNEL_INLINE_SSE
// The short form that the inline path runs with the SSE bit for 16 to 64
// bytes, and the selected kernels with the word set either way, at every
// size of that range and its edges: each gives the bytes of a copy through a
// buffer, overlapping or not.
TEST(MemoryKernelsTest, ShortBlocksMatchACopyWithAndWithoutTheSseBit) {
    const uint32_t saved = zykGetEnabledProcessorType();
    std::mt19937 rng(13);
    const size_t offsets[] = {0, 1, 7, 15};
    const long shifts[] = {-65, -33, -16, -9, -1, 1, 5, 16, 31, 64};
    const Form forms[] = {
        {"short", axoFillShortSse, axoMoveShortSse},
        {"selected", axoFillMemory, axoMoveMemory},
    };
    for (uint32_t word : {uint32_t(kZykProcessorSSE), 1u}) {
        zykEnableProcessorType(word);
        for (const Form& form : forms) {
            SCOPED_TRACE(testing::Message() << form.name << " word " << word);
            const size_t low = form.fill == axoFillShortSse ? 16 : 0;
            const size_t high = form.fill == axoFillShortSse ? 64 : 70;
            for (size_t n = low; n <= high && !testing::Test::HasFatalFailure(); n++) {
                for (size_t off : offsets) {
                    CheckForm(form, rng, 400, 150, n, off, shifts, 0x15A);
                    if (testing::Test::HasFatalFailure()) break;
                }
            }
        }
    }
    if (saved) {
        zykEnableProcessorType(saved);
    } else {
        zykDisableProcessorType(~0u);
    }
}
#endif

// The inline path of the selected kernels hands blocks below the cached
// limit to the C library and the rest to the out-of-line forms: both sides
// of that limit, with the SSE bit and without it, give the bytes of a copy.
TEST(MemoryKernelsTest, SelectedKernelsAgreeOnBothSidesOfTheCachedLimit) {
    const uint32_t saved = zykGetEnabledProcessorType();
    std::mt19937 rng(11);
    const size_t sizes[] = {kAxoKernelCachedLimit - 1, kAxoKernelCachedLimit,
                            kAxoKernelCachedLimit + 9};
    const long shifts[] = {-4099, -1, 3, 40000};
    for (uint32_t word : {uint32_t(kZykProcessorSSE), 1u}) {
        zykEnableProcessorType(word);
        SCOPED_TRACE(word);
        for (size_t n : sizes) {
            std::vector<unsigned char> buf(n + 90000), ref;
            for (auto& b : buf) b = static_cast<unsigned char>(rng());
            ref = buf;
            axoFillMemory(buf.data() + 45001, 0x2E1, n);
            std::memset(ref.data() + 45001, 0xE1, n);
            ASSERT_TRUE(buf == ref) << "fill n=" << n;
            for (long shift : shifts) {
                for (size_t i = 0; i < buf.size(); i += 61) buf[i] = static_cast<unsigned char>(rng());
                ref = buf;
                unsigned char* src = buf.data() + 45001;
                unsigned char* dst = src + shift;
                std::vector<unsigned char> tmp(src, src + n);
                axoMoveMemory(dst, src, n);
                std::copy(tmp.begin(), tmp.end(), ref.begin() + (dst - buf.data()));
                ASSERT_TRUE(buf == ref) << "move n=" << n << " shift=" << shift;
            }
        }
    }
    if (saved) {
        zykEnableProcessorType(saved);
    } else {
        zykDisableProcessorType(~0u);
    }
}

}  // namespace
