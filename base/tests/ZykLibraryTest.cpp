/*
 * Checks the counted start-up and close of the library and of per-thread tasks, the processor
 * feature word, the memory kernels and the rounding helpers. The fixture replaces the start-up
 * hooks with ones that count in globals, so a test can see when a render context is released or
 * the vector table is selected again. The library's state is shared by the whole process, so every
 * start-up in a test is paired with a close, and tests that change the feature word put the
 * detected one back.
 */
#include "base/ZykLibrary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/Cpu.h"

namespace {

// A render context stand-in that counts its releases.
int g_released = 0;
int g_vectorSelections = 0;

// Called through the pointer stored in the context, which it also frees, so the context must not
// be used afterwards.
intptr_t ReleaseContext(ZykTaskContext* context) {
    g_released++;
    delete context;
    return 0;
}

ZykTaskContext* CreateContext() { return new ZykTaskContext{&ReleaseContext}; }

class ZykLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        hooks_ = *zykStartupHooks();
        // The hooks have to be in place before a test starts the library, because start-up already
        // runs selectVectorFunctions.
        zykStartupHooks()->createRenderContext = &CreateContext;
        zykStartupHooks()->selectVectorFunctions = [] { g_vectorSelections++; };
        g_released = 0;
        g_vectorSelections = 0;
    }
    void TearDown() override { *zykStartupHooks() = hooks_; }
    ZykStartupHooks hooks_;
};

// A level counts only if every SSE level below it is present: a processor reporting sse and sse3
// but not sse2 gets the SSE bit alone of the three.
uint32_t ExpectedDetection() {
    plat::CpuFeatures f = plat::DetectCpuFeatures();
    uint32_t w = 0;
    if (f.mmx) w |= kZykProcessorMMX;
    if (f.sse) w |= kZykProcessorSSE;
    if (f.sse && f.sse2) w |= kZykProcessorSSE2;
    if (f.sse && f.sse2 && f.sse3) w |= kZykProcessorSSE3;
    return w;
}

TEST_F(ZykLibraryTest, VersionAndReferenceCountedStartUp) {
    EXPECT_EQ(zykGetLibraryVersion(), 199072u);
    zykInitializeLibrary();
    EXPECT_EQ(zykGetEnabledProcessorType(), ExpectedDetection());
    EXPECT_EQ(g_vectorSelections, 1);
    AxoHeapHandle image = zykGetImageGlobalHeap();
    ASSERT_NE(image, nullptr);
    zykInitializeLibrary();  // a second start-up does nothing but count
    EXPECT_EQ(zykGetImageGlobalHeap(), image);
    // This thread never calls zykInitializeTask, yet it has a context, which the last
    // zykCloseLibrary releases.
    ASSERT_NE(zykGetTaskObject(), nullptr);
    zykCloseLibrary();
    EXPECT_EQ(g_released, 0) << "the library is still running";
    EXPECT_EQ(zykGetImageGlobalHeap(), image);
    zykCloseLibrary();
    EXPECT_EQ(g_released, 1) << "the last close ends the starting thread's task";
}

std::string g_closeOrder;

TEST_F(ZykLibraryTest, TheLastCloseRunsWhatWasRegisteredLastFirstBeforeTheHeapsGo) {
    g_closeOrder.clear();
    zykInitializeLibrary();
    zykInitializeLibrary();
    // Registrations outlast the close that runs them, so the string these callbacks write to must
    // outlive the test.
    zykAtCloseLibrary([] { g_closeOrder += "a"; });
    zykAtCloseLibrary([] {
        // The heaps are still there.
        void* p = axoHeapAllocate(zykGetImageGlobalHeap(), 16, 0);
        // If the heap could no longer allocate, the order would read "-a" instead of "ba".
        g_closeOrder += p ? "b" : "-";
        axoHeapFree(zykGetImageGlobalHeap(), p, 0);
    });
    zykCloseLibrary();
    EXPECT_EQ(g_closeOrder, "");
    zykCloseLibrary();
    EXPECT_EQ(g_closeOrder, "ba");
    // A library started again runs them again at its next last close.
    zykInitializeLibrary();
    zykCloseLibrary();
    EXPECT_EQ(g_closeOrder, "baba");
}

TEST_F(ZykLibraryTest, TaskNeedsAsManyClosesAsStartUps) {
    zykInitializeLibrary();
    // The task count belongs to the thread: two start-ups make it 2, the first close leaves 1 and
    // keeps the context, and the second reaches 0 and releases it. The counter is read on the
    // thread that releases, so it needs no lock.
    std::thread worker([] {
        zykInitializeTask();
        zykInitializeTask();
        ZykTaskContext* ctx = zykGetTaskObject();
        // A failing ASSERT leaves only the lambda, so the join below is still reached.
        ASSERT_NE(ctx, nullptr);
        EXPECT_EQ(zykGetTaskObject(), ctx) << "one render context per thread";
        zykCloseTask();
        EXPECT_EQ(g_released, 0);
        zykCloseTask();
        EXPECT_EQ(g_released, 1);
    });
    // The worker must be finished before the library it uses is closed.
    worker.join();
    zykCloseLibrary();
}

TEST_F(ZykLibraryTest, RenderContextOfAThreadThatIsNoTaskSurvivesItsClose) {
    zykInitializeLibrary();
    std::thread worker([] {
        ASSERT_NE(zykGetTaskObject(), nullptr);
        zykCloseTask();  // count 0: nothing to release
        EXPECT_EQ(g_released, 0);
        // Becoming a task afterwards adopts the record; its close releases.
        zykInitializeTask();
        zykCloseTask();
        EXPECT_EQ(g_released, 1);
    });
    worker.join();
    zykCloseLibrary();
}

