// Sample-format conversion: the per-sample formulas and the vector kernel tables.
//
// The scalar functions here are the reference: every vector kernel must give bit-identical
// results, and the exported routines use them for whatever a vector kernel leaves over. The tests
// include this header to check the kernels against them.
#pragma once

#include "brivane.h"
#include "pcm/convert_simd.h"
#include "pcm/lcg.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace bv::pcm {

// ---- Sample access. Buffers carry no alignment promise, so every access goes through memcpy.

inline uint8_t read_u8(const unsigned char* p) {
    return *p;
}
inline int16_t read_s16(const unsigned char* p) {
    int16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
// Three bytes, little-endian, sign-extended from bit 23.
inline int32_t read_s24(const unsigned char* p) {
    const uint32_t u = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                       (static_cast<uint32_t>(p[2]) << 16);
    return static_cast<int32_t>(u << 8) >> 8;
}
inline int32_t read_s32(const unsigned char* p) {
    int32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline float read_f32(const unsigned char* p) {
    float v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void write_u8(unsigned char* p, uint8_t v) {
    *p = v;
}
inline void write_s16(unsigned char* p, int16_t v) {
    std::memcpy(p, &v, sizeof v);
}
// The three low bytes; bits above 23 are dropped.
inline void write_s24(unsigned char* p, int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    p[0] = static_cast<unsigned char>(u);
    p[1] = static_cast<unsigned char>(u >> 8);
    p[2] = static_cast<unsigned char>(u >> 16);
}
inline void write_s32(unsigned char* p, int32_t v) {
    std::memcpy(p, &v, sizeof v);
}
inline void write_f32(unsigned char* p, float v) {
    std::memcpy(p, &v, sizeof v);
}

// ---- Per-sample formulas. `d` is the dither value; 0 when the routine does not dither.

inline int32_t clamp_s32(int64_t v) {
    return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : v));
}
// NaN is handled by the callers before this. On x86 the explicit min/max keep the compiler from
// turning the clamp into branches, which mispredict on clipping signals.
inline float clamp_unit(float v) {
#if defined(__SSE__) || defined(__x86_64__)
    const __m128 c = _mm_min_ss(_mm_max_ss(_mm_set_ss(v), _mm_set_ss(-1.0f)), _mm_set_ss(1.0f));
    return _mm_cvtss_f32(c);
#else
    return v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v);
#endif
}

inline int16_t u8_to_s16(uint8_t x) {
    return static_cast<int16_t>((x - 128) * 256);
}
inline int32_t u8_to_s24(uint8_t x) {
    return (x - 128) * 65536;
}
inline int32_t u8_to_s32(uint8_t x) {
    return (x - 128) * 16777216;
}
// The factor is 1/127.5 rounded to single precision; it still maps 255 to exactly 1.
inline float u8_to_f32(uint8_t x) {
    return static_cast<float>(x) * 0.0078431377f - 1.0f;
}

inline uint8_t s16_to_u8(int16_t x, int32_t d) {
    int32_t t = x + d;
    t = t < -32768 ? -32768 : (t > 32767 ? 32767 : t);
    return static_cast<uint8_t>((t >> 8) + 128);
}
inline int32_t s16_to_s24(int16_t x) {
    return x * 256;
}
inline int32_t s16_to_s32(int16_t x) {
    return x * 65536;
}
inline float s16_to_f32(int16_t x) {
    return static_cast<float>(x) * 0x1p-15f;
}

inline uint8_t s24_to_u8(int32_t x, int32_t d) {
    const int32_t t = clamp_s32(static_cast<int64_t>(x * 256) + d);
    return static_cast<uint8_t>((t >> 24) + 128);
}
inline int16_t s24_to_s16(int32_t x, int32_t d) {
    const int32_t t = clamp_s32(static_cast<int64_t>(x * 256) + d);
    return static_cast<int16_t>(t >> 16);
}
inline int32_t s24_to_s32(int32_t x) {
    return x * 256;
}
inline float s24_to_f32(int32_t x) {
    return static_cast<float>(x) * 0x1p-23f;
}

inline uint8_t s32_to_u8(int32_t x, int32_t d) {
    const int32_t t = clamp_s32(static_cast<int64_t>(x) + d);
    return static_cast<uint8_t>((t >> 24) + 128);
}
inline int16_t s32_to_s16(int32_t x, int32_t d) {
    const int32_t t = clamp_s32(static_cast<int64_t>(x) + d);
    return static_cast<int16_t>(t >> 16);
}
inline int32_t s32_to_s24(int32_t x) {
    return x >> 8;
}
inline float s32_to_f32(int32_t x) {
    return static_cast<float>(static_cast<double>(x) * 0x1p-31);
}

