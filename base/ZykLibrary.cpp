/*
 * Counts the library's users for the process and the task start-ups for each thread. The first
 * user sets the processor word, creates the image heap and starts a task on its own thread; the
 * last one runs the registered close functions, then takes down its task, the thread-local slot
 * and the heaps. Task records are found through that slot, so starting or closing a task does
 * nothing without it. Higher subsystems take part through hooks.
 */
#include "base/ZykLibrary.h"

#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <vector>
#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

#include "base/AxoExceptionLog.h"
#include "platform/CodePage.h"
#include "platform/Cpu.h"
#include "platform/Debug.h"
#include "platform/Session.h"
#include "platform/Time.h"
#include "platform/Tls.h"

uint32_t g_zykProcessorType = 0;

namespace {

struct TaskRecord {
    int32_t count;  // changed with atomic operations
    ZykTaskContext* renderContext;
};

int32_t g_libraryCount = 0;
uint32_t g_taskSlot = plat::kTlsNoSlot;
AxoHeapHandle g_imageHeap = nullptr;
// The exception-log dialog lives in this library too, so it is there from
// the start; the other services belong to higher subsystems.
ZykStartupHooks g_hooks{nullptr, nullptr, nullptr, &axoInstallExceptionFilter};

// SSE2 counts only with SSE, and SSE3 only with SSE2. MMX, SSE and SSE2 together give 2 + 8 + 16 =
// 26.
uint32_t DetectProcessorType() {
    plat::CpuFeatures f = plat::DetectCpuFeatures();
    uint32_t word = 0;
    if (f.mmx) word |= kZykProcessorMMX;
    if (f.sse) {
        word |= kZykProcessorSSE;
        if (f.sse2) {
            word |= kZykProcessorSSE2;
            if (f.sse3) word |= kZykProcessorSSE3;
        }
    }
    return word;
}

TaskRecord* CurrentTask() { return static_cast<TaskRecord*>(plat::TlsGetSlot(g_taskSlot)); }

TaskRecord* CreateTask() {
    // Zero filling supplies the starting state the callers rely on: count 0 and no render context.
    auto* task = static_cast<TaskRecord*>(axoHeapAllocate(0, sizeof(TaskRecord), kAxoHeapZeroFill));
    if (task) plat::TlsSetSlot(g_taskSlot, task);
    return task;
}

}  // namespace

ZykStartupHooks* zykStartupHooks() { return &g_hooks; }

void zykSelectVectorFunctions() {
    if (g_hooks.selectVectorFunctions) g_hooks.selectVectorFunctions();
}

ZykTaskContext* e3dCreateRenderContext() {
    return g_hooks.createRenderContext ? g_hooks.createRenderContext() : nullptr;
}

void zykBuildCosineTables() {
    if (g_hooks.buildCosineTables) g_hooks.buildCosineTables();
}

namespace {
std::mutex g_atCloseLock;
std::vector<void (*)(void)>& AtClose() {
    static std::vector<void (*)(void)>* done = new std::vector<void (*)(void)>;
    return *done;
}
}  // namespace

