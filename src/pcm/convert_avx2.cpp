// AVX2 conversion kernels, used when the CPU has AVX2 (the build compiles this file with -mavx2).
//
// Same contract as the SSE2 kernels: bit-identical to the per-sample formulas, loads of a block
// before its stores so that narrowing and same-size kernels work in place. Only
// convert_simd.h is included: it has no inline functions, so nothing compiled here for AVX2 can
// end up shared with code that runs on every CPU.
#include "pcm/convert_simd.h"

#if defined(__AVX2__)
#include <immintrin.h>

namespace bv::pcm {
namespace {

inline __m128i load_128(const unsigned char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline __m128i load_64(const unsigned char* p) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
inline __m256i load_i(const unsigned char* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
inline __m256 load_f(const unsigned char* p) {
    return _mm256_loadu_ps(reinterpret_cast<const float*>(p));
}
inline void store_64(unsigned char* p, __m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}
inline void store_128(unsigned char* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
inline void store_i(unsigned char* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
inline void store_f(unsigned char* p, __m256 v) {
    _mm256_storeu_ps(reinterpret_cast<float*>(p), v);
}

inline const unsigned char* in_bytes(const void* p) {
    return static_cast<const unsigned char*>(p);
}
inline unsigned char* out_bytes(void* p) {
    return static_cast<unsigned char*>(p);
}

// Packing instructions work within 128-bit lanes; this puts the 64-bit quarters back in order.
constexpr int kQuartersInOrder = 0xD8; // 0, 2, 1, 3

// Eight floats scaled, clamped to [lo, hi] and truncated. min/max return their second operand
// when one is NaN, so NaN survives both and truncates to INT32_MIN, which nothing else gives.
inline __m256i clamp_truncate(__m256 x, __m256 scale, __m256 lo, __m256 hi) {
    const __m256 p = _mm256_mul_ps(x, scale);
    return _mm256_cvttps_epi32(_mm256_max_ps(lo, _mm256_min_ps(hi, p)));
}
inline __m256i zero_int_min_32(__m256i v) {
    return _mm256_andnot_si256(_mm256_cmpeq_epi32(v, _mm256_set1_epi32(INT32_MIN)), v);
}

// The 24-bit samples 0..3 of a lane in bytes 1..3 of each 32-bit element (that is, x * 256), from
// two 16-byte loads at byte offsets 0 and 8 of 24 packed bytes: nothing past them is read.
inline __m256i s24_block_as_s32(const unsigned char* p) {
    const __m256i v =
        _mm256_inserti128_si256(_mm256_castsi128_si256(load_128(p)), load_128(p + 8), 1);
    const __m256i shuffle = _mm256_setr_epi8(
        -1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11,      // samples 0..3 at offset 0
        -1, 4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15); // samples 4..7 at offset 8
    return _mm256_shuffle_epi8(v, shuffle);
}

// Bytes 1..3 of eight 32-bit elements, packed into 24 bytes (16 + 8 stores, nothing past them).
inline void store_s32_high_bytes_as_s24(unsigned char* p, __m256i v) {
    const __m256i shuffle =
        _mm256_setr_epi8(1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -1, -1, -1, -1, 1, 2, 3, 5, 6, 7,
                         9, 10, 11, 13, 14, 15, -1, -1, -1, -1);
    const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v, shuffle),
                                                       _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
    store_128(p, _mm256_castsi256_si128(packed));
    store_64(p + 16, _mm256_extracti128_si256(packed, 1));
}

uint64_t u8_to_s16(void* dst, const void* src, uint64_t count) {
    const unsigned char* in = in_bytes(src);
    unsigned char* out = out_bytes(dst);
    const __m128i sign = _mm_set1_epi8(static_cast<char>(0x80));
    uint64_t i = 0;
    for (; i + 32 <= count; i += 32) {
        // x ^ 0x80 is x - 128 as a signed byte.
        const __m256i a = _mm256_cvtepi8_epi16(_mm_xor_si128(load_128(in + i), sign));
        const __m256i b = _mm256_cvtepi8_epi16(_mm_xor_si128(load_128(in + i + 16), sign));
        store_i(out + 2 * i, _mm256_slli_epi16(a, 8));
        store_i(out + 2 * i + 32, _mm256_slli_epi16(b, 8));
    }
    return i;
}

uint64_t u8_to_s24(void* dst, const void* src, uint64_t count) {
    const unsigned char* in = in_bytes(src);
    unsigned char* out = out_bytes(dst);
    const __m128i sign = _mm_set1_epi8(static_cast<char>(0x80));
    // Sample k becomes bytes 0, 0, x ^ 0x80 at 3k; three 16-byte pieces of the 48 output bytes.
    const __m128i piece0 = _mm_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1);
    const __m128i piece1 = _mm_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1);
    const __m128i piece2 =
        _mm_setr_epi8(10, -1, -1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15);
    uint64_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i x = _mm_xor_si128(load_128(in + i), sign);
        store_128(out + 3 * i, _mm_shuffle_epi8(x, piece0));
        store_128(out + 3 * i + 16, _mm_shuffle_epi8(x, piece1));
        store_128(out + 3 * i + 32, _mm_shuffle_epi8(x, piece2));
    }
    return i;
}

uint64_t u8_to_s32(void* dst, const void* src, uint64_t count) {
    const unsigned char* in = in_bytes(src);
    unsigned char* out = out_bytes(dst);
    const __m128i sign = _mm_set1_epi8(static_cast<char>(0x80));
    uint64_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i x = _mm_xor_si128(load_128(in + i), sign);
        const __m256i a = _mm256_cvtepi8_epi32(x);
        const __m256i b = _mm256_cvtepi8_epi32(_mm_srli_si128(x, 8));
        store_i(out + 4 * i, _mm256_slli_epi32(a, 24));
        store_i(out + 4 * i + 32, _mm256_slli_epi32(b, 24));
    }
    return i;
}

uint64_t u8_to_f32(void* dst, const void* src, uint64_t count) {
    const unsigned char* in = in_bytes(src);
    unsigned char* out = out_bytes(dst);
    const __m256 scale = _mm256_set1_ps(0.0078431377f);
    const __m256 one = _mm256_set1_ps(1.0f);
    uint64_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256i a = _mm256_cvtepu8_epi32(load_64(in + i));
        const __m256i b = _mm256_cvtepu8_epi32(load_64(in + i + 8));
        store_f(out + 4 * i, _mm256_sub_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(a), scale), one));
        store_f(out + 4 * i + 32, _mm256_sub_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(b), scale), one));
    }
    return i;
}

