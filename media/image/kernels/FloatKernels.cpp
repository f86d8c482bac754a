// Float array kernels: eight elements a step on the vector path, the rest by
// the scalar path.
#include "media/image/FloatKernels.h"

#include <cstring>

#include "base/ZykLibrary.h"

#if defined(__SSE2__)
#include <emmintrin.h>
// Converts float arrays to and from 8-bit integers, narrows them to strided 16-bit ones, and
// scales or multiplies them in place. Apart from FloatToInt16, the public functions take blocks of
// eight while the build and the processor flag allow it, then pass the index reached to their
// scalar twin. With the vector path off that index is still 0, so the twin does the whole array.
// For n = 19 the vector loop handles 16 elements and the twin 3. Conversions to integers saturate
// on both paths.
#define PEL_FLOAT_SSE 1
#endif

namespace {

// The build decides first: without SSE2 the answer is false whatever the processor flag says.
bool Vector() {
#if defined(PEL_FLOAT_SSE)
    return (zykGetEnabledProcessorType() & kZykProcessorSSE) != 0;
#else
    return false;
#endif
}

inline int32_t Clamp(int32_t v, int32_t low, int32_t high) {
    return v < low ? low : v > high ? high : v;
}

#if defined(PEL_FLOAT_SSE)
// Eight floats rounded to 32-bit integers and saturated to 16 bits. The
// conversion gives the low bound for NaN and for values past 2^31; values
// above are first held to the largest float below 2^31 so that they keep
// their sign (the operand order of the minimum passes NaN through).
inline __m128i EightToInt16(const float* s) {
    const __m128 top = _mm_set1_ps(2147483520.0f);
    const __m128i a = _mm_cvtps_epi32(_mm_min_ps(top, _mm_loadu_ps(s)));
    const __m128i b = _mm_cvtps_epi32(_mm_min_ps(top, _mm_loadu_ps(s + 4)));
    return _mm_packs_epi32(a, b);
}

inline void StreamEight(void* d, __m128i bytes) {
#if defined(__x86_64__)
    // This store bypasses the cache and is weakly ordered, so a caller has to issue a fence after
    // its last block. The other branch is an ordinary store of the low eight bytes.
    _mm_stream_si64(static_cast<long long*>(d), _mm_cvtsi128_si64(bytes));
#else
    _mm_storel_epi64(static_cast<__m128i*>(d), bytes);
#endif
}
#endif

}  // namespace

namespace float_kernels {

void UnsignedBytesToFloatScalar(float* d, const uint8_t* s, size_t n) {
    for (size_t i = 0; i < n; i++) d[i] = s[i];
}
void SignedBytesToFloatScalar(float* d, const int8_t* s, size_t n) {
    for (size_t i = 0; i < n; i++) d[i] = s[i];
}
void FloatToUnsignedBytesScalar(uint8_t* d, const float* s, size_t n) {
    // The clamp works on 32-bit values before the narrowing cast; a bare cast would wrap 300 to 44
    // instead of holding it at 255.
    for (size_t i = 0; i < n; i++)
        d[i] = static_cast<uint8_t>(Clamp(RoundFloatToInt32(s[i]), 0, 255));
}
void FloatToSignedBytesScalar(int8_t* d, const float* s, size_t n) {
    for (size_t i = 0; i < n; i++)
        d[i] = static_cast<int8_t>(Clamp(RoundFloatToInt32(s[i]), -128, 127));
}
void ScaleFloatsScalar(float* v, float f, size_t n) {
    for (size_t i = 0; i < n; i++) v[i] *= f;
}
void MultiplyFloatsScalar(float* d, const float* s, size_t n) {
    for (size_t i = 0; i < n; i++) d[i] *= s[i];
}

}  // namespace float_kernels

using namespace float_kernels;

// The stride counts int16_t elements, not bytes, and applies to the destination only. With a
// stride of 8, consecutive inputs land in d[0], d[8] and d[16].
void FloatToInt16(int16_t* d, size_t stride, const float* s, size_t n) {
    for (size_t i = 0; i < n; i++)
        d[i * stride] = static_cast<int16_t>(Clamp(RoundFloatToInt32(s[i]), -32768, 32767));
}