// Float to integer: NaN gives silence, and clamping keeps the truncation in range.
inline uint8_t f32_to_u8(float x, float d) {
    const float t = x + d;
    if (t != t) return 128;
    return static_cast<uint8_t>(static_cast<int32_t>((clamp_unit(t) + 1.0f) * 127.5f));
}
inline int16_t f32_to_s16(float x, float d) {
    const float t = x + d;
    if (t != t) return 0;
    return static_cast<int16_t>(static_cast<int32_t>(clamp_unit(t) * 32767.0f));
}
inline int32_t f32_to_s24(float x) {
    if (x != x) return 0;
    return static_cast<int32_t>(clamp_unit(x) * 8388607.0f);
}
inline int32_t f32_to_s32(float x) {
    if (x != x) return 0;
    // Clamping before widening to double gives the same value: +-1 and every float are exact.
    return static_cast<int32_t>(static_cast<double>(clamp_unit(x)) * 2147483647.0);
}

// ---- Dither. The bounds are those of one step of the output format, seen from the input format.

struct dither_s32_bounds {
    int32_t lo;
    int32_t hi;
};
inline constexpr dither_s32_bounds kDitherToU8FromS16{-128, 127};
inline constexpr dither_s32_bounds kDitherToU8FromWide{-8388608, 8388607}; // s24 (as s32), s32
inline constexpr dither_s32_bounds kDitherToS16FromWide{-32768, 32767};

struct dither_f32_bounds {
    float lo;
    float hi;
};
inline constexpr dither_f32_bounds kDitherToU8FromF32{-1.0f / 128.0f, 1.0f / 127.0f};
inline constexpr dither_f32_bounds kDitherToS16FromF32{-1.0f / 32768.0f, 1.0f / 32767.0f};

// One dither value: no draw for none (and for any unknown mode), one for rectangle, two for
// triangle.
inline int32_t dither_value(bv_lcg& g, bv_dither_mode mode, dither_s32_bounds b) {
    if (mode == bv_dither_mode_rectangle) return bv_lcg_rand_range_s32(&g, b.lo, b.hi);
    if (mode == bv_dither_mode_triangle) {
        const int32_t a = bv_lcg_rand_range_s32(&g, b.lo, 0);
        return a + bv_lcg_rand_range_s32(&g, 0, b.hi);
    }
    return 0;
}
inline float dither_value(bv_lcg& g, bv_dither_mode mode, dither_f32_bounds b) {
    if (mode == bv_dither_mode_rectangle) return bv_lcg_rand_range_f32(&g, b.lo, b.hi);
    if (mode == bv_dither_mode_triangle) {
        const float a = bv_lcg_rand_range_f32(&g, b.lo, 0.0f);
        return a + bv_lcg_rand_range_f32(&g, 0.0f, b.hi);
    }
    return 0.0f;
}

// Every entry of a kernel table, for code that treats them alike.
inline constexpr convert_kernel convert_kernel_table::*kConvertKernelEntries[] = {
    &convert_kernel_table::u8_to_s16,  &convert_kernel_table::u8_to_s24,
    &convert_kernel_table::u8_to_s32,  &convert_kernel_table::u8_to_f32,
    &convert_kernel_table::s16_to_u8,  &convert_kernel_table::s16_to_s24,
    &convert_kernel_table::s16_to_s32, &convert_kernel_table::s16_to_f32,
    &convert_kernel_table::s24_to_u8,  &convert_kernel_table::s24_to_s16,
    &convert_kernel_table::s24_to_s32, &convert_kernel_table::s24_to_f32,
    &convert_kernel_table::s32_to_u8,  &convert_kernel_table::s32_to_s16,
    &convert_kernel_table::s32_to_s24, &convert_kernel_table::s32_to_f32,
    &convert_kernel_table::f32_to_u8,  &convert_kernel_table::f32_to_s16,
    &convert_kernel_table::f32_to_s24, &convert_kernel_table::f32_to_s32,
};
static_assert(sizeof(kConvertKernelEntries) / sizeof(kConvertKernelEntries[0]) ==
                  sizeof(convert_kernel_table) / sizeof(convert_kernel),
              "every kernel table entry is listed");

} // namespace bv::pcm
