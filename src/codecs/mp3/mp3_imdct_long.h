// The long-block IMDCT of a group of subbands, one per vector lane, shared by the files built for
// each instruction set: only constants and templates here, instantiated there with that file's
// own operations (in an anonymous namespace), so nothing compiled for a wider instruction set is
// shared with code that runs on every CPU. Every form evaluates the same operations in the same
// order, so all of them give the same values bit for bit.
//
// y = DCT-IV(X) is computed as a DCT-III of u[k] = X[k] + X[k - 1] scaled by
// 1 / (2 cos(pi (2j + 1) / 72)), and the DCT-III by its symmetries (outputs j and 17 - j share
// the even and odd half sums, the even half again j and 8 - j): 126 multiplications instead of
// 324. A lane type V gives V + V, V - V, V * V and V * float.
#pragma once

#include <cstdint>

namespace bv::mp3 {

// cos(pi (2j + 1) m / 18) for j = 0..3, m = 0..8: the even-indexed inputs of the DCT-III.
constexpr float kEvenCos[4][9] = {
    {1.0f, 0.98480773f, 0.939692616f, 0.866025388f, 0.766044438f, 0.642787635f, 0.5f, 0.342020154f,
     0.173648179f},
    {1.0f, 0.866025388f, 0.5f, 0.0f, -0.5f, -0.866025388f, -1.0f, -0.866025388f, -0.5f},
    {1.0f, 0.642787635f, -0.173648179f, -0.866025388f, -0.939692616f, -0.342020154f, 0.5f,
     0.98480773f, 0.766044438f},
    {1.0f, 0.342020154f, -0.766044438f, -0.866025388f, 0.173648179f, 0.98480773f, 0.5f,
     -0.642787635f, -0.939692616f},
};
// cos(pi (2j + 1) (2m + 1) / 36) for j, m = 0..8: its odd-indexed inputs.
constexpr float kOddCos[9][9] = {
    {0.99619472f, 0.965925813f, 0.906307817f, 0.819152057f, 0.707106769f, 0.57357645f, 0.42261827f,
     0.258819044f, 0.0871557444f},
    {0.965925813f, 0.707106769f, 0.258819044f, -0.258819044f, -0.707106769f, -0.965925813f,
     -0.965925813f, -0.707106769f, -0.258819044f},
    {0.906307817f, 0.258819044f, -0.57357645f, -0.99619472f, -0.707106769f, 0.0871557444f,
     0.819152057f, 0.965925813f, 0.42261827f},
    {0.819152057f, -0.258819044f, -0.99619472f, -0.42261827f, 0.707106769f, 0.906307817f,
     -0.0871557444f, -0.965925813f, -0.57357645f},
    {0.707106769f, -0.707106769f, -0.707106769f, 0.707106769f, 0.707106769f, -0.707106769f,
     -0.707106769f, 0.707106769f, 0.707106769f},
    {0.57357645f, -0.965925813f, 0.0871557444f, 0.906307817f, -0.707106769f, -0.42261827f,
     0.99619472f, -0.258819044f, -0.819152057f},
    {0.42261827f, -0.965925813f, 0.819152057f, -0.0871557444f, -0.707106769f, 0.99619472f,
     -0.57357645f, -0.258819044f, 0.906307817f},
    {0.258819044f, -0.707106769f, 0.965925813f, -0.965925813f, 0.707106769f, -0.258819044f,
     -0.258819044f, 0.707106769f, -0.965925813f},
    {0.0871557444f, -0.258819044f, 0.42261827f, -0.57357645f, 0.707106769f, -0.819152057f,
     0.906307817f, -0.965925813f, 0.99619472f},
};
// 1 / (2 cos(pi (2j + 1) / 72)), j = 0..17: from the DCT-III back to the DCT-IV.
constexpr float kPostScale[18] = {
    0.50047636f,  0.504314482f, 0.512139738f, 0.524264574f, 0.541196108f, 0.56369096f,
    0.592844546f, 0.630236208f, 0.67817086f,  0.740093589f, 0.821339786f, 0.930579484f,
    1.08284032f,  1.30656302f,  1.66275477f,  2.31011319f,  3.8306489f,   11.4627924f};

// y = DCT-IV(X) of 18 values, for a float or a vector of independent lanes.
template <typename V> inline void dct_iv_18(const V* X, V* y) {
    V u[18];
    u[0] = X[0];
#pragma GCC unroll 17
    for (int k = 1; k < 18; ++k)
        u[k] = X[k] + X[k - 1];
    // Even half: a[m] = u[2m]; E[j] and E[8 - j] from its even-m and odd-m sums.
    V even[9];
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
        const float* c = kEvenCos[j];
        const V ee = u[0] + u[4] * c[2] + u[8] * c[4] + u[12] * c[6] + u[16] * c[8];
        const V eo = u[2] * c[1] + u[6] * c[3] + u[10] * c[5] + u[14] * c[7];
        even[j] = ee + eo;
        even[8 - j] = ee - eo;
    }
    even[4] = u[0] - u[4] + u[8] - u[12] + u[16];
#pragma GCC unroll 9
    for (int j = 0; j < 9; ++j) {
        const float* c = kOddCos[j];
        V odd = u[1] * c[0];
#pragma GCC unroll 8
        for (int m = 1; m < 9; ++m)
            odd = odd + u[2 * m + 1] * c[m];
        y[j] = (even[j] + odd) * kPostScale[j];
        y[17 - j] = (even[j] - odd) * kPostScale[17 - j];
    }
}

