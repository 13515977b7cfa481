// SSE2 conversion kernels: the baseline of every x86-64 CPU.
//
// Each loop body is the vector form of the per-sample formula in convert_kernels.h and must give
// the same bits. Loads come before the stores of the same block, so the narrowing and same-size
// kernels also work in place.
#include "pcm/convert_simd.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace bv::pcm {
namespace {

inline __m128i load_i(const unsigned char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline __m128 load_f(const unsigned char* p) {
    return _mm_loadu_ps(reinterpret_cast<const float*>(p));
}
inline void store_i(unsigned char* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
inline void store_f(unsigned char* p, __m128 v) {
    _mm_storeu_ps(reinterpret_cast<float*>(p), v);
}

inline const unsigned char* in_bytes(const void* p) {
    return static_cast<const unsigned char*>(p);
}
inline unsigned char* out_bytes(void* p) {
    return static_cast<unsigned char*>(p);
}

inline __m128i sign_bit_8() {
    return _mm_set1_epi8(static_cast<char>(0x80));
}

// Truncation of four floats already clamped to [-32767, 32767] (or to the s24 range): only NaN
// makes cvttps2dq return INT32_MIN; the callers turn that into 0.
inline __m128i clamp_truncate(__m128 x, __m128 scale, __m128 lo, __m128 hi) {
    // min/max return their second operand when one is NaN, so NaN survives both and reaches the
    // conversion, while +-inf and large values clamp.
    const __m128 p = _mm_mul_ps(x, scale);
    return _mm_cvttps_epi32(_mm_max_ps(lo, _mm_min_ps(hi, p)));
}
inline __m128i zero_int_min_32(__m128i v) {
    return _mm_andnot_si128(_mm_cmpeq_epi32(v, _mm_set1_epi32(INT32_MIN)), v);
}

uint64_t u8_to_s16(void* dst, const void* src, uint64_t count) {
    const unsigned char* in = in_bytes(src);
    unsigned char* out = out_bytes(dst);
    const __m128i zero = _mm_setzero_si128();
    uint64_t i = 0;
    for (; i + 16 <= count; i += 16) {
        // x ^ 0x80 is x - 128 as a signed byte; in the high byte it is (x - 128) * 256.
        const __m128i x = _mm_xor_si128(load_i(in + i), sign_bit_8());
        store_i(out + 2 * i, _mm_unpacklo_epi8(zero, x));
        store_i(out + 2 * i + 16, _mm_unpackhi_epi8(zero, x));
    }
    return i;
}

uint64_t u8_to_s32(void* dst, const void* src, uint64_t count) {
    const unsigned char* in = in_bytes(src);
    unsigned char* out = out_bytes(dst);
    const __m128i zero = _mm_setzero_si128();
    uint64_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i x = _mm_xor_si128(load_i(in + i), sign_bit_8());
        const __m128i lo = _mm_unpacklo_epi8(zero, x);
        const __m128i hi = _mm_unpackhi_epi8(zero, x);
        store_i(out + 4 * i, _mm_unpacklo_epi16(zero, lo));
        store_i(out + 4 * i + 16, _mm_unpackhi_epi16(zero, lo));
        store_i(out + 4 * i + 32, _mm_unpacklo_epi16(zero, hi));
        store_i(out + 4 * i + 48, _mm_unpackhi_epi16(zero, hi));
    }
    return i;
}

uint64_t u8_to_f32(void* dst, const void* src, uint64_t count) {
    const unsigned char* in = in_bytes(src);
    unsigned char* out = out_bytes(dst);
    const __m128i zero = _mm_setzero_si128();
    const __m128 scale = _mm_set1_ps(0.0078431377f);
    const __m128 one = _mm_set1_ps(1.0f);
    uint64_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i x = load_i(in + i);
        const __m128i lo = _mm_unpacklo_epi8(x, zero);
        const __m128i hi = _mm_unpackhi_epi8(x, zero);
        const __m128i q[4] = {_mm_unpacklo_epi16(lo, zero), _mm_unpackhi_epi16(lo, zero),
                              _mm_unpacklo_epi16(hi, zero), _mm_unpackhi_epi16(hi, zero)};
        for (int k = 0; k < 4; ++k) {
            const __m128 f = _mm_sub_ps(_mm_mul_ps(_mm_cvtepi32_ps(q[k]), scale), one);
            store_f(out + 4 * i + 16 * static_cast<unsigned>(k), f);
        }
    }
    return i;
}

uint64_t s16_to_u8(void* dst, const void* src, uint64_t count) {
    const unsigned char* in = in_bytes(src);
    unsigned char* out = out_bytes(dst);
    uint64_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i a = _mm_srai_epi16(load_i(in + 2 * i), 8);
        const __m128i b = _mm_srai_epi16(load_i(in + 2 * i + 16), 8);
        store_i(out + i, _mm_xor_si128(_mm_packs_epi16(a, b), sign_bit_8()));
    }
    return i;
}