uint64_t s16_to_u8(void* dst, const void* src, uint64_t count) {
    const unsigned char* in = in_bytes(src);
    unsigned char* out = out_bytes(dst);
    const __m256i sign = _mm256_set1_epi8(static_cast<char>(0x80));
    uint64_t i = 0;
    for (; i + 32 <= count; i += 32) {
        const __m256i a = _mm256_srai_epi16(load_i(in + 2 * i), 8);
        const __m256i b = _mm256_srai_epi16(load_i(in + 2 * i + 32), 8);
        const __m256i v = _mm256_permute4x64_epi64(_mm256_packs_epi16(a, b), kQuartersInOrder);
        store_i(out + i, _mm256_xor_si256(v, sign));
    }
    return i;
}

uint64_t s16_to_s24(void* dst, const void* src, uint64_t count) {
    const unsigned char* in = in_bytes(src);
    unsigned char* out = out_bytes(dst);
    // Sample k becomes bytes 0, lo, hi at 3k. The 48 output bytes of 16 samples come in three
    // pieces, each shuffled from a 16-byte load that holds its samples (at offsets 0, 8 and 16).
    const __m128i piece0 = _mm_setr_epi8(-1, 0, 1, -1, 2, 3, -1, 4, 5, -1, 6, 7, -1, 8, 9, -1);
    const __m128i piece1 = _mm_setr_epi8(2, 3, -1, 4, 5, -1, 6, 7, -1, 8, 9, -1, 10, 11, -1, 12);
    const __m128i piece2 = _mm_setr_epi8(5, -1, 6, 7, -1, 8, 9, -1, 10, 11, -1, 12, 13, -1, 14, 15);
    uint64_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const unsigned char* p = in + 2 * i;
        store_128(out + 3 * i, _mm_shuffle_epi8(load_128(p), piece0));
        store_128(out + 3 * i + 16, _mm_shuffle_epi8(load_128(p + 8), piece1));
        store_128(out + 3 * i + 32, _mm_shuffle_epi8(load_128(p + 16), piece2));
    }
    return i;
}

