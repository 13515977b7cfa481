// AVX2 passes of the real FFT: eight lanes. Only called after a run-time check of the CPU.
#include "conversion/fft_kernels.h"

#if defined(__AVX2__)
#include "conversion/fft_loops.h"

#include <immintrin.h>

namespace bv::fft {
namespace {

struct avx2 {
    using reg = __m256;
    static constexpr uint32_t kWidth = 8;
    // Measured: with eight lanes the fused passes' register spills and cross-lane shuffles cost
    // about what the memory pass they save does (from 7% faster to 6% slower at 512..16384
    // points).
    static constexpr bool kFuse = false;

    static reg load(const float* p) { return _mm256_loadu_ps(p); }
    static void store(float* p, reg v) { _mm256_storeu_ps(p, v); }
    static reg set1(float x) { return _mm256_set1_ps(x); }
    static reg add(reg a, reg b) { return _mm256_add_ps(a, b); }
    static reg sub(reg a, reg b) { return _mm256_sub_ps(a, b); }
    static reg mul(reg a, reg b) { return _mm256_mul_ps(a, b); }
    static reg negate(reg v) { return _mm256_xor_ps(v, _mm256_set1_ps(-0.0f)); }
    static reg reverse(reg v) {
        return _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
    }
    static void load_split(const float* p, reg& even, reg& odd) {
        const reg lo = _mm256_loadu_ps(p);
        const reg hi = _mm256_loadu_ps(p + 8);
        // Per 128-bit lane: (lo0 lo2 hi0 hi2 | lo4 lo6 hi4 hi6); the 64-bit quarters reordered.
        const reg e = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
        const reg o = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
        even =
            _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(e), _MM_SHUFFLE(3, 1, 2, 0)));
        odd = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(o), _MM_SHUFFLE(3, 1, 2, 0)));
    }
    static void store_join(float* p, reg re, reg im) {
        const reg lo = _mm256_unpacklo_ps(re, im); // pairs 0 1 | 4 5
        const reg hi = _mm256_unpackhi_ps(re, im); // pairs 2 3 | 6 7
        _mm256_storeu_ps(p, _mm256_permute2f128_ps(lo, hi, 0x20));
        _mm256_storeu_ps(p + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
    }
    // s = 1 or 4 (the radix-2 stage, at s = m / 2, comes last).
    static reg load_twiddle(const float* t, uint32_t s) {
        if (s == 1) return _mm256_loadu_ps(t);
        return _mm256_set_m128(_mm_set1_ps(t[1]), _mm_set1_ps(t[0]));
    }
    static void store_groups(float* p, reg y0, reg y1, reg y2, reg y3, uint32_t s) {
        if (s == 1) {
            // A 4 x 4 transpose in each 128-bit lane: lane 0 holds p0..p3, lane 1 p4..p7.
            const reg t0 = _mm256_unpacklo_ps(y0, y1);
            const reg t1 = _mm256_unpackhi_ps(y0, y1);
            const reg t2 = _mm256_unpacklo_ps(y2, y3);
            const reg t3 = _mm256_unpackhi_ps(y2, y3);
            const reg u0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
            const reg u1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
            const reg u2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
            const reg u3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
            _mm256_storeu_ps(p, _mm256_permute2f128_ps(u0, u1, 0x20));
            _mm256_storeu_ps(p + 8, _mm256_permute2f128_ps(u2, u3, 0x20));
            _mm256_storeu_ps(p + 16, _mm256_permute2f128_ps(u0, u1, 0x31));
            _mm256_storeu_ps(p + 24, _mm256_permute2f128_ps(u2, u3, 0x31));
            return;
        }
        // s = 4: lane 0 of each register is p, lane 1 is p + 1.
        _mm256_storeu_ps(p, _mm256_permute2f128_ps(y0, y1, 0x20));
        _mm256_storeu_ps(p + 8, _mm256_permute2f128_ps(y2, y3, 0x20));
        _mm256_storeu_ps(p + 16, _mm256_permute2f128_ps(y0, y1, 0x31));
        _mm256_storeu_ps(p + 24, _mm256_permute2f128_ps(y2, y3, 0x31));
    }
};

constexpr kernels kAvx2 = kernels_with<avx2>();

} // namespace

const kernels* avx2_kernels_built() {
    return &kAvx2;
}

} // namespace bv::fft

#else

namespace bv::fft {
const kernels* avx2_kernels_built() {
    return nullptr;
}
} // namespace bv::fft

#endif
