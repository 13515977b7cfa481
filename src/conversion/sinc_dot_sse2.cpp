// SSE2 inner product: the sixteen running sums in four registers (sums 0-3, 4-7, 8-11, 12-15).
#include "conversion/sinc_dot.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace bv::sinc {
namespace {

struct sums {
    __m128 a0 = _mm_setzero_ps();
    __m128 a1 = _mm_setzero_ps();
    __m128 a2 = _mm_setzero_ps();
    __m128 a3 = _mm_setzero_ps();

    void add(const float* x, const __m128* h) {
        a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_loadu_ps(x), h[0]));
        a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_loadu_ps(x + 4), h[1]));
        a2 = _mm_add_ps(a2, _mm_mul_ps(_mm_loadu_ps(x + 8), h[2]));
        a3 = _mm_add_ps(a3, _mm_mul_ps(_mm_loadu_ps(x + 12), h[3]));
    }
    void add(const float* x, const float* h) {
        const __m128 v[4] = {_mm_loadu_ps(h), _mm_loadu_ps(h + 4), _mm_loadu_ps(h + 8),
                             _mm_loadu_ps(h + 12)};
        add(x, v);
    }

    // v0-3 = sums j + (j + 8); v4-7 likewise; w = v0-3 + v4-7.
    float fold() const {
        const __m128 w = _mm_add_ps(_mm_add_ps(a0, a2), _mm_add_ps(a1, a3));
        const __m128 pair = _mm_add_ps(w, _mm_movehl_ps(w, w)); // (w0 + w2, w1 + w3)
        return _mm_cvtss_f32(_mm_add_ss(pair, _mm_shuffle_ps(pair, pair, 1)));
    }
};

float dot_sse2(const float* x, const float* h, uint32_t n) {
    sums s;
    for (const float* const end = x + n; x != end; x += kDotBlock, h += kDotBlock)
        s.add(x, h);
    return s.fold();
}

void dot2_sse2(const float* xa, const float* ha, const float* xb, const float* hb, uint32_t n,
               float* out) {
    sums a;
    sums b;
    const float* const end = xa + n;
    if (ha == hb) {
        // One row for two windows (two channels): each coefficient is loaded once.
        for (; xa != end; xa += kDotBlock, xb += kDotBlock, ha += kDotBlock) {
            const __m128 h[4] = {_mm_loadu_ps(ha), _mm_loadu_ps(ha + 4), _mm_loadu_ps(ha + 8),
                                 _mm_loadu_ps(ha + 12)};
            a.add(xa, h);
            b.add(xb, h);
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

constexpr dot_kernels kSse2 = {dot_sse2, dot2_sse2};

} // namespace

const dot_kernels* sse2_dot_built() {
    return &kSse2;
}

} // namespace bv::sinc

#else

namespace bv::sinc {
const dot_kernels* sse2_dot_built() {
    return nullptr;
}
} // namespace bv::sinc

#endif
