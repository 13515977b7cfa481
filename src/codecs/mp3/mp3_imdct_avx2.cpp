// AVX2 long-block IMDCT, used when the CPU has AVX2 (the build compiles this file with -mavx2):
// eight subbands at a time, one per lane, with the operations of the four-lane form in the same
// order and without fused multiply-adds, so both give the same values bit for bit.
#include "codecs/mp3/mp3_imdct.h"

#if defined(__AVX2__)
#include "codecs/mp3/mp3_imdct_long.h"

#include <immintrin.h>

namespace bv::mp3 {
namespace {

struct lanes8 {
    __m256 v;
};

inline lanes8 operator+(lanes8 a, lanes8 b) {
    return {_mm256_add_ps(a.v, b.v)};
}
inline lanes8 operator-(lanes8 a, lanes8 b) {
    return {_mm256_sub_ps(a.v, b.v)};
}
inline lanes8 operator*(lanes8 a, lanes8 b) {
    return {_mm256_mul_ps(a.v, b.v)};
}
inline lanes8 operator*(lanes8 a, float c) {
    return {_mm256_mul_ps(a.v, _mm256_set1_ps(c))};
}

// Values i..i+3 of eight consecutive subbands (p[18 l + i], l = 0..7) as v[0..3], lane l.
inline void load_block8(const float* p, lanes8* v) {
    __m128 a0 = _mm_loadu_ps(p), a1 = _mm_loadu_ps(p + 18), a2 = _mm_loadu_ps(p + 36),
           a3 = _mm_loadu_ps(p + 54);
    __m128 b0 = _mm_loadu_ps(p + 72), b1 = _mm_loadu_ps(p + 90), b2 = _mm_loadu_ps(p + 108),
           b3 = _mm_loadu_ps(p + 126);
    _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
    _MM_TRANSPOSE4_PS(b0, b1, b2, b3);
    v[0] = {_mm256_set_m128(b0, a0)};
    v[1] = {_mm256_set_m128(b1, a1)};
    v[2] = {_mm256_set_m128(b2, a2)};
    v[3] = {_mm256_set_m128(b3, a3)};
}

inline void store_block8(const lanes8* v, float* p) {
    __m128 a0 = _mm256_castps256_ps128(v[0].v), a1 = _mm256_castps256_ps128(v[1].v),
           a2 = _mm256_castps256_ps128(v[2].v), a3 = _mm256_castps256_ps128(v[3].v);
    __m128 b0 = _mm256_extractf128_ps(v[0].v, 1), b1 = _mm256_extractf128_ps(v[1].v, 1),
           b2 = _mm256_extractf128_ps(v[2].v, 1), b3 = _mm256_extractf128_ps(v[3].v, 1);
    _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
    _MM_TRANSPOSE4_PS(b0, b1, b2, b3);
    _mm_storeu_ps(p, a0);
    _mm_storeu_ps(p + 18, a1);
    _mm_storeu_ps(p + 36, a2);
    _mm_storeu_ps(p + 54, a3);
    _mm_storeu_ps(p + 72, b0);
    _mm_storeu_ps(p + 90, b1);
    _mm_storeu_ps(p + 108, b2);
    _mm_storeu_ps(p + 126, b3);
}

// Eight subbands per group.
struct lanes8_ops {
    using lane = lanes8;
    static lane window(uint32_t type, int i) { return {_mm256_set1_ps(kImdctWindows[type][i])}; }
    // The sign flipped, as the four-lane form's unary minus does (-0 for 0).
    static lane negate(lane v) { return {_mm256_xor_ps(v.v, _mm256_set1_ps(-0.0f))}; }
    static lane invert(lane v) {
        return {
            _mm256_mul_ps(v.v, _mm256_setr_ps(1.0f, -1.0f, 1.0f, -1.0f, 1.0f, -1.0f, 1.0f, -1.0f))};
    }
    static void store(float* p, lane v) { _mm256_storeu_ps(p, v.v); }
    static void load_block(const float* p, lane* v) { load_block8(p, v); }
    static void store_block(const lane* v, float* p) { store_block8(v, p); }
};

void long8(const float* X, uint32_t type, float* ov, float* out) {
    imdct_long_group<lanes8_ops>(X, type, ov, out);
}

} // namespace

imdct_long8_proc imdct_long8_avx2_built() {
    return long8;
}

} // namespace bv::mp3

#else

bv::mp3::imdct_long8_proc bv::mp3::imdct_long8_avx2_built() {
    return nullptr;
}

#endif
