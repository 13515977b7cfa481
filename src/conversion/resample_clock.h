// The exact time-keeping both resamplers share. The position of the next output frame is
// `ti` whole input frames still to load plus `tf` / out' of a frame, where in' and out' are the
// rates reduced by their greatest common divisor; each output frame advances it by in' / out'.
#pragma once

#include <cstdint>

namespace bv::resample {

// Frame-count answers multiply 64-bit counts by 32-bit rates.
__extension__ typedef unsigned __int128 u128;

struct clock {
    uint32_t in;  // reduced input rate
    uint32_t out; // reduced output rate
    uint32_t ti;  // input frames still to load before the next output frame
    uint32_t tf;  // fraction of a frame past that, in units of 1 / out
};

inline uint32_t gcd(uint32_t a, uint32_t b) {
    while (b != 0) {
        const uint32_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

inline uint64_t saturate(u128 v) {
    return v > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(v);
}

// Input frames needed to produce n > 0 output frames from the current position. Whole-number
// division of the combined numerator equals the split form ((n-1)*frac + tf) / out' +
// (n-1)*int, and cannot overflow.
inline uint64_t required_input(const clock& c, uint64_t n) {
    const u128 numerator = static_cast<u128>(n - 1) * c.in + c.tf;
    return saturate(numerator / c.out + c.ti);
}

// The largest k whose required input is at most m: (k-1)*in' + tf < (m - ti + 1)*out'.
inline uint64_t expected_output(const clock& c, uint64_t m) {
    if (m < c.ti) return 0;
    const u128 bound = static_cast<u128>(m - c.ti + 1) * c.out;
    if (bound <= c.tf) return 0;
    return saturate((bound - c.tf - 1) / c.in + 1);
}

// Moves the position onto a new reduced output rate; tf < oldOut, so the rescaled fraction stays
// below the new rate, and 64 bits keep the product exact for any pair of rates.
inline void rescale(clock& c, uint32_t oldOut, uint32_t newOut) {
    if (oldOut == 0) return;
    const uint64_t f = static_cast<uint64_t>(newOut) * c.tf / oldOut;
    c.ti += static_cast<uint32_t>(f / newOut);
    c.tf = static_cast<uint32_t>(f % newOut);
}

// set_rate_ratio's steps of 1/1000: ratio x 1000 in single precision must be a finite whole
// number of them that fits 32 bits; *pIn is then that number, against an output rate of 1000.
inline bool ratio_to_rate(float ratio, uint32_t* pIn) {
    const float n = ratio * 1000.0f;
    if (!(n >= 1.0f) || !(n < 4294967296.0f)) return false;
    *pIn = static_cast<uint32_t>(n);
    return true;
}

// One output frame's step: in' / out' = advInt + advFrac / out'.
inline void advance(clock& c, uint32_t advInt, uint32_t advFrac) {
    c.ti += advInt;
    c.tf += advFrac;
    if (c.tf >= c.out) {
        c.tf -= c.out;
        c.ti += 1;
    }
}

} // namespace bv::resample
