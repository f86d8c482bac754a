// The vector form of the cosine transforms, breadth first: every
// sub-transform of one size is done side by side, each vector lane a
// sub-transform (or a channel). The operations on each value are those of
// the recursive form (media/image/kernels/CosineTransforms.cpp), in the same
// order, so the results are the same bit for bit.
//
// Included by the kernel files of each instruction set inside their own
// anonymous namespace, so that every copy (compiled for its instruction set)
// is private to its file. They include <cstddef>, <cstdint>, <utility> and
// media/image/CosineTransforms.h first.
#pragma once

// One lane at a time.
struct Lane1 {
    using F = float;
    static constexpr uint32_t W = 1;
    static F Load(const float* p) { return *p; }
    static void Store(float* p, F v) { *p = v; }
    static F Set(float v) { return v; }
    static F Add(F a, F b) { return a + b; }
    static F Sub(F a, F b) { return a - b; }
    static F Mul(F a, F b) { return a * b; }
};

#if defined(__SSE2__)
// Four lanes, and two in the low half of a register.
struct Lane4 {
    using F = __m128;
    static constexpr uint32_t W = 4;
    static F Load(const float* p) { return _mm_loadu_ps(p); }
    static void Store(float* p, F v) { _mm_storeu_ps(p, v); }
    static F Set(float v) { return _mm_set1_ps(v); }
    static F Add(F a, F b) { return _mm_add_ps(a, b); }
    static F Sub(F a, F b) { return _mm_sub_ps(a, b); }
    static F Mul(F a, F b) { return _mm_mul_ps(a, b); }
};
struct Lane2 : Lane4 {
    static constexpr uint32_t W = 2;
    static F Load(const float* p) {
        return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    }
    static void Store(float* p, F v) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(v));
    }
};
#endif

// op(V, q) on lanes q..q + W of every full vector, the rest in narrower
// vectors and then one lane at a time.
template <class V, class Op>
inline void ForLanes(uint32_t lanes, Op&& op) {
    uint32_t q = 0;
    if constexpr (V::W > 1)
        for (; q + V::W <= lanes; q += V::W) op(V{}, q);
#if defined(__SSE2__)
    if constexpr (V::W > 4)
        for (; q + 4 <= lanes; q += 4) op(Lane4{}, q);
    if constexpr (V::W > 2)
        for (; q + 2 <= lanes; q += 2) op(Lane2{}, q);
#endif
    for (; q < lanes; q++) op(Lane1{}, q);
}

// v[0] = 2 v[0], then v[j] = 2 v[j] - v[j - 1] for j < count, v[j] standing
// at row j * step, for each of `lanes` lanes. The value carried from row to
// row stays in a register; four vectors go side by side where they fill.
template <class V>
void Recurrence(float* v, size_t step, uint32_t count, uint32_t lanes) {
    uint32_t q = 0;
    if constexpr (V::W > 1)
        for (; q + 4 * V::W <= lanes; q += 4 * V::W) {
            const auto two = V::Set(2.0f);
            float* at = v + q;
            auto a = V::Mul(two, V::Load(at)), b = V::Mul(two, V::Load(at + V::W)),
                 c = V::Mul(two, V::Load(at + 2 * V::W)), d = V::Mul(two, V::Load(at + 3 * V::W));
            V::Store(at, a);
            V::Store(at + V::W, b);
            V::Store(at + 2 * V::W, c);
            V::Store(at + 3 * V::W, d);
            for (uint32_t j = 1; j < count; j++) {
                at += step;
                a = V::Sub(V::Mul(two, V::Load(at)), a);
                b = V::Sub(V::Mul(two, V::Load(at + V::W)), b);
                c = V::Sub(V::Mul(two, V::Load(at + 2 * V::W)), c);
                d = V::Sub(V::Mul(two, V::Load(at + 3 * V::W)), d);
                V::Store(at, a);
                V::Store(at + V::W, b);
                V::Store(at + 2 * V::W, c);
                V::Store(at + 3 * V::W, d);
            }
        }
    ForLanes<V>(lanes - q, [&](auto u, uint32_t r) {
        using U = decltype(u);
        const auto two = U::Set(2.0f);
        float* at = v + q + r;
        auto previous = U::Mul(two, U::Load(at));
        U::Store(at, previous);
        for (uint32_t j = 1; j < count; j++) {
            at += step;
            previous = U::Sub(U::Mul(two, U::Load(at)), previous);
            U::Store(at, previous);
        }
    });
}