uint64_t s16_to_s32(void* dst, const void* src, uint64_t count) {
    const unsigned char* in = in_bytes(src);
    unsigned char* out = out_bytes(dst);
    const __m256i zero = _mm256_setzero_si256();
    uint64_t i = 0;
    for (; i + 32 <= count; i += 32) {
        // Quarters 0, 2 | 1, 3: unpacking within lanes then yields samples in order.
        const __m256i a = _mm256_permute4x64_epi64(load_i(in + 2 * i), kQuartersInOrder);
        const __m256i b = _mm256_permute4x64_epi64(load_i(in + 2 * i + 32), kQuartersInOrder);
        store_i(out + 4 * i, _mm256_unpacklo_epi16(zero, a));
        store_i(out + 4 * i + 32, _mm256_unpackhi_epi16(zero, a));
        store_i(out + 4 * i + 64, _mm256_unpacklo_epi16(zero, b));
        store_i(out + 4 * i + 96, _mm256_unpackhi_epi16(zero, b));
    }
    return i;
}

uint64_t s16_to_f32(void* dst, const void* src, uint64_t count) {
    const unsigned char* in = in_bytes(src);
    unsigned char* out = out_bytes(dst);
    const __m256i zero = _mm256_setzero_si256();
    // x * 65536 converts exactly, and 2^-31 brings it to x * 2^-15 exactly.
    const __m256 scale = _mm256_set1_ps(0x1p-31f);
    uint64_t i = 0;
    for (; i + 32 <= count; i += 32) {
        const __m256i a = _mm256_permute4x64_epi64(load_i(in + 2 * i), kQuartersInOrder);
        const __m256i b = _mm256_permute4x64_epi64(load_i(in + 2 * i + 32), kQuartersInOrder);
        const __m256i q[4] = {_mm256_unpacklo_epi16(zero, a), _mm256_unpackhi_epi16(zero, a),
                              _mm256_unpacklo_epi16(zero, b), _mm256_unpackhi_epi16(zero, b)};
        for (int k = 0; k < 4; ++k) {
            store_f(out + 4 * i + 32 * static_cast<unsigned>(k),
                    _mm256_mul_ps(_mm256_cvtepi32_ps(q[k]), scale));
        }
    }
    return i;
}

uint64_t s24_to_u8(void* dst, const void* src, uint64_t count) {
    const unsigned char* in = in_bytes(src);
    unsigned char* out = out_bytes(dst);
    const __m128i sign = _mm_set1_epi8(static_cast<char>(0x80));
    const __m256i pick = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    uint64_t i = 0;
    for (; i + 16 <= count; i += 16) {
        // (x >> 16) + 128: the top byte of x * 256, as one byte per 32-bit element.
        const __m256i a = _mm256_srai_epi32(s24_block_as_s32(in + 3 * i), 24);
        const __m256i b = _mm256_srai_epi32(s24_block_as_s32(in + 3 * i + 24), 24);
        const __m256i w = _mm256_packs_epi32(a, b); // lanes: a0-3 b0-3 | a4-7 b4-7
        const __m256i v = _mm256_packs_epi16(w, w); // 8 bytes per lane, duplicated
        const __m256i ordered = _mm256_permutevar8x32_epi32(v, pick); // a0-3 a4-7 b0-3 b4-7
        store_128(out + i, _mm_xor_si128(_mm256_castsi256_si128(ordered), sign));
    }
    return i;
}

