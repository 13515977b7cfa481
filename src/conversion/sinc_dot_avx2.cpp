// AVX2 inner product, used when the CPU has AVX2 (the build compiles this file with -mavx2): the
// sixteen running sums in two registers (sums 0-7, 8-15), without fused multiply-adds.
#include "conversion/sinc_dot.h"

#if defined(__AVX2__)
#include <immintrin.h>

namespace bv::sinc {
namespace {

float dot_avx2(const float* x, const float* h, uint32_t n) {
    __m256 a0 = _mm256_setzero_ps();
    __m256 a1 = _mm256_setzero_ps();
    for (uint32_t i = 0; i < n; i += kDotBlock) {
        a0 = _mm256_add_ps(a0, _mm256_mul_ps(_mm256_loadu_ps(x + i), _mm256_loadu_ps(h + i)));
        a1 = _mm256_add_ps(a1,
                           _mm256_mul_ps(_mm256_loadu_ps(x + i + 8), _mm256_loadu_ps(h + i + 8)));
    }
    const __m256 v = _mm256_add_ps(a0, a1);
    const __m128 w = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    const __m128 pair = _mm_add_ps(w, _mm_movehl_ps(w, w));
    const __m128 total = _mm_add_ss(pair, _mm_shuffle_ps(pair, pair, 1));
    return _mm_cvtss_f32(total);
}

} // namespace

dot_proc avx2_dot_built() {
    return dot_avx2;
}

} // namespace bv::sinc

#else

namespace bv::sinc {
dot_proc avx2_dot_built() {
    return nullptr;
}
} // namespace bv::sinc

#endif
