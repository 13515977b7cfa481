// Layer III inverse MDCT. Each transform is a DCT-IV of half its length, unfolded by the
// transform's symmetries: for the 36-point IMDCT with y = DCT-IV(X), x[i] = y[i + 9] (i < 9),
// -y[26 - i] (9 <= i < 27), -y[i - 27] (i >= 27); the 12-point one likewise with 3, 8 and 9.
// The 18-point DCT-IV is computed as a DCT-III of u[k] = X[k] + X[k - 1] scaled by
// 1 / (2 cos(pi (2j + 1) / 72)), and the DCT-III by its symmetries (outputs j and 17 - j share
// the even and odd half sums, the even half again j and 8 - j): 126 multiplications instead of
// 324. Long blocks run four subbands at a time, one per vector lane, with the window, the overlap
// and the frequency inversion in the same pass.
#include "codecs/mp3/mp3_imdct.h"

#include "codecs/mp3/mp3_layer3_vector.h"

#include <cstring>

namespace bv::mp3 {

constexpr float kImdctWindows[4][36] = {
    {
        0.0436193869f, 0.130526185f, 0.21643962f,  0.300705791f, 0.382683426f, 0.4617486f,
        0.537299633f,  0.60876143f,  0.675590217f, 0.737277329f, 0.793353319f, 0.843391418f,
        0.887010813f,  0.923879504f, 0.953716934f, 0.976296008f, 0.991444886f, 0.999048233f,
        0.999048233f,  0.991444886f, 0.976296008f, 0.953716934f, 0.923879504f, 0.887010813f,
        0.843391418f,  0.793353319f, 0.737277329f, 0.675590217f, 0.60876143f,  0.537299633f,
        0.4617486f,    0.382683426f, 0.300705791f, 0.21643962f,  0.130526185f, 0.0436193869f,
    },
    {
        0.0436193869f, 0.130526185f, 0.21643962f,  0.300705791f, 0.382683426f, 0.4617486f,
        0.537299633f,  0.60876143f,  0.675590217f, 0.737277329f, 0.793353319f, 0.843391418f,
        0.887010813f,  0.923879504f, 0.953716934f, 0.976296008f, 0.991444886f, 0.999048233f,
        1.0f,          1.0f,         1.0f,         1.0f,         1.0f,         1.0f,
        0.991444886f,  0.923879504f, 0.793353319f, 0.60876143f,  0.382683426f, 0.130526185f,
        0.0f,          0.0f,         0.0f,         0.0f,         0.0f,         0.0f,
    },
    {
        0.130526185f, 0.382683426f, 0.60876143f,  0.793353319f, 0.923879504f, 0.991444886f,
        0.991444886f, 0.923879504f, 0.793353319f, 0.60876143f,  0.382683426f, 0.130526185f,
        0.0f,         0.0f,         0.0f,         0.0f,         0.0f,         0.0f,
        0.0f,         0.0f,         0.0f,         0.0f,         0.0f,         0.0f,
        0.0f,         0.0f,         0.0f,         0.0f,         0.0f,         0.0f,
        0.0f,         0.0f,         0.0f,         0.0f,         0.0f,         0.0f,
    },
    {
        0.0f,         0.0f,         0.0f,         0.0f,         0.0f,         0.0f,
        0.130526185f, 0.382683426f, 0.60876143f,  0.793353319f, 0.923879504f, 0.991444886f,
        1.0f,         1.0f,         1.0f,         1.0f,         1.0f,         1.0f,
        0.999048233f, 0.991444886f, 0.976296008f, 0.953716934f, 0.923879504f, 0.887010813f,
        0.843391418f, 0.793353319f, 0.737277329f, 0.675590217f, 0.60876143f,  0.537299633f,
        0.4617486f,   0.382683426f, 0.300705791f, 0.21643962f,  0.130526185f, 0.0436193869f,
    },
};

namespace {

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

// Row k: cos(pi/6 (j + 1/2)(k + 1/2)) for j = 0..5, then two zeros.
constexpr float kDct6[6][8] = {
    {0.991444886f, 0.923879504f, 0.793353319f, 0.60876143f, 0.382683426f, 0.130526185f, 0.0f, 0.0f},
    {0.923879504f, 0.382683426f, -0.382683426f, -0.923879504f, -0.923879504f, -0.382683426f, 0.0f,
     0.0f},
    {0.793353319f, -0.382683426f, -0.991444886f, -0.130526185f, 0.923879504f, 0.60876143f, 0.0f,
     0.0f},
    {0.60876143f, -0.923879504f, -0.130526185f, 0.991444886f, -0.382683426f, -0.793353319f, 0.0f,
     0.0f},
    {0.382683426f, -0.923879504f, 0.923879504f, -0.382683426f, -0.382683426f, 0.923879504f, 0.0f,
     0.0f},
    {0.130526185f, -0.382683426f, 0.60876143f, -0.793353319f, 0.923879504f, -0.991444886f, 0.0f,
     0.0f},
};

} // namespace

namespace {

// y = DCT-IV(X) of 18 values, for a float or four independent lanes.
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
            odd += u[2 * m + 1] * c[m];
        y[j] = (even[j] + odd) * kPostScale[j];
        y[17 - j] = (even[j] - odd) * kPostScale[17 - j];
    }
}

} // namespace

