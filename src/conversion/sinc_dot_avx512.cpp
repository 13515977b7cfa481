// AVX-512F short filters of the FFT low-pass's direct part, used when the CPU has AVX-512F (the
// build compiles this file with -mavx512f): sixteen outputs per register.
#include "conversion/sinc_dot.h"

#if defined(__AVX512F__)
#include "conversion/sinc_dot_loops.h"

#include <immintrin.h>

namespace bv::sinc {
namespace {

struct lanes {
    static constexpr uint32_t width = 16;
    static __m512 zero() { return _mm512_setzero_ps(); }
    static __m512 set1(float v) { return _mm512_set1_ps(v); }
    static __m512 load(const float* p) { return _mm512_loadu_ps(p); }
    static void store(float* p, __m512 v) { _mm512_storeu_ps(p, v); }
    static __m512 add(__m512 a, __m512 b) { return _mm512_add_ps(a, b); }
    static __m512 mul(__m512 a, __m512 b) { return _mm512_mul_ps(a, b); }
    static void interleave(__m512 a, __m512 b, __m512& lo, __m512& hi) {
        // Index k < 16 takes a's lane, 16 + k b's.
        const __m512i first =
            _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
        const __m512i second =
            _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
        lo = _mm512_permutex2var_ps(a, first, b);
        hi = _mm512_permutex2var_ps(a, second, b);
    }
};

constexpr dot_kernels kAvx512 = {nullptr, nullptr, centre_with<lanes>, nullptr};

} // namespace

const dot_kernels* avx512_dot_built() {
    return &kAvx512;
}

} // namespace bv::sinc

#else

namespace bv::sinc {
const dot_kernels* avx512_dot_built() {
    return nullptr;
}
} // namespace bv::sinc

#endif