uint64_t s24_to_s16(void* dst, const void* src, uint64_t count) {
    const unsigned char* in = in_bytes(src);
    unsigned char* out = out_bytes(dst);
    uint64_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256i a = _mm256_srai_epi32(s24_block_as_s32(in + 3 * i), 16);
        const __m256i b = _mm256_srai_epi32(s24_block_as_s32(in + 3 * i + 24), 16);
        store_i(out + 2 * i, _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), kQuartersInOrder));
    }
    return i;
}

uint64_t s24_to_s32(void* dst, const void* src, uint64_t count) {
    const unsigned char* in = in_bytes(src);
    unsigned char* out = out_bytes(dst);
    uint64_t i = 0;
    for (; i + 16 <= count; i += 16) {
        store_i(out + 4 * i, s24_block_as_s32(in + 3 * i));
        store_i(out + 4 * i + 32, s24_block_as_s32(in + 3 * i + 24));
    }
    return i;
}

uint64_t s24_to_f32(void* dst, const void* src, uint64_t count) {
    const unsigned char* in = in_bytes(src);
    unsigned char* out = out_bytes(dst);
    // x * 256 converts exactly, and 2^-31 brings it to x * 2^-23 exactly.
    const __m256 scale = _mm256_set1_ps(0x1p-31f);
    uint64_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256 a = _mm256_cvtepi32_ps(s24_block_as_s32(in + 3 * i));
        const __m256 b = _mm256_cvtepi32_ps(s24_block_as_s32(in + 3 * i + 24));
        store_f(out + 4 * i, _mm256_mul_ps(a, scale));
        store_f(out + 4 * i + 32, _mm256_mul_ps(b, scale));
    }
    return i;
}

uint64_t s32_to_u8(void* dst, const void* src, uint64_t count) {
    const unsigned char* in = in_bytes(src);
    unsigned char* out = out_bytes(dst);
    const __m256i sign = _mm256_set1_epi8(static_cast<char>(0x80));
    const __m256i pick = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    uint64_t i = 0;
    for (; i + 32 <= count; i += 32) {
        const __m256i a = _mm256_srai_epi32(load_i(in + 4 * i), 24);
        const __m256i b = _mm256_srai_epi32(load_i(in + 4 * i + 32), 24);
        const __m256i c = _mm256_srai_epi32(load_i(in + 4 * i + 64), 24);
        const __m256i d = _mm256_srai_epi32(load_i(in + 4 * i + 96), 24);
        // Lanes after both packs: a0-3 b0-3 c0-3 d0-3 | a4-7 b4-7 c4-7 d4-7.
        const __m256i v = _mm256_packs_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
        store_i(out + i, _mm256_xor_si256(_mm256_permutevar8x32_epi32(v, pick), sign));
    }
    return i;
}

uint64_t s32_to_s16(void* dst, const void* src, uint64_t count) {
    const unsigned char* in = in_bytes(src);
    unsigned char* out = out_bytes(dst);
    uint64_t i = 0;
    for (; i + 32 <= count; i += 32) {
        const __m256i a = _mm256_srai_epi32(load_i(in + 4 * i), 16);
        const __m256i b = _mm256_srai_epi32(load_i(in + 4 * i + 32), 16);
        const __m256i c = _mm256_srai_epi32(load_i(in + 4 * i + 64), 16);
        const __m256i d = _mm256_srai_epi32(load_i(in + 4 * i + 96), 16);
        store_i(out + 2 * i, _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), kQuartersInOrder));
        store_i(out + 2 * i + 32,
                _mm256_permute4x64_epi64(_mm256_packs_epi32(c, d), kQuartersInOrder));
    }
    return i;
}

uint64_t s32_to_s24(void* dst, const void* src, uint64_t count) {
    const unsigned char* in = in_bytes(src);
    unsigned char* out = out_bytes(dst);
    uint64_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256i a = load_i(in + 4 * i);
        const __m256i b = load_i(in + 4 * i + 32);
        store_s32_high_bytes_as_s24(out + 3 * i, a);
        store_s32_high_bytes_as_s24(out + 3 * i + 24, b);
    }
    return i;
}