void imdct36(const float* X, float* x) {
    float y[18];
    dct_iv_18(X, y);
    for (int i = 0; i < 9; ++i)
        x[i] = y[i + 9];
    for (int i = 9; i < 27; ++i)
        x[i] = -y[26 - i];
    for (int i = 27; i < 36; ++i)
        x[i] = -y[i - 27];
}

void imdct12(const float* X, uint32_t stride, float* x) {
    float y[8] = {};
    for (int k = 0; k < 6; ++k) {
        const float v = X[k * stride];
        for (int j = 0; j < 8; ++j)
            y[j] += v * kDct6[k][j];
    }
    for (int i = 0; i < 3; ++i)
        x[i] = y[i + 3];
    for (int i = 3; i < 9; ++i)
        x[i] = -y[8 - i];
    for (int i = 9; i < 12; ++i)
        x[i] = -y[i - 9];
}

namespace {

// One subband of any block type: the long transform with its window or three short ones, the
// overlap, and the frequency inversion of odd subbands.
void imdct_subband(const float* X, uint32_t sb, uint32_t type, float* ov, float* out) {
    float z[36];
    if (type != 2) {
        imdct36(X, z);
        const float* w = kImdctWindows[type];
        for (int i = 0; i < 36; ++i)
            z[i] *= w[i];
    } else {
        std::memset(z, 0, sizeof z);
        const float* w = kImdctWindows[2];
        for (uint32_t win = 0; win < 3; ++win) {
            float s[12];
            imdct12(X + win, 3, s);
            for (int i = 0; i < 12; ++i)
                z[6 + 6 * win + i] += s[i] * w[i];
        }
    }
    for (uint32_t t = 0; t < 18; ++t) {
        out[t * 32 + sb] = (sb & 1) && (t & 1) ? -(z[t] + ov[t]) : z[t] + ov[t];
        ov[t] = z[t + 18];
    }
}

// Values i0..i0+3 of four consecutive subbands (p[18 l + i], l = 0..3) as v[0..3], lane l.
inline void load_block4(const float* p, f32x4* v) {
    v[0] = load4(p);
    v[1] = load4(p + 18);
    v[2] = load4(p + 36);
    v[3] = load4(p + 54);
    transpose4(v[0], v[1], v[2], v[3]);
}

inline void store_block4(const f32x4* v, float* p) {
    f32x4 a = v[0], b = v[1], c = v[2], d = v[3];
    transpose4(a, b, c, d);
    store4(p, a);
    store4(p + 18, b);
    store4(p + 36, c);
    store4(p + 54, d);
}

// The 18 values of four consecutive subbands as v[0..17]; the last block overlaps the one before.
inline void load_subbands4(const float* p, f32x4* v) {
    load_block4(p, v);
    load_block4(p + 4, v + 4);
    load_block4(p + 8, v + 8);
    load_block4(p + 12, v + 12);
    load_block4(p + 14, v + 14);
}

// The windows with each value repeated four times, for the four-subband transforms.
struct windows4 {
    alignas(16) float value[4][36][4];
};
constexpr windows4 kWindows4 = [] {
    windows4 w{};
    for (int type = 0; type < 4; ++type)
        for (int i = 0; i < 36; ++i)
            for (int lane = 0; lane < 4; ++lane)
                w.value[type][i][lane] = kImdctWindows[type][i];
    return w;
}();

// The slots t0..t0+3 of the output and the overlap of four subbands from y = DCT-IV, with the
// window w4 (four lanes per value), from the previous overlap `previous`; the next overlap goes to
// next.
inline void imdct_slots4(const f32x4* y, const float (*w4)[4], int t0, const f32x4* previous,
                         f32x4* next, float* out) {
    const f32x4 inversion = {1.0f, -1.0f, 1.0f, -1.0f}; // lanes 1 and 3 are odd subbands
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
        const int t = t0 + k;
        const f32x4 z = t < 9 ? y[t + 9] : -y[26 - t];
        next[k] = (t < 9 ? -y[8 - t] : -y[t - 9]) * load4(w4[t + 18]);
        f32x4 o = z * load4(w4[t]) + previous[k];
        if (t & 1) o *= inversion;
        store4(out + t * 32, o);
    }
}