extern "C" {

uint32_t zykGetLibraryVersion(void) { return kZykLibraryVersion; }

void zykInitializeLibrary(void) {
    // Needed before zykInitializeTask below, which returns without effect when there is no slot.
    if (g_taskSlot == plat::kTlsNoSlot) g_taskSlot = plat::TlsAllocSlot();
    if (__atomic_add_fetch(&g_libraryCount, 1, __ATOMIC_SEQ_CST) != 1) return;
    zykInitializeProcessor();
    zykSelectVectorFunctions();
    axoGetGlobalHeap();
    g_imageHeap = axoHeapCreate(0, 0, kAxoHeapZeroFill, nullptr);
    zykInitializeTask();
    plat::TimeBeginPeriod(1);
    // Files an uninstaller could not remove while they were in use.
    plat::RunPendingDeletions();
}

void zykAtCloseLibrary(void (*done)(void)) {
    std::lock_guard<std::mutex> guard(g_atCloseLock);
    AtClose().push_back(done);
}

void zykCloseLibrary(void) {
    if (__atomic_sub_fetch(&g_libraryCount, 1, __ATOMIC_SEQ_CST) != 0) return;
    std::vector<void (*)(void)> done;
    {
        std::lock_guard<std::mutex> guard(g_atCloseLock);
        // Copied so that the functions run without the lock: one that registers another would
        // otherwise deadlock. The list itself stays for the next last close.
        done = AtClose();
    }
    for (auto it = done.rbegin(); it != done.rend(); ++it) (*it)();
    // The record is reached through the slot, so the task must close before the slot is freed.
    zykCloseTask();
    if (g_taskSlot != plat::kTlsNoSlot) {
        plat::TlsFreeSlot(g_taskSlot);
        g_taskSlot = plat::kTlsNoSlot;
    }
    try {
        axoFreeGlobalHeap();
        axoHeapDump(g_imageHeap, 100);
        axoHeapDestroy(g_imageHeap);
    } catch (...) {
        plat::OutputDebugText(PLAT_SJIS(u8"zykCloseLibrary 内で例外エラーが発生しました。\n"));
    }
    g_imageHeap = nullptr;
}

void zykInitializeTask(void) {
    if (g_taskSlot == plat::kTlsNoSlot) return;
    TaskRecord* task = CurrentTask();
    if (!task && !(task = CreateTask())) return;
    // Floating-point control state belongs to the thread, so each thread sets it at its first
    // start-up; nested ones only count.
    if (__atomic_add_fetch(&task->count, 1, __ATOMIC_SEQ_CST) == 1) {
        zykInitializeFPU();
        if (g_hooks.installExceptionFilter) g_hooks.installExceptionFilter();
    }
}

void zykCloseTask(void) {
    if (g_taskSlot == plat::kTlsNoSlot) return;
    TaskRecord* task = CurrentTask();
    // A record made only for a render context (count 0) is not a task start-up
    // to undo; the count never goes below 0.
    if (!task || task->count <= 0) return;
    if (__atomic_sub_fetch(&task->count, 1, __ATOMIC_SEQ_CST) != 0) return;
    if (task->renderContext) task->renderContext->release(task->renderContext);
    axoHeapFree(0, task, 0);
    // With the slot empty, a later start-up on this thread makes a new record instead of using the
    // freed one.
    plat::TlsSetSlot(g_taskSlot, nullptr);
}

AxoHeapHandle zykGetImageGlobalHeap(void) {
    if (!g_imageHeap) g_imageHeap = axoHeapCreate(0, 0, kAxoHeapZeroFill, nullptr);
    return g_imageHeap;
}

// The mask replaces the word instead of adding to it: 26 with mask 8 becomes 8. A mask of 0
// detects the processor again.
void zykEnableProcessorType(uint32_t mask) {
    zykSetProcessorType(mask);
    zykSelectVectorFunctions();
}

void zykDisableProcessorType(uint32_t mask) {
    zykClearProcessorType(mask);
    zykSelectVectorFunctions();
}

uint32_t zykGetEnabledProcessorType(void) { return g_zykProcessorType; }

}  // extern "C"

// Can serve a thread that never started a task: the record it makes has count 0. Without a slot it
// first starts the library, which adds a user. A context that could not be created is tried again
// at the next call.
ZykTaskContext* zykGetTaskObject() {
    if (g_taskSlot == plat::kTlsNoSlot) zykInitializeLibrary();
    TaskRecord* task = CurrentTask();
    if (!task && !(task = CreateTask())) return nullptr;
    if (!task->renderContext) task->renderContext = e3dCreateRenderContext();
    return task->renderContext;
}

void zykInitializeProcessor() {
    // Comes first because zykInitializeFPU tests the SSE bit of the word.
    zykSetProcessorType(0);
    zykInitializeFPU();
    zykBuildCosineTables();
}

void zykSetProcessorType(uint32_t mask) { g_zykProcessorType = mask ? mask : DetectProcessorType(); }

void zykClearProcessorType(uint32_t mask) { g_zykProcessorType &= ~mask; }

void zykInitializeFPU() {
#if defined(__x86_64__) || defined(__i386__)
    // x87 default state: all exceptions masked, 64-bit precision, nearest.
    __asm__ volatile("fninit");
    if (g_zykProcessorType & kZykProcessorSSE) {
        // Round to nearest in the SSE unit too; other control bits stay.
        _mm_setcsr(_mm_getcsr() & ~0x6000u);
    }
#endif
}

namespace {
template <class Int, class Float>
Int RoundClamped(Float value) {
    // NaN fails both range tests below and would reach the cast, which is undefined for it.
    if (std::isnan(value)) return std::numeric_limits<Int>::min();
    // Both limits are powers of two, exact in Float.
    const Float top = -static_cast<Float>(std::numeric_limits<Int>::min());
    // Follows the current rounding mode; under round-to-nearest 2.5 gives 2 and 3.5 gives 4.
    Float r = std::nearbyint(value);
    // The largest integer has no exact floating-point form here, so the test uses the power of two
    // just above it: 2147483648.0f gives 2147483647.
    if (r >= top) return std::numeric_limits<Int>::max();
    if (r < -top) return std::numeric_limits<Int>::min();
    return static_cast<Int>(r);
}
}  // namespace

int32_t RoundFloatToInt32(float value) { return RoundClamped<int32_t>(value); }

int64_t RoundDoubleToInt64(double value) { return RoundClamped<int64_t>(value); }
