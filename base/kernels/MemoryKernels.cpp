// Memory fill and move.
//
// Three forms give the same bytes. The portable form (bytes to a 4-byte
// boundary, 8 bytes a step, then the remaining bytes) runs when the
// processor-type word has no SSE bit. With SSE, blocks far larger than the
// last-level cache use 16-byte non-temporal stores, so that they do not
// evict everything else from the cache; every other size goes to the C
// library's memset and memmove, which pick the widest vectors the processor
// has and are the fastest at small and cache-sized blocks.
#include "base/kernels/MemoryKernels.h"

#include <string.h>
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#define PEL_HAVE_SSE 1
#endif

#include "base/ZykLibrary.h"

namespace {

using u8 = unsigned char;

inline void Store32(u8* p, uint32_t v) { memcpy(p, &v, 4); }
inline void Store64(u8* p, uint64_t v) { memcpy(p, &v, 8); }
inline uint64_t Load64(const u8* p) {
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}

void ScalarFill(u8* d, uint32_t pattern, size_t n) {
    while (n && (reinterpret_cast<uintptr_t>(d) & 3)) {
        *d++ = static_cast<u8>(pattern);
        n--;
    }
    uint64_t wide = (static_cast<uint64_t>(pattern) << 32) | pattern;
    for (; n >= 8; n -= 8, d += 8) Store64(d, wide);
    while (n--) *d++ = static_cast<u8>(pattern);
}

void ScalarForward(u8* d, const u8* s, size_t n) {
    while (n && (reinterpret_cast<uintptr_t>(d) & 3)) {
        *d++ = *s++;
        n--;
    }
    for (; n >= 8; n -= 8, d += 8, s += 8) Store64(d, Load64(s));
    while (n--) *d++ = *s++;
}

// Copies from the ends down; d and s point one past the last byte.
void ScalarBackward(u8* d, const u8* s, size_t n) {
    while (n && (reinterpret_cast<uintptr_t>(d) & 3)) {
        *--d = *--s;
        n--;
    }
    for (; n >= 8; n -= 8) {
        d -= 8;
        s -= 8;
        Store64(d, Load64(s));
    }
    while (n--) *--d = *--s;
}

#ifdef PEL_HAVE_SSE
void SseFill(u8* d, uint32_t pattern, size_t n) {
    if (reinterpret_cast<uintptr_t>(d) & 1) {
        *d++ = static_cast<u8>(pattern);
        n--;
    }
    if (reinterpret_cast<uintptr_t>(d) & 2) {
        uint16_t v = static_cast<uint16_t>(pattern);
        memcpy(d, &v, 2);
        d += 2;
        n -= 2;
    }
    while (reinterpret_cast<uintptr_t>(d) & 15) {
        Store32(d, pattern);
        d += 4;
        n -= 4;
    }
    const uint32_t lanes[4] = {pattern, pattern, pattern, pattern};
    __m128 v = _mm_loadu_ps(reinterpret_cast<const float*>(lanes));
    for (; n >= 16; n -= 16, d += 16) _mm_stream_ps(reinterpret_cast<float*>(d), v);
    _mm_sfence();
    ScalarFill(d, pattern, n);
}

void SseForward(u8* d, const u8* s, size_t n) {
    if (reinterpret_cast<uintptr_t>(d) & 1) {
        *d++ = *s++;
        n--;
    }
    if (reinterpret_cast<uintptr_t>(d) & 2) {
        memmove(d, s, 2);
        d += 2;
        s += 2;
        n -= 2;
    }
    while (reinterpret_cast<uintptr_t>(d) & 15) {
        memmove(d, s, 4);
        d += 4;
        s += 4;
        n -= 4;
    }
    if ((reinterpret_cast<uintptr_t>(s) & 15) == 0) {
        for (; n >= 32; n -= 32, d += 32, s += 32) {
            if (n >= 512) _mm_prefetch(reinterpret_cast<const char*>(s + 512), _MM_HINT_NTA);
            __m128 a = _mm_load_ps(reinterpret_cast<const float*>(s));
            __m128 b = _mm_load_ps(reinterpret_cast<const float*>(s + 16));
            _mm_stream_ps(reinterpret_cast<float*>(d), a);
            _mm_stream_ps(reinterpret_cast<float*>(d + 16), b);
        }
    } else {
        for (; n >= 16; n -= 16, d += 16, s += 16) {
            _mm_stream_ps(reinterpret_cast<float*>(d),
                          _mm_loadu_ps(reinterpret_cast<const float*>(s)));
        }
    }
    _mm_sfence();
    ScalarForward(d, s, n);
}

// The mirror of SseForward; d and s point one past the last byte. Each store
// lies above every byte still to be read, so overlap is safe.
void SseBackward(u8* d, const u8* s, size_t n) {
    if (reinterpret_cast<uintptr_t>(d) & 1) {
        *--d = *--s;
        n--;
    }
    if (reinterpret_cast<uintptr_t>(d) & 2) {
        d -= 2;
        s -= 2;
        memmove(d, s, 2);
        n -= 2;
    }
    while (reinterpret_cast<uintptr_t>(d) & 15) {
        d -= 4;
        s -= 4;
        memmove(d, s, 4);
        n -= 4;
    }
    if ((reinterpret_cast<uintptr_t>(s) & 15) == 0) {
        for (; n >= 32; n -= 32) {
            d -= 32;
            s -= 32;
            if (n >= 512) _mm_prefetch(reinterpret_cast<const char*>(s - 512), _MM_HINT_NTA);
            __m128 a = _mm_load_ps(reinterpret_cast<const float*>(s));
            __m128 b = _mm_load_ps(reinterpret_cast<const float*>(s + 16));
            _mm_stream_ps(reinterpret_cast<float*>(d), a);
            _mm_stream_ps(reinterpret_cast<float*>(d + 16), b);
        }
    } else {
        for (; n >= 16; n -= 16) {
            d -= 16;
            s -= 16;
            _mm_stream_ps(reinterpret_cast<float*>(d),
                          _mm_loadu_ps(reinterpret_cast<const float*>(s)));
        }
    }
    _mm_sfence();
    ScalarBackward(d, s, n);
}
#endif

size_t DetectStreamingThreshold() {
    long llc = sysconf(_SC_LEVEL3_CACHE_SIZE);
    if (llc <= 0) llc = sysconf(_SC_LEVEL2_CACHE_SIZE);
    if (llc <= 0) llc = 8 << 20;
    // Four times the cache: a block that size cannot stay cached anyway.
    size_t threshold = static_cast<size_t>(llc) * 4;
    return threshold > kAxoKernelCachedLimit ? threshold : kAxoKernelCachedLimit;
}

}  // namespace

