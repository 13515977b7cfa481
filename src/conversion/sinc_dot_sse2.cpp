// SSE2 inner product: the sixteen running sums in four registers (sums 0-3, 4-7, 8-11, 12-15).
#include "conversion/sinc_dot.h"

#if defined(__SSE2__)
#include "conversion/sinc_dot_loops.h"

#include <emmintrin.h>

namespace bv::sinc {
namespace {

// The Sums type for the templates in sinc_dot_loops.h: register k holds sums 4k to 4k + 3, and
// each operation keeps the scalar form's order of additions.
struct sums {
    struct block {
        __m128 v[4];
    };
    __m128 a0 = _mm_setzero_ps();
    __m128 a1 = _mm_setzero_ps();
    __m128 a2 = _mm_setzero_ps();
    __m128 a3 = _mm_setzero_ps();

    static block load(const float* h) {
        // Unaligned loads, because a window may start at any float.
        return {{_mm_loadu_ps(h), _mm_loadu_ps(h + 4), _mm_loadu_ps(h + 8), _mm_loadu_ps(h + 12)}};
    }
    void add(const float* x, const block& h) {
        a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_loadu_ps(x), h.v[0]));
        a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_loadu_ps(x + 4), h.v[1]));
        a2 = _mm_add_ps(a2, _mm_mul_ps(_mm_loadu_ps(x + 8), h.v[2]));
        a3 = _mm_add_ps(a3, _mm_mul_ps(_mm_loadu_ps(x + 12), h.v[3]));
    }
    static block load(const float* h, uint32_t r) {
        // Zeroed first, so registers past r hold zeros; r = 12 fills v[0] to v[2] and reads
        // nothing beyond h + 11.
        block b{};
        for (uint32_t k = 0; k < r / 4; ++k)
            b.v[k] = _mm_loadu_ps(h + 4 * k);
        return b;
    }
    void add(const float* x, const block& h, uint32_t r) {
        // r is 4, 8 or 12 here, so the first register is always needed and a3 never is.
        a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_loadu_ps(x), h.v[0]));
        // The tests also keep the loads inside the window: with r = 4, x + 4 and beyond are not
        // read.
        if (r > 4) a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_loadu_ps(x + 4), h.v[1]));
        if (r > 8) a2 = _mm_add_ps(a2, _mm_mul_ps(_mm_loadu_ps(x + 8), h.v[2]));
    }
    // v0-3 = sums j + (j + 8); v4-7 likewise; w = v0-3 + v4-7.
    float fold() const {
        // a0 + a2 pairs sum j with j + 8, and adding a1 + a3 brings in j + 4 and j + 12.
        // Regrouping would change the rounding.
        const __m128 w = _mm_add_ps(_mm_add_ps(a0, a2), _mm_add_ps(a1, a3));
        const __m128 pair = _mm_add_ps(w, _mm_movehl_ps(w, w)); // (w0 + w2, w1 + w3)
        // The shuffle brings w1 + w3 down to lane 0, where it is added to w0 + w2.
        return _mm_cvtss_f32(_mm_add_ss(pair, _mm_shuffle_ps(pair, pair, 1)));
    }
    // Stops at w, before the horizontal adds, so that fold4_with can finish four sums together.
    __m128 partial() const { return _mm_add_ps(_mm_add_ps(a0, a2), _mm_add_ps(a1, a3)); }
    static void fold4(const sums& a, const sums& b, const sums& c, const sums& d, float* out) {
        fold4_with(a, b, c, d, out);
    }
    static void fold8(const sums* s, float* out) {
        // frames_short keeps frame k's two channels in s[2k] and s[2k + 1], so this call yields
        // frames 0 and 1 and the next one frames 2 and 3.
        fold4_with(s[0], s[1], s[2], s[3], out);
        fold4_with(s[4], s[5], s[6], s[7], out + 4);
    }
};

// The short filter's registers.
struct lanes {
    // centre_with takes 4 * width inputs a pass: n = 23 runs as 16, then 4, then 3 in centre_tail.
    static constexpr uint32_t width = 4;
    static __m128 zero() { return _mm_setzero_ps(); }
    static __m128 set1(float v) { return _mm_set1_ps(v); }
    static __m128 load(const float* p) { return _mm_loadu_ps(p); }
    static void store(float* p, __m128 v) { _mm_storeu_ps(p, v); }
    static __m128 add(__m128 a, __m128 b) { return _mm_add_ps(a, b); }
    static __m128 mul(__m128 a, __m128 b) { return _mm_mul_ps(a, b); }
    static void interleave(__m128 a, __m128 b, __m128& lo, __m128& hi) {
        // Gives a0 b0 a1 b1, and the next line a2 b2 a3 b3: the two phases in output order.
        lo = _mm_unpacklo_ps(a, b);
        hi = _mm_unpackhi_ps(a, b);
    }
};

// Entries follow the member order of dot_kernels.
constexpr dot_kernels kSse2 = {dot_with<sums>, dot2_with<sums>, centre_with<lanes>,
                               frames_with<sums>};

} // namespace

const dot_kernels* sse2_dot_built() {
    return &kSse2;
}

} // namespace bv::sinc

#else

namespace bv::sinc {
const dot_kernels* sse2_dot_built() {
    // Null makes choose() fall back to kScalarDot.
    return nullptr;
}
} // namespace bv::sinc

#endif
