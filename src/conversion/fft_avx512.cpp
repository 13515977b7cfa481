// AVX-512F passes of the real FFT: sixteen lanes. Only called after a run-time check of the CPU
// (and of the operating system saving the ZMM registers); nothing beyond AVX-512F is used, so
// every AVX-512 CPU runs it.
#include "conversion/fft_kernels.h"

#if defined(__AVX512F__)
#include "conversion/fft_loops.h"

#include <immintrin.h>

namespace bv::fft {
namespace {

struct avx512 {
    using reg = __m512;
    static constexpr uint32_t kWidth = 16;
    // Measured: unlike with AVX2, the fused passes run 5-10% faster than the separate ones here
    // (512..8192 points).
    static constexpr bool kFuse = true;

    static reg load(const float* p) { return _mm512_loadu_ps(p); }
    static void store(float* p, reg v) { _mm512_storeu_ps(p, v); }
    static reg set1(float x) { return _mm512_set1_ps(x); }
    static reg add(reg a, reg b) { return _mm512_add_ps(a, b); }
    static reg sub(reg a, reg b) { return _mm512_sub_ps(a, b); }
    static reg mul(reg a, reg b) { return _mm512_mul_ps(a, b); }
    // The float XOR is AVX-512DQ; the integer one is in AVX-512F.
    static reg negate(reg v) {
        return _mm512_castsi512_ps(
            _mm512_xor_si512(_mm512_castps_si512(v), _mm512_set1_epi32(INT32_MIN)));
    }
    // Lane l gets v[index[l]]. The full-mask forms here: the plain ones' undefined pass-through
    // operand trips g++ 12's uninitialised-use warning.
    static reg permute(__m512i index, reg v) {
        return _mm512_mask_permutexvar_ps(v, 0xFFFF, index, v);
    }
    // 128-bit lanes: a[imm 0..1], a[imm 2..3], b[imm 4..5], b[imm 6..7]; full-mask too.
    template <int imm> static reg lanes(reg a, reg b) {
        return _mm512_mask_shuffle_f32x4(a, 0xFFFF, a, b, imm);
    }
    static reg reverse(reg v) {
        return permute(_mm512_setr_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0), v);
    }
    static void load_split(const float* p, reg& even, reg& odd) {
        const reg lo = _mm512_loadu_ps(p);
        const reg hi = _mm512_loadu_ps(p + 16);
        even = _mm512_permutex2var_ps(
            lo, _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30), hi);
        odd = _mm512_permutex2var_ps(
            lo, _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31), hi);
    }
    // Lanes 0..7 (lo) or 8..15 (hi) of a and b interleaved.
    static reg interleave_lo(reg a, reg b) {
        return _mm512_permutex2var_ps(
            a, _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23), b);
    }
    static reg interleave_hi(reg a, reg b) {
        return _mm512_permutex2var_ps(
            a, _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31), b);
    }
    static void store_join(float* p, reg re, reg im) {
        _mm512_storeu_ps(p, interleave_lo(re, im));
        _mm512_storeu_ps(p + 16, interleave_hi(re, im));
    }
    // s = 1 or 4 (s = 16 fills the register; the radix-2 stage, at s = m / 2, comes last).
    static reg load_twiddle(const float* t, uint32_t s) {
        if (s == 1) return _mm512_loadu_ps(t);
        return permute(_mm512_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3),
                       _mm512_castps128_ps512(_mm_loadu_ps(t)));
    }
    static void store_groups(float* p, reg y0, reg y1, reg y2, reg y3, uint32_t s) {
        if (s == 1) {
            // Pairs (y0, y1) and (y2, y3) interleaved, then pairs of pairs: p[4 l + r] = yr[l].
            const reg a = interleave_lo(y0, y1), b = interleave_hi(y0, y1);
            const reg c = interleave_lo(y2, y3), d = interleave_hi(y2, y3);
            const __m512i first =
                _mm512_setr_epi32(0, 1, 16, 17, 2, 3, 18, 19, 4, 5, 20, 21, 6, 7, 22, 23);
            const __m512i second =
                _mm512_setr_epi32(8, 9, 24, 25, 10, 11, 26, 27, 12, 13, 28, 29, 14, 15, 30, 31);
            _mm512_storeu_ps(p, _mm512_permutex2var_ps(a, first, c));
            _mm512_storeu_ps(p + 16, _mm512_permutex2var_ps(a, second, c));
            _mm512_storeu_ps(p + 32, _mm512_permutex2var_ps(b, first, d));
            _mm512_storeu_ps(p + 48, _mm512_permutex2var_ps(b, second, d));
            return;
        }
        // s = 4: a 4 x 4 transpose of 128-bit lanes, register k of the output holding lane k of
        // y0..y3.
        const reg a = lanes<_MM_SHUFFLE(1, 0, 1, 0)>(y0, y1);
        const reg b = lanes<_MM_SHUFFLE(1, 0, 1, 0)>(y2, y3);
        const reg c = lanes<_MM_SHUFFLE(3, 2, 3, 2)>(y0, y1);
        const reg d = lanes<_MM_SHUFFLE(3, 2, 3, 2)>(y2, y3);
        _mm512_storeu_ps(p, lanes<_MM_SHUFFLE(2, 0, 2, 0)>(a, b));
        _mm512_storeu_ps(p + 16, lanes<_MM_SHUFFLE(3, 1, 3, 1)>(a, b));
        _mm512_storeu_ps(p + 32, lanes<_MM_SHUFFLE(2, 0, 2, 0)>(c, d));
        _mm512_storeu_ps(p + 48, lanes<_MM_SHUFFLE(3, 1, 3, 1)>(c, d));
    }
};

constexpr kernels kAvx512 = kernels_with<avx512>();

} // namespace

const kernels* avx512_kernels_built() {
    return &kAvx512;
}

} // namespace bv::fft

#else

namespace bv::fft {
const kernels* avx512_kernels_built() {
    return nullptr;
}
} // namespace bv::fft

#endif