TEST_F(ZykLibraryTest, ProcessorTypeEnableDisableRestore) {
    zykInitializeLibrary();
    uint32_t detected = zykGetEnabledProcessorType();
    int before = g_vectorSelections;
    zykEnableProcessorType(kZykProcessorSSE);
    EXPECT_EQ(zykGetEnabledProcessorType(), uint32_t(kZykProcessorSSE)) << "replaced, not ORed";
    zykEnableProcessorType(0xC0);
    EXPECT_EQ(zykGetEnabledProcessorType(), 0xC0u) << "any mask may be stored";
    // Zero does not mean "no features" but brings back the detected word.
    zykEnableProcessorType(0);
    EXPECT_EQ(zykGetEnabledProcessorType(), detected);
    // Disabling clears bits in the current word, so the detected word had to be restored first for
    // the comparison below to hold.
    zykDisableProcessorType(kZykProcessorSSE);
    EXPECT_EQ(zykGetEnabledProcessorType(), detected & ~uint32_t(kZykProcessorSSE));
    EXPECT_EQ(g_vectorSelections, before + 4) << "every change reselects the vector table";
    zykEnableProcessorType(0);
    zykCloseLibrary();
}

// The scalar and the SSE paths of the memory kernels against plain
// reference copies, for sizes around the thresholds, every alignment of
// interest and both overlap directions.
TEST_F(ZykLibraryTest, FillAndMoveMatchAReferenceForEveryVariant) {
    zykInitializeLibrary();
    uint32_t detected = zykGetEnabledProcessorType();
    std::mt19937 rng(42);
    const size_t sizes[] = {0, 1, 3, 7, 8, 15, 31, 127, 128, 129, 511, 512, 513, 1000, 4099};
    const size_t offsets[] = {0, 1, 2, 3, 4, 15, 16};
    const long shifts[] = {-33, -16, -5, -1, 1, 4, 16, 17, 600};
    for (uint32_t variant : {0u, uint32_t(kZykProcessorSSE), detected}) {
        // Passing 0 would select the detected features, so the scalar run has to store a nonzero
        // word.
        zykEnableProcessorType(variant ? variant : 1u);  // 1: no vector bit
        SCOPED_TRACE(variant);
        for (size_t n : sizes) {
            for (size_t off : offsets) {
                // The block starts at 640 + off and moves by -33 to 600, so it stays between 607
                // and n + 1256, inside the n + 1300 bytes.
                std::vector<unsigned char> buf(n + 1300), ref;
                for (auto& b : buf) b = static_cast<unsigned char>(rng());
                ref = buf;
                // Only the low byte of the pattern is used: 0x1A5 fills with 0xA5.
                axoFillMemory(buf.data() + 640 + off, 0x1A5, n);
                memset(ref.data() + 640 + off, 0xA5, n);
                // Comparing whole buffers also catches a write outside the n bytes.
                ASSERT_EQ(buf, ref) << "fill n=" << n << " off=" << off;

                for (long shift : shifts) {
                    for (auto& b : buf) b = static_cast<unsigned char>(rng());
                    ref = buf;
                    unsigned char* src = buf.data() + 640 + off;
                    unsigned char* dst = src + shift;
                    // The source is copied before the move, since an overlapping move overwrites
                    // part of it.
                    std::vector<unsigned char> tmp(src, src + n);
                    axoMoveMemory(dst, src, n);
                    std::copy(tmp.begin(), tmp.end(), ref.begin() + (dst - buf.data()));
                    ASSERT_EQ(buf, ref) << "move n=" << n << " off=" << off << " shift=" << shift;
                }
            }
        }
    }
    std::vector<unsigned char> same(300, 9);
    axoMoveMemory(same.data(), same.data(), same.size());
    EXPECT_EQ(same, std::vector<unsigned char>(300, 9));
    zykEnableProcessorType(0);
    zykCloseLibrary();
}

// Ties go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. Values beyond the range take the
// nearer limit, and NaN takes the minimum.
TEST(RoundingTest, NearestTiesToEvenClamped) {
    struct Case {
        double in;
        int64_t i32;
        int64_t i64;
    } cases[] = {
        {2.5, 2, 2},
        {3.5, 4, 4},
        {-2.5, -2, -2},
        {-3.5, -4, -4},
        {0.49999997, 0, 0},
        {1.5, 2, 2},
        {-0.5, 0, 0},
        {1e10, std::numeric_limits<int32_t>::max(), 10000000000LL},
        {-1e10, std::numeric_limits<int32_t>::min(), -10000000000LL},
        {2147483648.0, std::numeric_limits<int32_t>::max(), 2147483648LL},
        {1e30, std::numeric_limits<int32_t>::max(), std::numeric_limits<int64_t>::max()},
        {-1e30, std::numeric_limits<int32_t>::min(), std::numeric_limits<int64_t>::min()},
        {INFINITY, std::numeric_limits<int32_t>::max(), std::numeric_limits<int64_t>::max()},
        {NAN, std::numeric_limits<int32_t>::min(), std::numeric_limits<int64_t>::min()},
    };
    for (const Case& c : cases) {
        // In float, 0.49999997 + 0.5 rounds up to 1, so an implementation that adds a half and
        // truncates would fail that case.
        EXPECT_EQ(RoundFloatToInt32(static_cast<float>(c.in)), c.i32) << c.in;
        EXPECT_EQ(RoundDoubleToInt64(c.in), c.i64) << c.in;
    }
}

}  // namespace
