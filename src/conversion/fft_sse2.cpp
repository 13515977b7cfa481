// SSE2 passes of the real FFT: four lanes.
#include "conversion/fft_kernels.h"

#if defined(__SSE2__)
#include "conversion/fft_loops.h"

#include <emmintrin.h>

namespace bv::fft {
namespace {

struct sse2 {
    using reg = __m128;
    static constexpr uint32_t kWidth = 4;
    // Measured: the fused passes save more memory traffic than their extra work costs.
    static constexpr bool kFuse = true;

    static reg load(const float* p) { return _mm_loadu_ps(p); }
    static void store(float* p, reg v) { _mm_storeu_ps(p, v); }
    static reg set1(float x) { return _mm_set1_ps(x); }
    static reg add(reg a, reg b) { return _mm_add_ps(a, b); }
    static reg sub(reg a, reg b) { return _mm_sub_ps(a, b); }
    static reg mul(reg a, reg b) { return _mm_mul_ps(a, b); }
    static reg negate(reg v) { return _mm_xor_ps(v, _mm_set1_ps(-0.0f)); }
    static reg reverse(reg v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }
    static void load_split(const float* p, reg& even, reg& odd) {
        const reg lo = _mm_loadu_ps(p);
        const reg hi = _mm_loadu_ps(p + 4);
        even = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
        odd = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
    }
    static void store_join(float* p, reg re, reg im) {
        _mm_storeu_ps(p, _mm_unpacklo_ps(re, im));
        _mm_storeu_ps(p + 4, _mm_unpackhi_ps(re, im));
    }
    // Only s = 1 lies below four lanes (the radix-2 stage, at s = m / 2, comes last).
    static reg load_twiddle(const float* t, uint32_t) { return _mm_loadu_ps(t); }
    static void store_groups(float* p, reg y0, reg y1, reg y2, reg y3, uint32_t) {
        _MM_TRANSPOSE4_PS(y0, y1, y2, y3);
        _mm_storeu_ps(p, y0);
        _mm_storeu_ps(p + 4, y1);
        _mm_storeu_ps(p + 8, y2);
        _mm_storeu_ps(p + 12, y3);
    }
};

constexpr kernels kSse2 = kernels_with<sse2>();

} // namespace

const kernels* sse2_kernels_built() {
    return &kSse2;
}

} // namespace bv::fft

#else

namespace bv::fft {
const kernels* sse2_kernels_built() {
    return nullptr;
}
} // namespace bv::fft

#endif