uint64_t s32_to_f32(void* dst, const void* src, uint64_t count) {
    const unsigned char* in = in_bytes(src);
    unsigned char* out = out_bytes(dst);
    // Rounding x to float and then scaling by a power of two equals scaling in double and then
    // rounding: the scaling is exact either way.
    const __m256 scale = _mm256_set1_ps(0x1p-31f);
    uint64_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256 a = _mm256_cvtepi32_ps(load_i(in + 4 * i));
        const __m256 b = _mm256_cvtepi32_ps(load_i(in + 4 * i + 32));
        store_f(out + 4 * i, _mm256_mul_ps(a, scale));
        store_f(out + 4 * i + 32, _mm256_mul_ps(b, scale));
    }
    return i;
}

uint64_t f32_to_u8(void* dst, const void* src, uint64_t count) {
    const unsigned char* in = in_bytes(src);
    unsigned char* out = out_bytes(dst);
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 minus_one = _mm256_set1_ps(-1.0f);
    const __m256 half_range = _mm256_set1_ps(127.5f);
    const __m256i pick = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    uint64_t i = 0;
    for (; i + 32 <= count; i += 32) {
        __m256i q[4];
        for (int k = 0; k < 4; ++k) {
            const __m256 x = load_f(in + 4 * i + 32 * static_cast<unsigned>(k));
            // NaN survives the clamp (see clamp_truncate) and truncates to INT32_MIN.
            const __m256 t = _mm256_max_ps(minus_one, _mm256_min_ps(one, x));
            q[k] = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_add_ps(t, one), half_range));
        }
        // Results are 0..255 and NaN saturates to -32768; max with the value shifted right by 8
        // keeps the former and turns the latter into 128.
        __m256i a = _mm256_packs_epi32(q[0], q[1]);
        __m256i b = _mm256_packs_epi32(q[2], q[3]);
        a = _mm256_max_epi16(a, _mm256_srli_epi16(a, 8));
        b = _mm256_max_epi16(b, _mm256_srli_epi16(b, 8));
        store_i(out + i, _mm256_permutevar8x32_epi32(_mm256_packus_epi16(a, b), pick));
    }
    return i;
}

uint64_t f32_to_s16(void* dst, const void* src, uint64_t count) {
    const unsigned char* in = in_bytes(src);
    unsigned char* out = out_bytes(dst);
    const __m256 scale = _mm256_set1_ps(32767.0f);
    const __m256 lo = _mm256_set1_ps(-32767.0f);
    const __m256 hi = _mm256_set1_ps(32767.0f);
    const __m256i lowest = _mm256_set1_epi16(-32767);
    const __m256i int_min = _mm256_set1_epi32(INT32_MIN);
    uint64_t i = 0;
    for (; i + 32 <= count; i += 32) {
        const __m256 x[4] = {load_f(in + 4 * i), load_f(in + 4 * i + 32), load_f(in + 4 * i + 64),
                             load_f(in + 4 * i + 96)};
        // Clamping the product instead of the input gives the same result: the product is
        // monotonic and +-1 * 32767 is exact. While no product is NaN or beyond the int32 range
        // (where truncation gives INT32_MIN), the clamp can wait for the packing: that saturates
        // at 32767, and a max brings -32768 up to -32767. This spares two float operations per
        // eight samples on the busiest execution ports.
        __m256i t[4];
        for (int k = 0; k < 4; ++k)
            t[k] = _mm256_cvttps_epi32(_mm256_mul_ps(x[k], scale));
        const __m256i least =
            _mm256_min_epi32(_mm256_min_epi32(t[0], t[1]), _mm256_min_epi32(t[2], t[3]));
        const __m256i special = _mm256_cmpeq_epi32(least, int_min);
        if (_mm256_testz_si256(special, special) != 0) {
            const __m256i v0 = _mm256_packs_epi32(t[0], t[1]);
            const __m256i v1 = _mm256_packs_epi32(t[2], t[3]);
            store_i(out + 2 * i,
                    _mm256_permute4x64_epi64(_mm256_max_epi16(v0, lowest), kQuartersInOrder));
            store_i(out + 2 * i + 32,
                    _mm256_permute4x64_epi64(_mm256_max_epi16(v1, lowest), kQuartersInOrder));
            continue;
        }
        // NaN or huge values in this block: clamp in float first. NaN then is the only value
        // that packs to -32768, and becomes 0.
        for (int k = 0; k < 4; ++k)
            t[k] = clamp_truncate(x[k], scale, lo, hi);
        const __m256i v0 = _mm256_packs_epi32(t[0], t[1]);
        const __m256i v1 = _mm256_packs_epi32(t[2], t[3]);
        const __m256i nan_result = _mm256_set1_epi16(INT16_MIN);
        const __m256i w0 = _mm256_andnot_si256(_mm256_cmpeq_epi16(v0, nan_result), v0);
        const __m256i w1 = _mm256_andnot_si256(_mm256_cmpeq_epi16(v1, nan_result), v1);
        store_i(out + 2 * i, _mm256_permute4x64_epi64(w0, kQuartersInOrder));
        store_i(out + 2 * i + 32, _mm256_permute4x64_epi64(w1, kQuartersInOrder));
    }
    return i;
}

