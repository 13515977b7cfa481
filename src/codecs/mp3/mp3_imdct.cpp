// Layer III inverse MDCT. Each transform is a DCT-IV of half its length, unfolded by the
// transform's symmetries: for the 36-point IMDCT with y = DCT-IV(X), x[i] = y[i + 9] (i < 9),
// -y[26 - i] (9 <= i < 27), -y[i - 27] (i >= 27); the 12-point one likewise with 3, 8 and 9
// (the 18-point DCT-IV and the long-block groups in mp3_imdct_long.h). Subbands run four at a
// time, one per vector lane (long blocks eight at a time with AVX2), with the window, the overlap
// and the frequency inversion in the same pass; only the group where a mixed block's long and
// short parts meet goes subband by subband.
#include "codecs/mp3/mp3_imdct.h"

#include "codecs/mp3/mp3_imdct_long.h"
#include "codecs/mp3/mp3_layer3_vector.h"
#include "pcm/convert_simd.h"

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

inline void store_subbands4(const f32x4* v, float* p) {
    store_block4(v, p);
    store_block4(v + 4, p + 4);
    store_block4(v + 8, p + 8);
    store_block4(v + 12, p + 12);
    store_block4(v + 14, p + 14);
}

// Lanes 1 and 3 of a group (the odd subbands) negated.
inline f32x4 invert4(f32x4 v) {
    return v * f32x4{1.0f, -1.0f, 1.0f, -1.0f};
}

// Four short-block subbands, one per lane, with the operations of imdct_subband's short path in
// its order, so that both give the same values.
void imdct_short4(const float* X, float* ov, float* out) {
    f32x4 in[18];
    load_subbands4(X, in);
    f32x4 z[36] = {};
    const float* w = kImdctWindows[2];
    for (int win = 0; win < 3; ++win) {
        f32x4 y[6] = {};
        for (int k = 0; k < 6; ++k)
            for (int j = 0; j < 6; ++j)
                y[j] += in[3 * k + win] * kDct6[k][j];
        for (int i = 0; i < 12; ++i) {
            const f32x4 x = i < 3 ? y[i + 3] : i < 9 ? -y[8 - i] : -y[i - 9];
            z[6 + 6 * win + i] += x * w[i];
        }
    }
    f32x4 previous[18];
    load_subbands4(ov, previous);
    for (int t = 0; t < 18; ++t) {
        const f32x4 o = z[t] + previous[t];
        store4(out + t * 32, t & 1 ? invert4(o) : o);
    }
    store_subbands4(z + 18, ov);
}

// Four subbands whose lines are all zero: the output is the previous overlap, and nothing
// overlaps next.
void release4(float* ov, float* out) {
    f32x4 previous[18];
    load_subbands4(ov, previous);
    for (int t = 0; t < 18; ++t)
        store4(out + t * 32, t & 1 ? invert4(previous[t]) : previous[t]);
    std::memset(ov, 0, 4 * 18 * sizeof(float));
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

// Four subbands per group, with the baseline's vectors.
struct lanes4_ops {
    using lane = f32x4;
    static lane window(uint32_t type, int i) { return load4(kWindows4.value[type][i]); }
    static lane negate(lane v) { return -v; }
    static lane invert(lane v) { return invert4(v); }
    static void store(float* p, lane v) { store4(p, v); }
    static void load_block(const float* p, lane* v) { load_block4(p, v); }
    static void store_block(const lane* v, float* p) { store_block4(v, p); }
};

} // namespace

void imdct_long4(const float* X, uint32_t type, float* ov, float* out) {
    imdct_long_group<lanes4_ops>(X, type, ov, out);
}

namespace {

// The eight-subband form this CPU runs, or null; chosen once.
imdct_long8_proc active_long8() {
    static const imdct_long8_proc chosen =
        imdct_long8_avx2_built() != nullptr && pcm::cpu_supports_avx2() ? imdct_long8_avx2_built()
                                                                        : nullptr;
    return chosen;
}

} // namespace

void imdct_granule(const float* xr, uint32_t nonzeroLines, uint32_t blockType,
                   uint32_t longSubbands, float* overlap, float* out) {
    const uint32_t activeSubbands = nonzeroLines >= 576 ? 32 : (nonzeroLines + 17) / 18;
    const imdct_long8_proc long8 = active_long8();
    for (uint32_t sb = 0; sb < 32; sb += 4) {
        const uint32_t firstType = sb < longSubbands ? 0 : blockType;
        const uint32_t lastType = sb + 3 < longSubbands ? 0 : blockType;
        if (sb >= activeSubbands) {
            release4(overlap + sb * 18, out + sb);
            continue;
        }
        if (firstType == lastType && firstType == 2) {
            imdct_short4(xr + sb * 18, overlap + sb * 18, out + sb);
            continue;
        }
        if (firstType == lastType) {
            const uint32_t eighthType = sb + 7 < longSubbands ? 0 : blockType;
            if (long8 != nullptr && sb % 8 == 0 && eighthType == firstType) {
                long8(xr + sb * 18, firstType, overlap + sb * 18, out + sb);
                sb += 4;
                continue;
            }
            imdct_long4(xr + sb * 18, firstType, overlap + sb * 18, out + sb);
            continue;
        }
        // The long and short parts of a mixed block meet in this group.
        for (uint32_t s = sb; s < sb + 4; ++s) {
            float* ov = overlap + s * 18;
            if (s < activeSubbands) {
                imdct_subband(xr + s * 18, s, s < longSubbands ? 0 : blockType, ov, out);
                continue;
            }
            for (uint32_t t = 0; t < 18; ++t)
                out[t * 32 + s] = (s & 1) && (t & 1) ? -ov[t] : ov[t];
            std::memset(ov, 0, 18 * sizeof(float));
        }
    }
}

} // namespace bv::mp3
