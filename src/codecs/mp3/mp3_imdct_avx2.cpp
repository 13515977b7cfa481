// AVX2 long-block IMDCT, used when the CPU has AVX2 (the build compiles this file with -mavx2):
// eight subbands at a time, one per lane, with the operations of the four-lane form in the same
// order and without fused multiply-adds, so both give the same values bit for bit.
#include "codecs/mp3/mp3_imdct.h"

#if defined(__AVX2__)
#include "codecs/mp3/mp3_imdct_dct.h"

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
inline lanes8 operator*(lanes8 a, float c) {
    return {_mm256_mul_ps(a.v, _mm256_set1_ps(c))};
}
// The sign flipped, as the four-lane form's unary minus does (-0 for 0).
inline lanes8 negate(lanes8 a) {
    return {_mm256_xor_ps(a.v, _mm256_set1_ps(-0.0f))};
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

// Slots t0..t0+3, as imdct_slots4 makes them.
inline void slots8(const lanes8* y, const float* w, int t0, const lanes8* previous, lanes8* next,
                   float* out) {
    const __m256 inversion = _mm256_setr_ps(1.0f, -1.0f, 1.0f, -1.0f, 1.0f, -1.0f, 1.0f, -1.0f);
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
        const int t = t0 + k;
        const lanes8 z = t < 9 ? y[t + 9] : negate(y[26 - t]);
        next[k] = (t < 9 ? negate(y[8 - t]) : negate(y[t - 9])) * w[t + 18];
        __m256 o = (z * w[t] + previous[k]).v;
        if (t & 1) o = _mm256_mul_ps(o, inversion);
        _mm256_storeu_ps(out + t * 32, o);
    }
}

void long8(const float* X, uint32_t type, float* ov, float* out) {
    lanes8 y[18];
    {
        lanes8 in[18];
        load_block8(X, in);
        load_block8(X + 4, in + 4);
        load_block8(X + 8, in + 8);
        load_block8(X + 12, in + 12);
        load_block8(X + 14, in + 14);
        dct_iv_18(in, y);
    }
    const float* w = kImdctWindows[type];
    lanes8 previous[8], next[8];
#pragma GCC unroll 3
    for (int t0 = 0; t0 < 12; t0 += 4) {
        load_block8(ov + t0, previous);
        slots8(y, w, t0, previous, next, out);
        store_block8(next, ov + t0);
    }
    load_block8(ov + 12, previous);
    load_block8(ov + 14, previous + 4);
    slots8(y, w, 12, previous, next, out);
    slots8(y, w, 14, previous + 4, next + 4, out);
    store_block8(next, ov + 12);
    store_block8(next + 4, ov + 14);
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