uint64_t f32_to_s24(void* dst, const void* src, uint64_t count) {
    const unsigned char* in = in_bytes(src);
    unsigned char* out = out_bytes(dst);
    const __m256 scale = _mm256_set1_ps(8388607.0f);
    const __m256 lo = _mm256_set1_ps(-8388607.0f);
    const __m256 hi = _mm256_set1_ps(8388607.0f);
    uint64_t i = 0;
    for (; i + 16 <= count; i += 16) {
        // As for s16: the clamped product equals the product of the clamped input.
        const __m256i a = clamp_truncate(load_f(in + 4 * i), scale, lo, hi);
        const __m256i b = clamp_truncate(load_f(in + 4 * i + 32), scale, lo, hi);
        // x * 256 puts the three low bytes where the s32 to s24 packing takes them from, and it
        // turns the INT32_MIN of NaN into 0.
        store_s32_high_bytes_as_s24(out + 3 * i, _mm256_slli_epi32(a, 8));
        store_s32_high_bytes_as_s24(out + 3 * i + 24, _mm256_slli_epi32(b, 8));
    }
    return i;
}

uint64_t f32_to_s32(void* dst, const void* src, uint64_t count) {
    const unsigned char* in = in_bytes(src);
    unsigned char* out = out_bytes(dst);
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 minus_one = _mm256_set1_ps(-1.0f);
    const __m256d scale = _mm256_set1_pd(2147483647.0);
    uint64_t i = 0;
    for (; i + 16 <= count; i += 16) {
        for (unsigned k = 0; k < 2; ++k) {
            // Clamping in single precision is exact, and so is widening to double. NaN survives
            // the clamp and truncates to INT32_MIN, which nothing else gives.
            const __m256 t =
                _mm256_max_ps(minus_one, _mm256_min_ps(one, load_f(in + 4 * i + 32 * k)));
            const __m256d lo = _mm256_mul_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(t)), scale);
            const __m256d hi = _mm256_mul_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(t, 1)), scale);
            const __m256i v = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm256_cvttpd_epi32(lo)), _mm256_cvttpd_epi32(hi), 1);
            store_i(out + 4 * i + 32 * k, zero_int_min_32(v));
        }
    }
    return i;
}

constexpr convert_kernel_table kAvx2Kernels = {
    u8_to_s16, u8_to_s24,  u8_to_s32,  u8_to_f32,  // from u8
    s16_to_u8, s16_to_s24, s16_to_s32, s16_to_f32, // from s16
    s24_to_u8, s24_to_s16, s24_to_s32, s24_to_f32, // from s24
    s32_to_u8, s32_to_s16, s32_to_s24, s32_to_f32, // from s32
    f32_to_u8, f32_to_s16, f32_to_s24, f32_to_s32, // from f32
};

} // namespace

const convert_kernel_table* avx2_convert_kernels_built() {
    return &kAvx2Kernels;
}

} // namespace bv::pcm

#else

namespace bv::pcm {
const convert_kernel_table* avx2_convert_kernels_built() {
    return nullptr;
}
} // namespace bv::pcm

#endif
