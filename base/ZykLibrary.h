// Library start-up and close, tasks, and the processor-type word.
//
// The library is started and closed by reference-counted calls. Every engine
// thread is a task: a per-thread record that counts the thread's task
// start-ups and holds its render context. The processor-type word tells every
// processor-dependent kernel which vector extensions it may use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__x86_64__)
#include <emmintrin.h>
#define PEL_KERNEL_INLINE_SSE 1
#endif

#include "base/AxoHeap.h"

// Bits of the processor-type word.
enum : uint32_t {
    kZykProcessorMMX = 2,
    kZykProcessorSSE = 8,
    kZykProcessorSSE2 = 16,
    kZykProcessorSSE3 = 32,
};

constexpr uint32_t kZykLibraryVersion = 199072;

extern "C" {

// Exported by name from the executable.
uint32_t zykGetLibraryVersion(void);
void zykInitializeLibrary(void);
void zykCloseLibrary(void);
// Runs `done` when the library's last user closes it, before its heaps are
// checked for blocks still held and destroyed: for memory kept aside for
// reuse, which is no leak. Run at every last close, in the reverse order
// of registration.
void zykAtCloseLibrary(void (*done)(void));
void zykInitializeTask(void);
void zykCloseTask(void);
AxoHeapHandle zykGetImageGlobalHeap(void);
void zykEnableProcessorType(uint32_t mask);
void zykDisableProcessorType(uint32_t mask);
uint32_t zykGetEnabledProcessorType(void);

// The memory kernels' forms for what the inline paths below do not take:
// the portable form without the SSE bit, the non-temporal one for blocks far
// larger than the caches.
void axoFillMemorySelected(void* destination, uint32_t value, size_t count);
void axoMoveMemorySelected(void* destination, const void* source, size_t count);

}  // extern "C"

// The processor-type word itself, read by the kernels' inline paths at each
// call; it changes only through the calls above.
extern uint32_t g_zykProcessorType;

// With the SSE bit, blocks below this size never stream: every form gives
// the same bytes, and the C library's memset and memmove give them fastest,
// so the call goes there straight.
constexpr size_t kAxoKernelCachedLimit = size_t{4} << 20;

#ifdef PEL_KERNEL_INLINE_SSE
// With the SSE bit, blocks of 16 to 64 bytes are filled and moved right at
// the call with 16-byte unaligned stores that may overlap one another: the
// same bytes as every other form. A move loads everything before its first
// store, so overlapping ranges copy as through a buffer. The stores go in
// ascending order: out of order, an unaligned block's stores take about
// twice as long on some processors.
inline void axoFillShortSse(void* destination, uint32_t value, size_t count) {
    const __m128i v = _mm_set1_epi32(static_cast<int>((value & 0xFF) * 0x01010101u));
    auto* d = static_cast<__m128i*>(destination);
    auto* e = reinterpret_cast<__m128i*>(static_cast<char*>(destination) + count);
    _mm_storeu_si128(d, v);
    if (count > 32) {
        _mm_storeu_si128(d + 1, v);
        _mm_storeu_si128(e - 2, v);
    }
    _mm_storeu_si128(e - 1, v);
}

inline void axoMoveShortSse(void* destination, const void* source, size_t count) {
    const auto* s = static_cast<const __m128i*>(source);
    const auto* t = reinterpret_cast<const __m128i*>(static_cast<const char*>(source) + count);
    auto* d = static_cast<__m128i*>(destination);
    auto* e = reinterpret_cast<__m128i*>(static_cast<char*>(destination) + count);
    const __m128i a = _mm_loadu_si128(s);
    const __m128i z = _mm_loadu_si128(t - 1);
    if (count > 32) {
        const __m128i b = _mm_loadu_si128(s + 1);
        const __m128i y = _mm_loadu_si128(t - 2);
        _mm_storeu_si128(d, a);
        _mm_storeu_si128(d + 1, b);
        _mm_storeu_si128(e - 2, y);
    } else {
        _mm_storeu_si128(d, a);
    }
    _mm_storeu_si128(e - 1, z);
}
#endif

extern "C" {

// Memory kernels chosen by the processor-type word: count bytes set to the
// low byte of value; count bytes copied, the ranges may overlap.
inline void axoFillMemory(void* destination, uint32_t value, size_t count) {
#ifdef PEL_KERNEL_INLINE_SSE
    if (count - 16 <= 48 && (g_zykProcessorType & kZykProcessorSSE)) {
        axoFillShortSse(destination, value, count);
        return;
    }
#endif
    if ((g_zykProcessorType & kZykProcessorSSE) && count < kAxoKernelCachedLimit) {
        memset(destination, static_cast<int>(value & 0xFF), count);
        return;
    }
    axoFillMemorySelected(destination, value, count);
}

inline void axoMoveMemory(void* destination, const void* source, size_t count) {
#ifdef PEL_KERNEL_INLINE_SSE
    if (count - 16 <= 48 && (g_zykProcessorType & kZykProcessorSSE)) {
        axoMoveShortSse(destination, source, count);
        return;
    }
#endif
    if ((g_zykProcessorType & kZykProcessorSSE) && count < kAxoKernelCachedLimit) {
        memmove(destination, source, count);
        return;
    }
    axoMoveMemorySelected(destination, source, count);
}

}  // extern "C"

// A thread's render context as the task record sees it: its first field is
// the operation that releases it.
struct ZykTaskContext {
    intptr_t (*release)(ZykTaskContext* context);
};

ZykTaskContext* zykGetTaskObject();
void zykInitializeProcessor();
void zykSetProcessorType(uint32_t mask);
void zykClearProcessorType(uint32_t mask);
void zykInitializeFPU();

// Round to nearest, ties to even, clamped to the target range (NaN gives the
// lowest value, as the processor's conversion does).
int32_t RoundFloatToInt32(float value);
int64_t RoundDoubleToInt64(double value);

// The services of higher subsystems that the start-up calls. Each is a hook
// that its subsystem installs; without one the call does nothing (or gives
// no render context).
struct ZykStartupHooks {
    void (*selectVectorFunctions)();           // after every change of the word
    ZykTaskContext* (*createRenderContext)();  // a thread's render context
    void (*buildCosineTables)();               // once, at processor start-up
    void (*installExceptionFilter)();          // at each thread's first task start-up
};
ZykStartupHooks* zykStartupHooks();

void zykSelectVectorFunctions();
ZykTaskContext* e3dCreateRenderContext();
void zykBuildCosineTables();