// The slots t0..t0+3 of the output and of the next overlap of a group of subbands from
// y = DCT-IV, windowed, with the previous overlap `previous` added and every odd slot of the odd
// subbands negated. Ops gives the lane type `lane` and:
//   window(type, i)     the window value i of block type `type` in every lane
//   negate(v)           v with every sign flipped
//   invert(v)           v with the lanes of odd subbands negated
//   store(p, v)         the lanes to p[0..n-1]
template <class Ops>
inline void imdct_long_slots(const typename Ops::lane* y, uint32_t type, int t0,
                             const typename Ops::lane* previous, typename Ops::lane* next,
                             float* out) {
    using lane = typename Ops::lane;
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
        const int t = t0 + k;
        const lane z = t < 9 ? y[t + 9] : Ops::negate(y[26 - t]);
        next[k] =
            (t < 9 ? Ops::negate(y[8 - t]) : Ops::negate(y[t - 9])) * Ops::window(type, t + 18);
        lane o = z * Ops::window(type, t) + previous[k];
        if (t & 1) o = Ops::invert(o);
        Ops::store(out + t * 32, o);
    }
}

// A group of long-block subbands with the window of `type` (X and ov: 18 values per subband; out:
// subband sb of slot t at out[t * 32 + sb]). Ops also gives:
//   load_block(p, v)    values i..i+3 of the group's subbands (p[18 l + i], lane l) as v[0..3]
//   store_block(v, p)   the reverse
template <class Ops> void imdct_long_group(const float* X, uint32_t type, float* ov, float* out) {
    using lane = typename Ops::lane;
    lane y[18];
    {
        lane in[18];
        Ops::load_block(X, in);
        Ops::load_block(X + 4, in + 4);
        Ops::load_block(X + 8, in + 8);
        Ops::load_block(X + 12, in + 12);
        Ops::load_block(X + 14, in + 14); // rewrites 14 and 15 alike
        dct_iv_18(in, y);
    }
    // Slots in blocks of four, each block of the overlap read before it is rewritten; the last
    // two blocks (12..15 and 14..17) overlap, so both are read first.
    lane previous[8], next[8];
#pragma GCC unroll 3
    for (int t0 = 0; t0 < 12; t0 += 4) {
        Ops::load_block(ov + t0, previous);
        imdct_long_slots<Ops>(y, type, t0, previous, next, out);
        Ops::store_block(next, ov + t0);
    }
    Ops::load_block(ov + 12, previous);
    Ops::load_block(ov + 14, previous + 4);
    imdct_long_slots<Ops>(y, type, 12, previous, next, out);
    imdct_long_slots<Ops>(y, type, 14, previous + 4, next + 4, out); // slots 14 and 15 alike
    Ops::store_block(next, ov + 12);
    Ops::store_block(next + 4, ov + 14);
}

} // namespace bv::mp3
