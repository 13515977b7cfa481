// The polyphase synthesis, W time slots at a time for a vector of W floats. The slots' 32
// subband samples go through a 32-point DCT-II side by side, one slot per lane (recursive
// halving, every stage exact in structure); the result gives each slot's 64-value vector V by
// the symmetries of the matrixing cosines, transposed into the history rows; then each pass over
// the window table computes the outputs of up to eight slots, so that each coefficient load
// serves all of them. Each output sample is the window-weighted sum over the last 16 vectors,
// one half of a vector at a time, summed in the same order whatever W is.
//
// Included by one file per instruction set; everything here has internal linkage, so each file
// keeps its own copy.
#pragma once

#include "codecs/mp3/mp3_synthesis_kernels.h"
#include "codecs/mp3/mp3_tables.h"

#include <bit>
#include <cstring>

namespace bv::mp3 {
namespace {

template <typename V> constexpr uint32_t kLanes = sizeof(V) / sizeof(float);

typedef int32_t i32x4 __attribute__((vector_size(16)));
typedef int32_t i32x8 __attribute__((vector_size(32)));
typedef int32_t i32x16 __attribute__((vector_size(64)));
typedef int16_t i16x4 __attribute__((vector_size(8)));
typedef int16_t i16x8 __attribute__((vector_size(16)));
typedef int16_t i16x16 __attribute__((vector_size(32)));

template <uint32_t W> struct lanes_of;
template <> struct lanes_of<4> {
    using i32 = i32x4;
    using i16 = i16x4;
};
template <> struct lanes_of<8> {
    using i32 = i32x8;
    using i16 = i16x8;
};
template <> struct lanes_of<16> {
    using i32 = i32x16;
    using i16 = i16x16;
};

// One step of the sixteen-lane transpose: for the rows i without bit B, the lanes with bit B of
// row i trade places with the lanes without it of row i + B (a two-source permute each).
template <typename V, uint32_t B>
[[gnu::always_inline]] inline void swap_blocks(V* r, const i32x16& low, const i32x16& high) {
    for (uint32_t i = 0; i < 16; ++i) {
        if ((i & B) != 0) continue;
        const V a = __builtin_shuffle(r[i], r[i + B], low);
        r[i + B] = __builtin_shuffle(r[i], r[i + B], high);
        r[i] = a;
    }
}

template <typename V> [[gnu::always_inline]] inline V load(const float* p) {
    V v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

template <typename V> [[gnu::always_inline]] inline void store(float* p, const V& v) {
    std::memcpy(p, &v, sizeof(v));
}

// Rows r[0..W-1] become columns, in place.
template <typename V> [[gnu::always_inline]] inline void transpose(V* r) {
    if constexpr (kLanes<V> == 4) {
        const V t0 = __builtin_shuffle(r[0], r[1], i32x4{0, 4, 1, 5});
        const V t1 = __builtin_shuffle(r[0], r[1], i32x4{2, 6, 3, 7});
        const V t2 = __builtin_shuffle(r[2], r[3], i32x4{0, 4, 1, 5});
        const V t3 = __builtin_shuffle(r[2], r[3], i32x4{2, 6, 3, 7});
        r[0] = __builtin_shuffle(t0, t2, i32x4{0, 1, 4, 5});
        r[1] = __builtin_shuffle(t0, t2, i32x4{2, 3, 6, 7});
        r[2] = __builtin_shuffle(t1, t3, i32x4{0, 1, 4, 5});
        r[3] = __builtin_shuffle(t1, t3, i32x4{2, 3, 6, 7});
    } else if constexpr (kLanes<V> == 16) {
        swap_blocks<V, 8>(r, i32x16{0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23},
                          i32x16{8, 9, 10, 11, 12, 13, 14, 15, 24, 25, 26, 27, 28, 29, 30, 31});
        swap_blocks<V, 4>(r, i32x16{0, 1, 2, 3, 16, 17, 18, 19, 8, 9, 10, 11, 24, 25, 26, 27},
                          i32x16{4, 5, 6, 7, 20, 21, 22, 23, 12, 13, 14, 15, 28, 29, 30, 31});
        swap_blocks<V, 2>(r, i32x16{0, 1, 16, 17, 4, 5, 20, 21, 8, 9, 24, 25, 12, 13, 28, 29},
                          i32x16{2, 3, 18, 19, 6, 7, 22, 23, 10, 11, 26, 27, 14, 15, 30, 31});
        swap_blocks<V, 1>(r, i32x16{0, 16, 2, 18, 4, 20, 6, 22, 8, 24, 10, 26, 12, 28, 14, 30},
                          i32x16{1, 17, 3, 19, 5, 21, 7, 23, 9, 25, 11, 27, 13, 29, 15, 31});
    } else {
        static_assert(kLanes<V> == 8);
        V t[8];
        for (int k = 0; k < 8; k += 2) {
            t[k] = __builtin_shuffle(r[k], r[k + 1], i32x8{0, 8, 1, 9, 4, 12, 5, 13});
            t[k + 1] = __builtin_shuffle(r[k], r[k + 1], i32x8{2, 10, 3, 11, 6, 14, 7, 15});
        }
        // u[q] holds columns q and q + 4 of rows 0-3; u[4 + q] the same of rows 4-7.
        V u[8];
        for (int k = 0; k < 8; k += 4) {
            u[k] = __builtin_shuffle(t[k], t[k + 2], i32x8{0, 1, 8, 9, 4, 5, 12, 13});
            u[k + 1] = __builtin_shuffle(t[k], t[k + 2], i32x8{2, 3, 10, 11, 6, 7, 14, 15});
            u[k + 2] = __builtin_shuffle(t[k + 1], t[k + 3], i32x8{0, 1, 8, 9, 4, 5, 12, 13});
            u[k + 3] = __builtin_shuffle(t[k + 1], t[k + 3], i32x8{2, 3, 10, 11, 6, 7, 14, 15});
        }
        for (int q = 0; q < 4; ++q) {
            r[q] = __builtin_shuffle(u[q], u[q + 4], i32x8{0, 1, 2, 3, 8, 9, 10, 11});
            r[q + 4] = __builtin_shuffle(u[q], u[q + 4], i32x8{4, 5, 6, 7, 12, 13, 14, 15});
        }
    }
}

// X[k] = sum over n of x[n] cos(pi (2n + 1) k / (2N)). Splits into the DCTs of the sums and of
// the scaled differences of mirrored inputs; pFactors holds this size's factors followed by the
// smaller sizes'.
template <int N, typename T>
[[gnu::always_inline]] inline void dct2(const T* x, T* X, const float* pFactors) {
    if constexpr (N == 1) {
        X[0] = x[0];
        (void)pFactors;
    } else {
        T a[N / 2];
        T b[N / 2];
        for (int n = 0; n < N / 2; ++n) {
            a[n] = x[n] + x[N - 1 - n];
            b[n] = (x[n] - x[N - 1 - n]) * pFactors[n];
        }
        T A[N / 2];
        T B[N / 2];
        dct2<N / 2>(a, A, pFactors + N / 2);
        dct2<N / 2>(b, B, pFactors + N / 2);
        for (int k = 0; k < N / 2 - 1; ++k) {
            X[2 * k] = A[k];
            X[2 * k + 1] = B[k] + B[k + 1];
        }
        X[N - 2] = A[N / 2 - 1];
        X[N - 1] = B[N / 2 - 1];
    }
}

// Subband k of slot l (l < n) into lane l of s[k]; lanes from n on are zero.
template <typename V>
[[gnu::always_inline]] inline void load_slots(const float* p, size_t subbandStride,
                                              size_t slotStride, uint32_t n, V* s) {
    constexpr uint32_t W = kLanes<V>;
    if (n == W && slotStride == 1) {
        for (uint32_t k = 0; k < 32; ++k)
            s[k] = load<V>(p + k * subbandStride);
        return;
    }
    if (subbandStride == 1) {
        for (uint32_t g = 0; g < 32; g += W) {
            V r[W];
            for (uint32_t l = 0; l < W; ++l)
                r[l] = l < n ? load<V>(p + l * slotStride + g) : V{};
            transpose(r);
            for (uint32_t l = 0; l < W; ++l)
                s[g + l] = r[l];
        }
        return;
    }
    for (uint32_t k = 0; k < 32; ++k) {
        V v = {};
        for (uint32_t l = 0; l < n; ++l)
            v[l] = p[k * subbandStride + l * slotStride];
        s[k] = v;
    }
}

// Entry i of V: V[i] = X[16 + i] (i < 16), V[16] = 0, V[i] = -X[48 - i] (17..47),
// V[i] = -X[i - 48] (48..63), where X = DCT-II(S).
template <typename V> [[gnu::always_inline]] inline V v_entry(const V* X, uint32_t i) {
    if (i < 16) return X[16 + i];
    if (i == 16) return V{};
    if (i < 48) return -X[48 - i];
    return -X[i - 48];
}

// The vectors V of slots 0..n-1 into rows[0..n-1].
template <typename V>
[[gnu::always_inline]] inline void append_vectors(const V* X, float (*rows)[64], uint32_t n) {
    constexpr uint32_t W = kLanes<V>;
#pragma GCC unroll 16
    for (uint32_t b = 0; b < 64; b += W) {
        V r[W];
        for (uint32_t l = 0; l < W; ++l)
            r[l] = v_entry(X, b + l);
        transpose(r);
        for (uint32_t l = 0; l < n; ++l)
            store(rows[l] + b, r[l]);
    }
}

// Nearest with halves away from zero, in double so that x + 0.5 is exact.
[[gnu::always_inline]] inline int32_t round_away(float x) {
    if (x >= 32766.5f) return 32767;
    if (x <= -32767.5f) return -32768;
    const double d = static_cast<double>(x);
    return static_cast<int32_t>(d < 0.0 ? d - 0.5 : d + 0.5);
}

// W samples to p[0], p[stride], ..; pLast is the last sample the call writes. Two-channel
// output merges into the pairs of 16-bit samples (the other channel's half kept) wherever the
// pairs lie inside the call's output.
template <typename V, typename I>
[[gnu::always_inline]] inline void store_samples(const I& q, int16_t* p, size_t stride,
                                                 const int16_t* pLast) {
    constexpr uint32_t W = kLanes<V>;
    if (stride == 1) {
        const auto narrow = __builtin_convertvector(q, typename lanes_of<W>::i16);
        std::memcpy(p, &narrow, sizeof(narrow));
        return;
    }
    if constexpr (std::endian::native == std::endian::little) {
        if (stride == 2 && p + 2 * W - 1 <= pLast) {
            I pairs;
            std::memcpy(&pairs, p, sizeof(pairs));
            pairs = (pairs & ~0xFFFF) | (q & 0xFFFF); // p[2k] is the low half of pair k
            std::memcpy(p, &pairs, sizeof(pairs));
            return;
        }
    }
    for (uint32_t k = 0; k < W; ++k)
        p[k * stride] = static_cast<int16_t>(q[k]);
}

template <typename V, typename I>
[[gnu::always_inline]] inline void store_samples(const I& q, float* p, size_t stride,
                                                 const float*) {
    const V f = __builtin_convertvector(q, V) * (1.0f / 32768.0f);
    if (stride == 1) {
        std::memcpy(p, &f, sizeof(f));
        return;
    }
    for (uint32_t k = 0; k < kLanes<V>; ++k)
        p[k * stride] = f[k];
}

// Outputs i..i+W-1 of a slot as 16-bit values: clamped and rounded to nearest even (1.5 x 2^23
// added leaves the rounded integer in the low bits of a float whose ulp is 1), except the first
// and seventeenth of the slot, which round halves away from zero.
template <typename V, typename Sample>
[[gnu::always_inline]] inline void emit(const V& x, uint32_t i, Sample* p, size_t stride,
                                        const Sample* pLast) {
    const V top = V{} + 32767.0f;
    const V bottom = V{} - 32768.0f;
    const V magic = V{} + 12582912.0f;
    // In the operand order of the vector minimum and maximum.
    V c = x < top ? x : top;
    c = c > bottom ? c : bottom;
    const V r = (c + magic) - magic;
    auto q = __builtin_convertvector(r, typename lanes_of<kLanes<V>>::i32);
    if (i % 16 == 0) q[0] = round_away(x[0]);
    store_samples<V>(q, p, stride, pLast);
}

// The window for N slots whose vectors are the rows first[0..N-1] (the 15 before first[0] are
// the history): out[j] = sum over m of D[j + 64m] V_{t-2m}[j] + D[j + 64m + 32] V_{t-2m-1}[32 + j]
// for slot t, the sum taken in order of m.
template <uint32_t N, typename V, typename Sample>
[[gnu::always_inline]] inline void window_slots(const float (*first)[64], Sample* pOut,
                                                size_t outStride, const Sample* pLast) {
    constexpr uint32_t W = kLanes<V>;
    for (uint32_t i = 0; i < 32; i += W) {
        V acc[N] = {};
#pragma GCC unroll 8
        for (int m = 0; m < 8; ++m) {
            const V even = load<V>(kMp3SynthesisWindow + 64 * m + i);
            const V odd = load<V>(kMp3SynthesisWindow + 64 * m + 32 + i);
#pragma GCC unroll 8
            for (int l = 0; l < static_cast<int>(N); ++l) {
                acc[l] += even * load<V>(first[l - 2 * m] + i) +
                          odd * load<V>(first[l - 2 * m - 1] + 32 + i);
            }
        }
        for (uint32_t l = 0; l < N; ++l)
            emit(acc[l], i, pOut + (size_t{l} * 32 + i) * outStride, outStride, pLast);
    }
}

template <uint32_t N, typename V, typename Sample>
[[gnu::always_inline]] inline void window_n(uint32_t n, const float (*first)[64], Sample* pOut,
                                            size_t outStride, const Sample* pLast) {
    if constexpr (N > 0) {
        if (n == N) {
            window_slots<N, V>(first, pOut, outStride, pLast);
        } else {
            window_n<N - 1, V>(n, first, pOut, outStride, pLast);
        }
    }
}

template <typename V, typename Sample>
void synthesize(synthesis_history history, const float* pSubbands, size_t subbandStride,
                size_t slotStride, uint32_t slots, Sample* pOut, size_t outStride) {
    constexpr uint32_t W = kLanes<V>;
    if (slots == 0) return;
    const Sample* pLast = pOut + (size_t{slots} * 32 - 1) * outStride;
    uint32_t oldest = *history.pOldest;
    for (uint32_t t = 0; t < slots; t += W) {
        const uint32_t n = slots - t < W ? slots - t : W;
        if (oldest + kSynthesisKept + n > kSynthesisRows) {
            std::memmove(history.rows[0], history.rows[oldest],
                         kSynthesisKept * sizeof(history.rows[0]));
            oldest = 0;
        }
        V s[32];
        load_slots(pSubbands + t * slotStride, subbandStride, slotStride, n, s);
        V X[32];
        dct2<32>(s, X, kMp3DctFactors);
        float(*first)[64] = history.rows + oldest + kSynthesisKept;
        append_vectors(X, first, n);
        // At most eight slots per pass over the window table keep the sums in registers.
        constexpr uint32_t kPass = W < 8 ? W : 8;
        for (uint32_t l = 0; l < n; l += kPass) {
            window_n<kPass, V>(n - l < kPass ? n - l : kPass, first + l,
                               pOut + (size_t{t} + l) * 32 * outStride, outStride, pLast);
        }
        oldest += n;
    }
    *history.pOldest = oldest;
}

} // namespace
} // namespace bv::mp3