// Four long-block subbands from sb (a multiple of 4) with the window of `type`, one per lane.
void imdct_long4(const float* X, uint32_t type, float* ov, float* out) {
    f32x4 y[18];
    {
        f32x4 in[18];
        load_subbands4(X, in);
        dct_iv_18(in, y);
    }
    const float(*w4)[4] = kWindows4.value[type];
    // Slots in blocks of four, each block of the overlap read before it is rewritten; the last
    // two blocks (12..15 and 14..17) overlap, so both are read first.
    f32x4 previous[8], next[8];
#pragma GCC unroll 3
    for (int t0 = 0; t0 < 12; t0 += 4) {
        load_block4(ov + t0, previous);
        imdct_slots4(y, w4, t0, previous, next, out);
        store_block4(next, ov + t0);
    }
    load_block4(ov + 12, previous);
    load_block4(ov + 14, previous + 4);
    imdct_slots4(y, w4, 12, previous, next, out);
    imdct_slots4(y, w4, 14, previous + 4, next + 4, out); // rewrites slots 14 and 15 alike
    store_block4(next, ov + 12);
    store_block4(next + 4, ov + 14);
}

} // namespace

void imdct_granule(const float* xr, uint32_t nonzeroLines, uint32_t blockType,
                   uint32_t longSubbands, float* overlap, float* out) {
    const uint32_t activeSubbands = nonzeroLines >= 576 ? 32 : (nonzeroLines + 17) / 18;
    for (uint32_t sb = 0; sb < 32; sb += 4) {
        const uint32_t firstType = sb < longSubbands ? 0 : blockType;
        const uint32_t lastType = sb + 3 < longSubbands ? 0 : blockType;
        if (sb < activeSubbands && firstType == lastType && firstType != 2) {
            imdct_long4(xr + sb * 18, firstType, overlap + sb * 18, out + sb);
            continue;
        }
        for (uint32_t s = sb; s < sb + 4; ++s) {
            float* ov = overlap + s * 18;
            if (s < activeSubbands) {
                imdct_subband(xr + s * 18, s, s < longSubbands ? 0 : blockType, ov, out);
                continue;
            }
            // All lines zero: the output is the previous overlap, and nothing overlaps next.
            for (uint32_t t = 0; t < 18; ++t)
                out[t * 32 + s] = (s & 1) && (t & 1) ? -ov[t] : ov[t];
            std::memset(ov, 0, 18 * sizeof(float));
        }
    }
}

} // namespace bv::mp3
