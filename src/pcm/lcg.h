// The library's pseudo-random generator: a multiplicative generator with a 32-bit product, shared
// by dithering (one process-wide instance) and the noise generator (one per object).
#pragma once

#include "brivane.h"

#include <cstdint>

inline void bv_lcg_seed(bv_lcg* pLCG, int32_t seed) {
    pLCG->state = seed;
}

// state = (state * 48271 mod 2^32, read as signed) % 2147483647, truncating toward zero.
inline int32_t bv_lcg_rand_s32(bv_lcg* pLCG) {
    const auto product = static_cast<int32_t>(static_cast<uint32_t>(pLCG->state) * 48271u);
    // Every 32-bit product but three already lies strictly between -(2^31 - 1) and 2^31 - 1, so
    // the remainder is the product itself; comparisons keep the serial chain short.
    int32_t next = product;
    if (product == 2147483647 || product == -2147483647) {
        next = 0;
    } else if (product == INT32_MIN) {
        next = -1;
    }
    pLCG->state = next;
    return next;
}

inline uint32_t bv_lcg_rand_u32(bv_lcg* pLCG) {
    return static_cast<uint32_t>(bv_lcg_rand_s32(pLCG));
}

inline double bv_lcg_rand_f64(bv_lcg* pLCG) {
    return bv_lcg_rand_s32(pLCG) / 2147483647.0;
}

inline float bv_lcg_rand_f32(bv_lcg* pLCG) {
    return static_cast<float>(bv_lcg_rand_f64(pLCG));
}

// lo + r * (hi - lo) with r in [-1, 1]: spans 2*lo - hi to hi.
inline float bv_lcg_rand_range_f32(bv_lcg* pLCG, float lo, float hi) {
    return lo + bv_lcg_rand_f32(pLCG) * (hi - lo);
}

// For hi > lo with fewer than 2^32 values between them; the result lies in lo..hi.
inline int32_t bv_lcg_rand_range_s32(bv_lcg* pLCG, int32_t lo, int32_t hi) {
    const uint32_t span = static_cast<uint32_t>(hi) - static_cast<uint32_t>(lo) + 1u;
    const uint32_t step = 4294967295u / span + 1u;
    return static_cast<int32_t>(static_cast<uint32_t>(lo) + bv_lcg_rand_u32(pLCG) / step);
}

namespace bv {
// The process-wide dither generator. A dithering call takes the state once, draws from its own
// copy in sample order and stores the state once: relaxed atomics keep concurrent dithering free of
// data races, and every draw is still a valid value.
bv_lcg dither_lcg_take();
void dither_lcg_store(const bv_lcg& lcg);
} // namespace bv
