// AVX2 inner product, used when the CPU has AVX2 (the build compiles this file with -mavx2): the
// sixteen running sums in two registers (sums 0-7, 8-15), without fused multiply-adds.
#include "conversion/sinc_dot.h"

#if defined(__AVX2__)
#include "conversion/sinc_dot_loops.h"

#include <immintrin.h>

namespace bv::sinc {
namespace {

struct sums {
    struct block {
        __m256 v[2];
    };
    __m256 a0 = _mm256_setzero_ps();
    __m256 a1 = _mm256_setzero_ps();

    static block load(const float* h) { return {{_mm256_loadu_ps(h), _mm256_loadu_ps(h + 8)}}; }
    void add(const float* x, const block& h) {
        a0 = _mm256_add_ps(a0, _mm256_mul_ps(_mm256_loadu_ps(x), h.v[0]));
        a1 = _mm256_add_ps(a1, _mm256_mul_ps(_mm256_loadu_ps(x + 8), h.v[1]));
    }
    // Four values in the low lanes, zeros above.
    static __m256 low(const float* p) { return _mm256_zextps128_ps256(_mm_loadu_ps(p)); }
    static block load(const float* h, uint32_t r) {
        if (r == 4) return {{low(h), _mm256_setzero_ps()}};
        return {{_mm256_loadu_ps(h), r == 12 ? low(h + 8) : _mm256_setzero_ps()}};
    }
    void add(const float* x, const block& h, uint32_t r) {
        if (r == 4) {
            a0 = _mm256_add_ps(a0, _mm256_mul_ps(low(x), h.v[0]));
            return;
        }
        a0 = _mm256_add_ps(a0, _mm256_mul_ps(_mm256_loadu_ps(x), h.v[0]));
        if (r == 12) a1 = _mm256_add_ps(a1, _mm256_mul_ps(low(x + 8), h.v[1]));
    }
    // v = sums j + (j + 8); w = v0-3 + v4-7; then (w0 + w2) + (w1 + w3).
    float fold() const {
        const __m256 v = _mm256_add_ps(a0, a1);
        const __m128 w = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
        const __m128 pair = _mm_add_ps(w, _mm_movehl_ps(w, w));
        return _mm_cvtss_f32(_mm_add_ss(pair, _mm_shuffle_ps(pair, pair, 1)));
    }
    __m128 partial() const {
        const __m256 v = _mm256_add_ps(a0, a1);
        return _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    }
    static void fold4(const sums& a, const sums& b, const sums& c, const sums& d, float* out) {
        fold4_with(a, b, c, d, out);
    }
    // Two sums' w side by side: [w of a | w of b], w = v0-3 + v4-7.
    static __m256 pair(const sums& a, const sums& b) {
        const __m256 va = _mm256_add_ps(a.a0, a.a1);
        const __m256 vb = _mm256_add_ps(b.a0, b.a1);
        return _mm256_add_ps(_mm256_permute2f128_ps(va, vb, 0x20),
                             _mm256_permute2f128_ps(va, vb, 0x31));
    }
    // Pairs (0, 4), (1, 5), (2, 6), (3, 7), so that the in-lane shuffles below leave the eight
    // results in order: (w0 + w2, w1 + w3) of two pairs side by side, then those added.
    static void fold8(const sums* s, float* out) {
        const __m256 p04 = pair(s[0], s[4]);
        const __m256 p15 = pair(s[1], s[5]);
        const __m256 p26 = pair(s[2], s[6]);
        const __m256 p37 = pair(s[3], s[7]);
        const __m256 a = _mm256_add_ps(_mm256_shuffle_ps(p04, p15, _MM_SHUFFLE(1, 0, 1, 0)),
                                       _mm256_shuffle_ps(p04, p15, _MM_SHUFFLE(3, 2, 3, 2)));
        const __m256 b = _mm256_add_ps(_mm256_shuffle_ps(p26, p37, _MM_SHUFFLE(1, 0, 1, 0)),
                                       _mm256_shuffle_ps(p26, p37, _MM_SHUFFLE(3, 2, 3, 2)));
        _mm256_storeu_ps(out, _mm256_add_ps(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)),
                                            _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))));
    }
};

// The short filter's registers.
struct lanes {
    static constexpr uint32_t width = 8;
    static __m256 zero() { return _mm256_setzero_ps(); }
    static __m256 set1(float v) { return _mm256_set1_ps(v); }
    static __m256 load(const float* p) { return _mm256_loadu_ps(p); }
    static void store(float* p, __m256 v) { _mm256_storeu_ps(p, v); }
    static __m256 add(__m256 a, __m256 b) { return _mm256_add_ps(a, b); }
    static __m256 mul(__m256 a, __m256 b) { return _mm256_mul_ps(a, b); }
    static void interleave(__m256 a, __m256 b, __m256& lo, __m256& hi) {
        const __m256 l = _mm256_unpacklo_ps(a, b); // a0 b0 a1 b1 | a4 b4 a5 b5
        const __m256 u = _mm256_unpackhi_ps(a, b); // a2 b2 a3 b3 | a6 b6 a7 b7
        lo = _mm256_permute2f128_ps(l, u, 0x20);
        hi = _mm256_permute2f128_ps(l, u, 0x31);
    }
};

constexpr dot_kernels kAvx2 = {dot_with<sums>, dot2_with<sums>, centre_with<lanes>,
                               frames_with<sums>};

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