uint64_t s16_to_s32(void* dst, const void* src, uint64_t count) {
    const unsigned char* in = in_bytes(src);
    unsigned char* out = out_bytes(dst);
    const __m128i zero = _mm_setzero_si128();
    uint64_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i a = load_i(in + 2 * i);
        const __m128i b = load_i(in + 2 * i + 16);
        store_i(out + 4 * i, _mm_unpacklo_epi16(zero, a));
        store_i(out + 4 * i + 16, _mm_unpackhi_epi16(zero, a));
        store_i(out + 4 * i + 32, _mm_unpacklo_epi16(zero, b));
        store_i(out + 4 * i + 48, _mm_unpackhi_epi16(zero, b));
    }
    return i;
}

uint64_t s16_to_f32(void* dst, const void* src, uint64_t count) {
    const unsigned char* in = in_bytes(src);
    unsigned char* out = out_bytes(dst);
    const __m128i zero = _mm_setzero_si128();
    // x * 65536 converts exactly, and 2^-31 brings it to x * 2^-15 exactly.
    const __m128 scale = _mm_set1_ps(0x1p-31f);
    uint64_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i a = load_i(in + 2 * i);
        const __m128i b = load_i(in + 2 * i + 16);
        const __m128i q[4] = {_mm_unpacklo_epi16(zero, a), _mm_unpackhi_epi16(zero, a),
                              _mm_unpacklo_epi16(zero, b), _mm_unpackhi_epi16(zero, b)};
        for (int k = 0; k < 4; ++k) {
            store_f(out + 4 * i + 16 * static_cast<unsigned>(k),
                    _mm_mul_ps(_mm_cvtepi32_ps(q[k]), scale));
        }
    }
    return i;
}

uint64_t s32_to_u8(void* dst, const void* src, uint64_t count) {
    const unsigned char* in = in_bytes(src);
    unsigned char* out = out_bytes(dst);
    uint64_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i a = _mm_srai_epi32(load_i(in + 4 * i), 24);
        const __m128i b = _mm_srai_epi32(load_i(in + 4 * i + 16), 24);
        const __m128i c = _mm_srai_epi32(load_i(in + 4 * i + 32), 24);
        const __m128i d = _mm_srai_epi32(load_i(in + 4 * i + 48), 24);
        const __m128i v = _mm_packs_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
        store_i(out + i, _mm_xor_si128(v, sign_bit_8()));
    }
    return i;
}

uint64_t s32_to_s16(void* dst, const void* src, uint64_t count) {
    const unsigned char* in = in_bytes(src);
    unsigned char* out = out_bytes(dst);
    uint64_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i a = _mm_srai_epi32(load_i(in + 4 * i), 16);
        const __m128i b = _mm_srai_epi32(load_i(in + 4 * i + 16), 16);
        const __m128i c = _mm_srai_epi32(load_i(in + 4 * i + 32), 16);
        const __m128i d = _mm_srai_epi32(load_i(in + 4 * i + 48), 16);
        store_i(out + 2 * i, _mm_packs_epi32(a, b));
        store_i(out + 2 * i + 16, _mm_packs_epi32(c, d));
    }
    return i;
}

uint64_t s32_to_f32(void* dst, const void* src, uint64_t count) {
    const unsigned char* in = in_bytes(src);
    unsigned char* out = out_bytes(dst);
    // Rounding x to float and then scaling by a power of two equals scaling in double and then
    // rounding: the scaling is exact either way.
    const __m128 scale = _mm_set1_ps(0x1p-31f);
    uint64_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128 a = _mm_cvtepi32_ps(load_i(in + 4 * i));
        const __m128 b = _mm_cvtepi32_ps(load_i(in + 4 * i + 16));
        store_f(out + 4 * i, _mm_mul_ps(a, scale));
        store_f(out + 4 * i + 16, _mm_mul_ps(b, scale));
    }
    return i;
}