namespace axo_kernels {

size_t StreamingThreshold() {
    static const size_t threshold = DetectStreamingThreshold();
    return threshold;
}

void FillPortable(void* destination, uint32_t value, size_t count) {
    ScalarFill(static_cast<u8*>(destination), (value & 0xFF) * 0x01010101u, count);
}

void MovePortable(void* destination, const void* source, size_t count) {
    u8* d = static_cast<u8*>(destination);
    const u8* s = static_cast<const u8*>(source);
    if (d == s || count == 0) return;
    if (s > d) {
        ScalarForward(d, s, count);
    } else {
        ScalarBackward(d + count, s + count, count);
    }
}

bool HaveStreaming() {
#ifdef PEL_HAVE_SSE
    return true;
#else
    return false;
#endif
}

void FillStreaming(void* destination, uint32_t value, size_t count) {
#ifdef PEL_HAVE_SSE
    if (count >= 128) {
        SseFill(static_cast<u8*>(destination), (value & 0xFF) * 0x01010101u, count);
        return;
    }
#endif
    FillPortable(destination, value, count);
}

void MoveStreaming(void* destination, const void* source, size_t count) {
#ifdef PEL_HAVE_SSE
    u8* d = static_cast<u8*>(destination);
    const u8* s = static_cast<const u8*>(source);
    if (d == s || count == 0) return;
    if (count >= 128) {
        if (s > d) {
            SseForward(d, s, count);
        } else {
            SseBackward(d + count, s + count, count);
        }
        return;
    }
#endif
    MovePortable(destination, source, count);
}

}  // namespace axo_kernels

// What the inline paths in ZykLibrary.h leave to these: without the SSE bit
// the portable form; with it, blocks of the cached limit and more, which
// stream when they are far larger than the last-level cache.
extern "C" void axoFillMemorySelected(void* destination, uint32_t value, size_t count) {
    if (g_zykProcessorType & kZykProcessorSSE) {
        if (count >= kAxoKernelCachedLimit && count >= axo_kernels::StreamingThreshold() &&
            axo_kernels::HaveStreaming()) {
            axo_kernels::FillStreaming(destination, value, count);
        } else {
            memset(destination, static_cast<int>(value & 0xFF), count);
        }
        return;
    }
    axo_kernels::FillPortable(destination, value, count);
}

extern "C" void axoMoveMemorySelected(void* destination, const void* source, size_t count) {
    if (g_zykProcessorType & kZykProcessorSSE) {
        if (count >= kAxoKernelCachedLimit && count >= axo_kernels::StreamingThreshold() &&
            axo_kernels::HaveStreaming()) {
            axo_kernels::MoveStreaming(destination, source, count);
        } else if (destination != source) {
            memmove(destination, source, count);
        }
        return;
    }
    axo_kernels::MovePortable(destination, source, count);
}