// out[e * lanes + q] = FastDCT (vector form) of in[i * lanes + q], i, e < 2^D,
// for every lane q; D from 2 to 11. `in` and `work` (lanes * 2^D floats each)
// are overwritten.
//
// Level L holds the 2^L sub-transforms of length m = 2^D / 2^L as rows of
// P = lanes * 2^L: the lane of sub-transform o and channel c is o * lanes + c,
// where o is the offset of its outputs (stride 2^L). Splitting one into its
// sums (offset o) and its twiddled differences (offset o + 2^L) doubles the
// rows, and the outputs of level L sit at out[(o + e * 2^L) * lanes + c] =
// out[e * P + o * lanes + c], so each level's recurrences run along rows.
template <class V>
void DctRows(float* out, float* in, float* work, uint32_t lanes, uint32_t D) {
    float* cur = in;
    float* next = work;
    uint32_t P = lanes, m = 1u << D, d = D;
    while (m > 4) {
        const uint32_t h = m / 2;
        const float* t = cosine_tables::Twiddles(d - 1);
        uint32_t first = 0;
#if defined(__SSE2__)
        // Rows of one or two lanes: four rows from the front against four
        // from the back, turned round, with the sums and twiddled
        // differences laid back row by row.
        if constexpr (V::W > 1) {
            if (P <= 2 && h >= 4) {
                const uint32_t rows = 4 / P;
                for (; first + rows <= h; first += rows) {
                    const float* a = cur + size_t{first} * P;
                    const float* b = cur + size_t{m - first - rows} * P;
                    float* to = next + size_t{2 * first} * P;
                    const __m128 x = _mm_loadu_ps(a), back = _mm_loadu_ps(b);
                    if (P == 1) {
                        const __m128 y = _mm_shuffle_ps(back, back, _MM_SHUFFLE(0, 1, 2, 3));
                        const __m128 sum = _mm_add_ps(x, y);
                        const __m128 difference = _mm_mul_ps(_mm_sub_ps(x, y), _mm_loadu_ps(t + first));
                        _mm_storeu_ps(to, _mm_unpacklo_ps(sum, difference));
                        _mm_storeu_ps(to + 4, _mm_unpackhi_ps(sum, difference));
                    } else {
                        const __m128 y = _mm_shuffle_ps(back, back, _MM_SHUFFLE(1, 0, 3, 2));
                        const __m128 tw = _mm_castsi128_ps(
                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(t + first)));
                        const __m128 sum = _mm_add_ps(x, y);
                        const __m128 difference =
                            _mm_mul_ps(_mm_sub_ps(x, y), _mm_unpacklo_ps(tw, tw));
                        _mm_storeu_ps(to, _mm_movelh_ps(sum, difference));
                        _mm_storeu_ps(to + 4, _mm_movehl_ps(difference, sum));
                    }
                }
            }
        }
#endif
        for (uint32_t i = first; i < h; i++) {
            const float* a = cur + size_t{i} * P;
            const float* b = cur + size_t{m - 1 - i} * P;
            float* sum = next + size_t{2 * i} * P;
            float* difference = sum + P;
            const float twiddle = t[i];
            ForLanes<V>(P, [&](auto v, uint32_t q) {
                using U = decltype(v);
                const auto x = U::Load(a + q), y = U::Load(b + q);
                U::Store(sum + q, U::Add(x, y));
                U::Store(difference + q, U::Mul(U::Sub(x, y), U::Set(twiddle)));
            });
        }
        std::swap(cur, next);
        P *= 2;
        m = h;
        d--;
    }
    const float* A = cosine_tables::MatrixA();
    const float* r0 = cur;
    const float* r1 = cur + P;
    const float* r2 = cur + 2 * size_t{P};
    const float* r3 = cur + 3 * size_t{P};
    for (uint32_t c = 0; c < 4; c++) {
        float* o = out + c * size_t{P};
        ForLanes<V>(P, [&](auto v, uint32_t q) {
            using U = decltype(v);
            auto acc = U::Mul(U::Load(r0 + q), U::Set(A[c]));
            acc = U::Add(acc, U::Mul(U::Load(r1 + q), U::Set(A[4 + c])));
            acc = U::Add(acc, U::Mul(U::Load(r2 + q), U::Set(A[8 + c])));
            acc = U::Add(acc, U::Mul(U::Load(r3 + q), U::Set(A[12 + c])));
            U::Store(o + q, acc);
        });
    }
    while (P > lanes) {
        P /= 2;
        m *= 2;
        const uint32_t h = m / 2;
        Recurrence<V>(out + P, 2 * size_t{P}, h, P);
    }
}

