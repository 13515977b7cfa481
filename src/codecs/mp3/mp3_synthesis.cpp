// The polyphase synthesis filterbank of all three layers. Each time slot's 32 subband samples go
// through a 32-point DCT-II (recursive halving, every stage exact in structure), which fills the
// slot's 64-value vector V by the symmetries of the matrixing cosines; each output sample is then
// the window-weighted sum over the last 16 vectors, one half of a vector at a time.
#include "codecs/mp3/mp3.h"
#include "codecs/mp3/mp3_tables.h"

#include <cstring>

namespace {

// Four floats, one per time slot, so that four slots go through the DCT at once (SSE on x86).
typedef float f32x4 __attribute__((vector_size(16)));

// X[k] = sum over n of x[n] cos(pi (2n + 1) k / (2N)). Splits into the DCTs of the sums and of
// the scaled differences of mirrored inputs; pFactors holds this size's factors followed by the
// smaller sizes'. T is float or f32x4.
template <int N, typename T>
[[gnu::always_inline]] inline void dct2(const T* x, T* X, const float* pFactors) {
    if constexpr (N == 1) {
        X[0] = x[0];
        (void)pFactors;
    } else {
        T a[N / 2];
        T b[N / 2];
        for (int n = 0; n < N / 2; ++n) {
            a[n] = x[n] + x[N - 1 - n];
            b[n] = (x[n] - x[N - 1 - n]) * pFactors[n];
        }
        T A[N / 2];
        T B[N / 2];
        dct2<N / 2>(a, A, pFactors + N / 2);
        dct2<N / 2>(b, B, pFactors + N / 2);
        for (int k = 0; k < N / 2 - 1; ++k) {
            X[2 * k] = A[k];
            X[2 * k + 1] = B[k] + B[k + 1];
        }
        X[N - 2] = A[N / 2 - 1];
        X[N - 1] = B[N / 2 - 1];
    }
}

// V[i] = sum over k of cos((16 + i)(2k + 1) pi / 64) S[k], i = 0..63, from X = DCT-II(S):
// V[i] = X[16 + i] (i < 16), V[16] = 0, V[i] = -X[48 - i] (17..47), V[i] = -X[i - 48] (48..63).
template <typename Get> inline void fill_v(float* v, Get X) {
    for (int i = 0; i < 16; ++i)
        v[i] = X(16 + i);
    v[16] = 0.0f;
    for (int i = 17; i < 48; ++i)
        v[i] = -X(48 - i);
    for (int i = 48; i < 64; ++i)
        v[i] = -X(i - 48);
}

inline f32x4 load4(const float* p) {
    f32x4 v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

// out[j] = sum over m of D[j + 32m] U[j + 32m], where U's even 32-blocks come from the first
// halves of the vectors 0, 2, .., 14 slots back and its odd ones from the second halves of the
// vectors 1, 3, .., 15 slots back.
inline void window(float (*history)[64], uint32_t newest, float* out) {
    const float* even[8];
    const float* odd[8];
    for (uint32_t j = 0; j < 8; ++j) {
        even[j] = history[(newest + 16 - 2 * j) & 15];
        odd[j] = history[(newest + 16 - 2 * j - 1) & 15] + 32;
    }
    for (int i = 0; i < 32; i += 4) {
        f32x4 acc = {};
        for (uint32_t j = 0; j < 8; ++j) {
            const float* d = kMp3SynthesisWindow + 64 * j + i;
            acc += load4(d) * load4(even[j] + i) + load4(d + 32) * load4(odd[j] + i);
        }
        std::memcpy(out + i, &acc, sizeof(acc));
    }
}

// Nearest with ties to even: adding 1.5 x 2^23 leaves the rounded integer in the low bits of a
// float whose ulp is 1 (|x| <= 32768 here).
inline int16_t round_even(float x) {
    if (x >= 32767.0f) return 32767;
    if (x <= -32768.0f) return -32768;
    const float r = (x + 12582912.0f) - 12582912.0f;
    return static_cast<int16_t>(r);
}

// Nearest with halves away from zero, in double so that x + 0.5 is exact.
inline int16_t round_away(float x) {
    if (x >= 32766.5f) return 32767;
    if (x <= -32767.5f) return -32768;
    const double d = static_cast<double>(x);
    return static_cast<int16_t>(d < 0.0 ? d - 0.5 : d + 0.5);
}

template <typename Sample> inline Sample store(int16_t value);
template <> inline int16_t store<int16_t>(int16_t value) {
    return value;
}
template <> inline float store<float>(int16_t value) {
    return static_cast<float>(value) * (1.0f / 32768.0f);
}

// The 32 outputs of a slot as 16-bit values: clamped and rounded to nearest even four at a time
// (1.5 x 2^23 added leaves the rounded integer in the low bits of a float whose ulp is 1), then
// the first and seventeenth again, with halves away from zero.
inline void round_slot(const float* out, int16_t* values) {
    const f32x4 top = {32767.0f, 32767.0f, 32767.0f, 32767.0f};
    const f32x4 bottom = {-32768.0f, -32768.0f, -32768.0f, -32768.0f};
    const f32x4 magic = {12582912.0f, 12582912.0f, 12582912.0f, 12582912.0f};
    for (int i = 0; i < 32; i += 4) {
        f32x4 x = load4(out + i);
        x = x > top ? top : x;
        x = x < bottom ? bottom : x;
        const f32x4 r = (x + magic) - magic;
        for (int k = 0; k < 4; ++k)
            values[i + k] = static_cast<int16_t>(r[k]);
    }
    values[0] = round_away(out[0]);
    values[16] = round_away(out[16]);
}

template <typename Sample> inline void emit(const float* out, Sample* pSlot, size_t outStride) {
    int16_t values[32];
    round_slot(out, values);
    for (int j = 0; j < 32; ++j)
        pSlot[j * outStride] = store<Sample>(values[j]);
}

template <typename Sample>
void synthesize(mp3_synthesis_state* pState, uint32_t channel, const float* pSubbands,
                size_t subbandStride, size_t slotStride, uint32_t slots, Sample* pOut,
                size_t outStride) {
    float(*history)[64] = pState->v[channel];
    uint32_t position = pState->position[channel] & 15;
    uint32_t t = 0;
    // Four slots at a time through the DCT, then each through the window in order.
    for (; t + 4 <= slots; t += 4) {
        f32x4 s[32];
        for (int k = 0; k < 32; ++k) {
            const float* p = pSubbands + t * slotStride + k * subbandStride;
            s[k] = slotStride == 1
                       ? load4(p)
                       : f32x4{p[0], p[slotStride], p[2 * slotStride], p[3 * slotStride]};
        }
        f32x4 X[32];
        dct2<32>(s, X, kMp3DctFactors);
        for (uint32_t lane = 0; lane < 4; ++lane) {
            position = (position + 1) & 15;
            fill_v(history[position], [&](int k) { return X[k][lane]; });
            float out[32];
            window(history, position, out);
            emit(out, pOut + static_cast<size_t>(t + lane) * 32 * outStride, outStride);
        }
    }
    for (; t < slots; ++t) {
        float s[32];
        for (int k = 0; k < 32; ++k)
            s[k] = pSubbands[t * slotStride + k * subbandStride];
        float X[32];
        dct2<32>(s, X, kMp3DctFactors);
        position = (position + 1) & 15;
        fill_v(history[position], [&](int k) { return X[k]; });
        float out[32];
        window(history, position, out);
        emit(out, pOut + static_cast<size_t>(t) * 32 * outStride, outStride);
    }
    pState->position[channel] = position;
}

} // namespace

int16_t mp3_output_sample(float x, uint32_t j) {
    return (j == 0 || j == 16) ? round_away(x) : round_even(x);
}

void mp3_synthesis(mp3_synthesis_state* pState, uint32_t channel, const float* pSubbands,
                   size_t subbandStride, size_t slotStride, uint32_t slots, int16_t* pOut,
                   size_t outStride) {
    synthesize(pState, channel, pSubbands, subbandStride, slotStride, slots, pOut, outStride);
}

void mp3_synthesis(mp3_synthesis_state* pState, uint32_t channel, const float* pSubbands,
                   size_t subbandStride, size_t slotStride, uint32_t slots, float* pOut,
                   size_t outStride) {
    synthesize(pState, channel, pSubbands, subbandStride, slotStride, slots, pOut, outStride);
}