uint64_t f32_to_u8(void* dst, const void* src, uint64_t count) {
    const unsigned char* in = in_bytes(src);
    unsigned char* out = out_bytes(dst);
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 minus_one = _mm_set1_ps(-1.0f);
    const __m128 half_range = _mm_set1_ps(127.5f);
    uint64_t i = 0;
    for (; i + 16 <= count; i += 16) {
        __m128i q[4];
        for (int k = 0; k < 4; ++k) {
            const __m128 x = load_f(in + 4 * i + 16 * static_cast<unsigned>(k));
            // NaN survives the clamp (see clamp_truncate) and truncates to INT32_MIN.
            const __m128 t = _mm_max_ps(minus_one, _mm_min_ps(one, x));
            q[k] = _mm_cvttps_epi32(_mm_mul_ps(_mm_add_ps(t, one), half_range));
        }
        // Results are 0..255, and NaN saturates to -32768; max with the value shifted right by 8
        // keeps the former and turns the latter into 128.
        __m128i a = _mm_packs_epi32(q[0], q[1]);
        __m128i b = _mm_packs_epi32(q[2], q[3]);
        a = _mm_max_epi16(a, _mm_srli_epi16(a, 8));
        b = _mm_max_epi16(b, _mm_srli_epi16(b, 8));
        store_i(out + i, _mm_packus_epi16(a, b));
    }
    return i;
}

uint64_t f32_to_s16(void* dst, const void* src, uint64_t count) {
    const unsigned char* in = in_bytes(src);
    unsigned char* out = out_bytes(dst);
    const __m128 scale = _mm_set1_ps(32767.0f);
    const __m128 lo = _mm_set1_ps(-32767.0f);
    const __m128 hi = _mm_set1_ps(32767.0f);
    const __m128i nan_result = _mm_set1_epi16(INT16_MIN);
    uint64_t i = 0;
    for (; i + 16 <= count; i += 16) {
        // Clamping the product instead of the input gives the same result: the product is
        // monotonic and +-1 * 32767 is exact.
        const __m128i a = clamp_truncate(load_f(in + 4 * i), scale, lo, hi);
        const __m128i b = clamp_truncate(load_f(in + 4 * i + 16), scale, lo, hi);
        const __m128i c = clamp_truncate(load_f(in + 4 * i + 32), scale, lo, hi);
        const __m128i d = clamp_truncate(load_f(in + 4 * i + 48), scale, lo, hi);
        // Only NaN packs to -32768.
        const __m128i v0 = _mm_packs_epi32(a, b);
        const __m128i v1 = _mm_packs_epi32(c, d);
        store_i(out + 2 * i, _mm_andnot_si128(_mm_cmpeq_epi16(v0, nan_result), v0));
        store_i(out + 2 * i + 16, _mm_andnot_si128(_mm_cmpeq_epi16(v1, nan_result), v1));
    }
    return i;
}

uint64_t f32_to_s32(void* dst, const void* src, uint64_t count) {
    const unsigned char* in = in_bytes(src);
    unsigned char* out = out_bytes(dst);
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 minus_one = _mm_set1_ps(-1.0f);
    const __m128d scale = _mm_set1_pd(2147483647.0);
    uint64_t i = 0;
    for (; i + 4 <= count; i += 4) {
        // Clamping in single precision is exact, and so is widening to double.
        const __m128 t = _mm_max_ps(minus_one, _mm_min_ps(one, load_f(in + 4 * i)));
        const __m128d lo = _mm_mul_pd(_mm_cvtps_pd(t), scale);
        const __m128d hi = _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(t, t)), scale);
        const __m128i v = _mm_unpacklo_epi64(_mm_cvttpd_epi32(lo), _mm_cvttpd_epi32(hi));
        store_i(out + 4 * i, zero_int_min_32(v));
    }
    return i;
}

constexpr convert_kernel_table kSse2Kernels = {
    u8_to_s16, nullptr,    u8_to_s32,  u8_to_f32,  // from u8
    s16_to_u8, nullptr,    s16_to_s32, s16_to_f32, // from s16
    nullptr,   nullptr,    nullptr,    nullptr,    // from s24
    s32_to_u8, s32_to_s16, nullptr,    s32_to_f32, // from s32
    f32_to_u8, f32_to_s16, nullptr,    f32_to_s32, // from f32
};

} // namespace

const convert_kernel_table* sse2_convert_kernels_built() {
    return &kSse2Kernels;
}

} // namespace bv::pcm

#else

namespace bv::pcm {
const convert_kernel_table* sse2_convert_kernels_built() {
    return nullptr;
}
} // namespace bv::pcm

#endif
