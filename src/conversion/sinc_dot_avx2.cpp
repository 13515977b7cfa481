// AVX2 inner product, used when the CPU has AVX2 (the build compiles this file with -mavx2): the
// sixteen running sums in two registers (sums 0-7, 8-15), without fused multiply-adds.
#include "conversion/sinc_dot.h"

#if defined(__AVX2__)
#include <immintrin.h>

namespace bv::sinc {
namespace {

struct sums {
    __m256 a0 = _mm256_setzero_ps();
    __m256 a1 = _mm256_setzero_ps();

    void add(const float* x, const float* h) {
        a0 = _mm256_add_ps(a0, _mm256_mul_ps(_mm256_loadu_ps(x), _mm256_loadu_ps(h)));
        a1 = _mm256_add_ps(a1, _mm256_mul_ps(_mm256_loadu_ps(x + 8), _mm256_loadu_ps(h + 8)));
    }

    float fold() const {
        const __m256 v = _mm256_add_ps(a0, a1);
        const __m128 w = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
        const __m128 pair = _mm_add_ps(w, _mm_movehl_ps(w, w));
        return _mm_cvtss_f32(_mm_add_ss(pair, _mm_shuffle_ps(pair, pair, 1)));
    }
};

float dot_avx2(const float* x, const float* h, uint32_t n) {
    sums s;
    for (const float* const end = x + n; x != end; x += kDotBlock, h += kDotBlock)
        s.add(x, h);
    return s.fold();
}

void dot2_avx2(const float* xa, const float* ha, const float* xb, const float* hb, uint32_t n,
               float* out) {
    sums a;
    sums b;
    const float* const end = xa + n;
    if (ha == hb) {
        // One row for two windows (two channels): each coefficient is loaded once.
        for (; xa != end; xa += kDotBlock, xb += kDotBlock, ha += kDotBlock) {
            const __m256 h0 = _mm256_loadu_ps(ha);
            const __m256 h1 = _mm256_loadu_ps(ha + 8);
            a.a0 = _mm256_add_ps(a.a0, _mm256_mul_ps(_mm256_loadu_ps(xa), h0));
            a.a1 = _mm256_add_ps(a.a1, _mm256_mul_ps(_mm256_loadu_ps(xa + 8), h1));
            b.a0 = _mm256_add_ps(b.a0, _mm256_mul_ps(_mm256_loadu_ps(xb), h0));
            b.a1 = _mm256_add_ps(b.a1, _mm256_mul_ps(_mm256_loadu_ps(xb + 8), h1));
        }
    } else {
        for (; xa != end; xa += kDotBlock, xb += kDotBlock, ha += kDotBlock, hb += kDotBlock) {
            a.add(xa, ha);
            b.add(xb, hb);
        }
    }
    out[0] = a.fold();
    out[1] = b.fold();
}

constexpr dot_kernels kAvx2 = {dot_avx2, dot2_avx2};

} // namespace

const dot_kernels* avx2_dot_built() {
    return &kAvx2;
}

} // namespace bv::sinc

#else

namespace bv::sinc {
const dot_kernels* avx2_dot_built() {
    return nullptr;
}
} // namespace bv::sinc

#endif