void UnsignedBytesToFloat(float* d, const uint8_t* s, size_t n) {
    size_t i = 0;
#if defined(PEL_FLOAT_SSE)
    if (Vector()) {
        const __m128i zero = _mm_setzero_si128();
        for (; i + 8 <= n; i += 8) {
            const __m128i w =
                _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + i)), zero);
            // Interleaving with zero widens without a sign: byte 200 becomes word 200 and then
            // integer 200, where a signed widening would give -56.
            _mm_storeu_ps(d + i, _mm_cvtepi32_ps(_mm_unpacklo_epi16(w, zero)));
            _mm_storeu_ps(d + i + 4, _mm_cvtepi32_ps(_mm_unpackhi_epi16(w, zero)));
        }
    }
#endif
    UnsignedBytesToFloatScalar(d + i, s + i, n - i);
}

void SignedBytesToFloat(float* d, const int8_t* s, size_t n) {
    size_t i = 0;
#if defined(PEL_FLOAT_SSE)
    if (Vector()) {
        for (; i + 8 <= n; i += 8) {
            const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + i));
            // Each byte into the top of a word, then arithmetic shifts down.
            const __m128i w = _mm_srai_epi16(_mm_unpacklo_epi8(b, b), 8);
            // The same trick widens words to integers. For -2, byte FE becomes word FEFE and
            // shifts to FFFE, then FFFEFFFE shifts to FFFFFFFE.
            _mm_storeu_ps(d + i, _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(w, w), 16)));
            _mm_storeu_ps(d + i + 4, _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(w, w), 16)));
        }
    }
#endif
    SignedBytesToFloatScalar(d + i, s + i, n - i);
}

void FloatToUnsignedBytes(uint8_t* d, const float* s, size_t n) {
    size_t i = 0;
#if defined(PEL_FLOAT_SSE)
    if (Vector()) {
        for (; i + 8 <= n; i += 8) {
            // For 300.0 the word is 300 and packs to 255; for -5.0 it is -5 and packs to 0.
            // Packing w with itself only fills the upper half, which StreamEight does not store.
            const __m128i w = EightToInt16(s + i);
            StreamEight(d + i, _mm_packus_epi16(w, w));
        }
        // Orders the streamed bytes before any later store, such as a flag that tells another
        // thread the output is ready. One fence after the loop covers all the blocks.
        _mm_sfence();
    }
#endif
    FloatToUnsignedBytesScalar(d + i, s + i, n - i);
}

void FloatToSignedBytes(int8_t* d, const float* s, size_t n) {
    size_t i = 0;
#if defined(PEL_FLOAT_SSE)
    if (Vector()) {
        for (; i + 8 <= n; i += 8) {
            const __m128i w = EightToInt16(s + i);
            // Signed packing holds each word to -128..127, matching the scalar clamp: 200.0 ends
            // as 127.
            StreamEight(d + i, _mm_packs_epi16(w, w));
        }
        _mm_sfence();
    }
#endif
    FloatToSignedBytesScalar(d + i, s + i, n - i);
}

void ScaleFloats(float* v, float f, size_t n) {
    size_t i = 0;
#if defined(PEL_FLOAT_SSE)
    if (Vector()) {
        const __m128 k = _mm_set1_ps(f);
        for (; i + 8 <= n; i += 8) {
            _mm_storeu_ps(v + i, _mm_mul_ps(_mm_loadu_ps(v + i), k));
            _mm_storeu_ps(v + i + 4, _mm_mul_ps(_mm_loadu_ps(v + i + 4), k));
        }
    }
#endif
    ScaleFloatsScalar(v + i, f, n - i);
}

void MultiplyFloats(float* d, const float* s, size_t n) {
    size_t i = 0;
#if defined(PEL_FLOAT_SSE)
    if (Vector()) {
        // Only d has to be aligned for the faster loop; s is always loaded unaligned. A block is
        // 32 bytes, so d + i and d + i + 4 stay on 16-byte boundaries once d starts on one.
        if ((reinterpret_cast<uintptr_t>(d) & 15) == 0) {
            for (; i + 8 <= n; i += 8) {
                _mm_store_ps(d + i, _mm_mul_ps(_mm_load_ps(d + i), _mm_loadu_ps(s + i)));
                _mm_store_ps(d + i + 4,
                             _mm_mul_ps(_mm_load_ps(d + i + 4), _mm_loadu_ps(s + i + 4)));
            }
        } else {
            for (; i + 8 <= n; i += 8) {
                _mm_storeu_ps(d + i, _mm_mul_ps(_mm_loadu_ps(d + i), _mm_loadu_ps(s + i)));
                _mm_storeu_ps(d + i + 4,
                              _mm_mul_ps(_mm_loadu_ps(d + i + 4), _mm_loadu_ps(s + i + 4)));
            }
        }
    }
#endif
    MultiplyFloatsScalar(d + i, s + i, n - i);
}