// y[i * channels + c] = FastIDCT (vector form) of X[c][k * stride], i, k < 2^d,
// d from 2 to 12. The recursive form's halves unrolled: the four-point
// transform of every 2^(d-2)-th coefficient, then for each length 8 .. 2^d
// the forward transform of the twiddled odd coefficients, its recurrence and
// the merge with what the shorter lengths gave. `work`: channels * 2^d floats.
template <class V>
void IdctInterleaved(float* y, const float* const* X, size_t stride, uint32_t channels,
                     float* work, uint32_t d) {
    const uint32_t C = channels;
    const float* B = cosine_tables::MatrixB();
    const size_t s2 = stride << (d - 2);
    for (uint32_t ch = 0; ch < C; ch++) {
        const float* x = X[ch];
        const float x0 = x[0], x1 = x[s2], x2 = x[2 * s2], x3 = x[3 * s2];
        for (uint32_t c = 0; c < 4; c++) {
            float acc = x0 * B[c];
            acc = acc + x1 * B[4 + c];
            acc = acc + x2 * B[8 + c];
            acc = acc + x3 * B[12 + c];
            y[c * C + ch] = acc;
        }
    }
    for (uint32_t k = 3; k <= d; k++) {
        const size_t s = stride << (d - k);
        const uint32_t h = 1u << (k - 1);
        const float* t = cosine_tables::Twiddles(k - 1);
        float* in = work;
        float* scratch = work + size_t{h} * C;
        uint32_t from = 0;
#if defined(__SSE2__)
        // The odd coefficients of the longest two lengths, four at a time.
        if ((s == 1 || s == 2) && h >= 4) {
            for (; from + 4 <= h; from += 4) {
                __m128 odd[2];
                for (uint32_t ch = 0; ch < C; ch++) {
                    const float* x = X[ch] + size_t{2 * from} * s;
                    if (s == 1) {
                        odd[ch] = _mm_shuffle_ps(_mm_loadu_ps(x), _mm_loadu_ps(x + 4),
                                                 _MM_SHUFFLE(3, 1, 3, 1));
                    } else {
                        const __m128 ab = _mm_shuffle_ps(_mm_loadu_ps(x), _mm_loadu_ps(x + 4),
                                                         _MM_SHUFFLE(2, 2, 2, 2));
                        const __m128 cd = _mm_shuffle_ps(_mm_loadu_ps(x + 8), _mm_loadu_ps(x + 12),
                                                         _MM_SHUFFLE(2, 2, 2, 2));
                        odd[ch] = _mm_shuffle_ps(ab, cd, _MM_SHUFFLE(2, 0, 2, 0));
                    }
                }
                const __m128 tw = _mm_loadu_ps(t + from);
                if (C == 1) {
                    _mm_storeu_ps(in + from, _mm_mul_ps(odd[0], tw));
                } else {
                    float* at = in + size_t{from} * 2;
                    _mm_storeu_ps(at, _mm_mul_ps(_mm_unpacklo_ps(odd[0], odd[1]),
                                                 _mm_unpacklo_ps(tw, tw)));
                    _mm_storeu_ps(at + 4, _mm_mul_ps(_mm_unpackhi_ps(odd[0], odd[1]),
                                                     _mm_unpackhi_ps(tw, tw)));
                }
            }
        }
#endif
        for (uint32_t ch = 0; ch < C; ch++) {
            const float* x = X[ch] + s;
            for (uint32_t j = from; j < h; j++) in[size_t{j} * C + ch] = x[2 * j * s] * t[j];
        }
        float* o = y + size_t{h} * C;
        DctRows<V>(o, in, scratch, C, k - 1);
        Recurrence<V>(o, C, h, C);
        uint32_t i = 0;
#if defined(__SSE2__)
        // Four values from the front of each half against four from the
        // back, turned round: two entries of two channels, or four of one.
        if (h / 2 >= 4 / C) {
            auto turn = [C](__m128 v) {
                return C == 2 ? _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2))
                              : _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3));
            };
            const uint32_t step = 4 / C;
            for (; i + step <= h / 2; i += step) {
                const size_t a = size_t{i} * C, b = size_t{h - i - step} * C;
                const __m128 ei = _mm_loadu_ps(y + a), oi = _mm_loadu_ps(o + a);
                const __m128 ej = turn(_mm_loadu_ps(y + b)), oj = turn(_mm_loadu_ps(o + b));
                _mm_storeu_ps(y + a, _mm_add_ps(ei, oi));
                _mm_storeu_ps(o + b, turn(_mm_sub_ps(ei, oi)));
                _mm_storeu_ps(y + b, turn(_mm_add_ps(ej, oj)));
                _mm_storeu_ps(o + a, _mm_sub_ps(ej, oj));
            }
        }
#endif
        for (; i < h / 2; i++) {
            const uint32_t j = h - 1 - i;
            for (uint32_t ch = 0; ch < C; ch++) {
                const size_t a = size_t{i} * C + ch, b = size_t{j} * C + ch;
                const float ei = y[a], ej = y[b], oi = o[a], oj = o[b];
                y[a] = ei + oi;
                o[b] = ei - oi;
                y[b] = ej + oj;
                o[a] = ej - oj;
            }
        }
    }
}
