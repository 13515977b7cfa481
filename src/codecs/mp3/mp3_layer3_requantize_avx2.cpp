// AVX2 requantisation loop, used when the CPU has AVX2 (the build compiles this file with
// -mavx2): eight lines at a time, the v^(4/3) table read by one gather, a band's last lines under
// a mask, the same multiplication per line as the four-lane form.
#include "codecs/mp3/mp3_layer3_requantize_run.h"

#if defined(__AVX2__)
#include "codecs/mp3/mp3_layer3_tables.h"

#include <immintrin.h>

namespace bv::mp3 {
namespace {

// Eight lines from is + i (the first `count` of them when a mask is given: the others are neither
// read nor written).
template <bool masked>
inline void lines8(const int32_t* is, float* xr, __m256 gains, __m256i mask, uint32_t count,
                   float gain) {
    const __m256i v = masked ? _mm256_maskload_epi32(is, mask)
                             : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(is));
    const __m256i magnitude = _mm256_abs_epi32(v);
    const __m256i beyond = _mm256_cmpgt_epi32(magnitude, _mm256_set1_epi32(128));
    if (!_mm256_testz_si256(beyond, beyond)) { // the shortcut above the table: line by line
        for (uint32_t k = 0; k < count; ++k)
            xr[k] = requantize_line(is[k], gain);
        return;
    }
    const __m256 scaled = _mm256_mul_ps(_mm256_i32gather_ps(kPow43, magnitude, 4), gains);
    const __m256 sign = _mm256_castsi256_ps(
        _mm256_and_si256(v, _mm256_set1_epi32(static_cast<int32_t>(0x80000000u))));
    const __m256 result = _mm256_or_ps(scaled, sign);
    if (masked)
        _mm256_maskstore_ps(xr, mask, result);
    else
        _mm256_storeu_ps(xr, result);
}

void run8(const int32_t* is, uint32_t start, uint32_t end, float gain, float* xr) {
    const __m256 gains = _mm256_set1_ps(gain);
    uint32_t i = start;
    for (; i + 8 <= end; i += 8)
        lines8<false>(is + i, xr + i, gains, __m256i{}, 8, gain);
    if (i < end) { // the last 1..7 lines of the band
        const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int32_t>(end - i)),
                                                _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        lines8<true>(is + i, xr + i, gains, mask, end - i, gain);
    }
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
