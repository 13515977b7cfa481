// SSE2 inner product: the sixteen running sums in four registers (sums 0-3, 4-7, 8-11, 12-15).
#include "conversion/sinc_dot.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace bv::sinc {
namespace {

float dot_sse2(const float* x, const float* h, uint32_t n) {
    __m128 a0 = _mm_setzero_ps();
    __m128 a1 = _mm_setzero_ps();
    __m128 a2 = _mm_setzero_ps();
    __m128 a3 = _mm_setzero_ps();
    for (uint32_t i = 0; i < n; i += kDotBlock) {
        a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_loadu_ps(x + i), _mm_loadu_ps(h + i)));
        a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_loadu_ps(x + i + 4), _mm_loadu_ps(h + i + 4)));
        a2 = _mm_add_ps(a2, _mm_mul_ps(_mm_loadu_ps(x + i + 8), _mm_loadu_ps(h + i + 8)));
        a3 = _mm_add_ps(a3, _mm_mul_ps(_mm_loadu_ps(x + i + 12), _mm_loadu_ps(h + i + 12)));
    }
    // v0-3 = sums j + (j + 8); v4-7 likewise; w = v0-3 + v4-7.
    const __m128 w = _mm_add_ps(_mm_add_ps(a0, a2), _mm_add_ps(a1, a3));
    const __m128 pair = _mm_add_ps(w, _mm_movehl_ps(w, w)); // (w0 + w2, w1 + w3)
    const __m128 total = _mm_add_ss(pair, _mm_shuffle_ps(pair, pair, 1));
    return _mm_cvtss_f32(total);
}

} // namespace

dot_proc sse2_dot_built() {
    return dot_sse2;
}

} // namespace bv::sinc

#else

namespace bv::sinc {
dot_proc sse2_dot_built() {
    return nullptr;
}
} // namespace bv::sinc

#endif
