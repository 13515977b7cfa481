// AVX2 requantisation loop, used when the CPU has AVX2 (the build compiles this file with
// -mavx2): eight lines at a time, the v^(4/3) table read by one gather, the same multiplication
// per line as the four-lane form.
#include "codecs/mp3/mp3_layer3_requantize_run.h"

#if defined(__AVX2__)
#include "codecs/mp3/mp3_layer3_tables.h"

#include <immintrin.h>

namespace bv::mp3 {
namespace {

void run8(const int32_t* is, uint32_t start, uint32_t end, float gain, float* xr) {
    const __m256 gains = _mm256_set1_ps(gain);
    const __m256i tableEnd = _mm256_set1_epi32(128);
    const __m256i signBit = _mm256_set1_epi32(static_cast<int32_t>(0x80000000u));
    uint32_t i = start;
    for (; i + 8 <= end; i += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(is + i));
        const __m256i magnitude = _mm256_abs_epi32(v);
        const __m256i beyond = _mm256_cmpgt_epi32(magnitude, tableEnd);
        if (!_mm256_testz_si256(beyond, beyond)) {
            for (uint32_t k = i; k < i + 8; ++k)
                xr[k] = requantize_line(is[k], gain);
            continue;
        }
        const __m256 scaled = _mm256_mul_ps(_mm256_i32gather_ps(kPow43, magnitude, 4), gains);
        _mm256_storeu_ps(xr + i,
                         _mm256_or_ps(scaled, _mm256_castsi256_ps(_mm256_and_si256(v, signBit))));
    }
    if (i + 4 <= end) { // four more lines: the narrow bands and the ends of the wide ones
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(is + i));
        const __m128i magnitude = _mm_abs_epi32(v);
        const __m128i beyond = _mm_cmpgt_epi32(magnitude, _mm256_castsi256_si128(tableEnd));
        if (_mm_testz_si128(beyond, beyond)) {
            const __m128 scaled =
                _mm_mul_ps(_mm_i32gather_ps(kPow43, magnitude, 4), _mm256_castps256_ps128(gains));
            _mm_storeu_ps(xr + i, _mm_or_ps(scaled, _mm_castsi128_ps(_mm_and_si128(
                                                        v, _mm256_castsi256_si128(signBit)))));
            i += 4;
        }
    }
    for (; i < end; ++i)
        xr[i] = requantize_line(is[i], gain);
}

} // namespace

requantize_run_proc requantize_run_avx2_built() {
    return run8;
}

} // namespace bv::mp3

#else

bv::mp3::requantize_run_proc bv::mp3::requantize_run_avx2_built() {
    return nullptr;
}

#endif
