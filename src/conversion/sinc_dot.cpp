// The scalar inner product and the choice of the vector form.
#include "conversion/sinc_dot.h"

#include "pcm/convert_simd.h"

namespace bv::sinc {
namespace {

// Tests the widest form first. A vector table is taken only if the compiler built it, and the AVX
// forms also need the CPU's support; for SSE2 the build alone decides.
const dot_kernels& choose() {
    if (bv::pcm::cpu_supports_avx2() && avx2_dot_built() != nullptr) {
        if (bv::pcm::cpu_supports_avx512f() && avx512_dot_built() != nullptr) {
            // The AVX-512 table fills in only centre, so the other three entries come from AVX2,
            // which is why this test is nested. Being static, the mixed table outlives the
            // returned reference.
            static const dot_kernels wide = {avx2_dot_built()->dot, avx2_dot_built()->dot2,
                                             avx512_dot_built()->centre, avx2_dot_built()->frames};
            return wide;
        }
        return *avx2_dot_built();
    }
    if (sse2_dot_built() != nullptr) return *sse2_dot_built();
    return kScalarDot;
}

// Float addition is not associative, so this grouping must match the vector folds: w[0] is (acc[0]
// + acc[8]) + (acc[4] + acc[12]).
float fold(const float* acc) {
    float v[8];
    for (uint32_t j = 0; j < 8; ++j)
        v[j] = acc[j] + acc[j + 8];
    float w[4];
    for (uint32_t j = 0; j < 4; ++j)
        w[j] = v[j] + v[j + 4];
    return (w[0] + w[2]) + (w[1] + w[3]);
}

// Taps i .. i + count of a window into sums 0 .. count (count at most a block).
void accumulate(float* acc, const float* x, const float* h, uint32_t count = kDotBlock) {
    for (uint32_t j = 0; j < count; ++j) {
        // Kept apart from the addition: a fused multiply-add would round once instead of twice and
        // change the low bits.
        const float p = x[j] * h[j];
        acc[j] = acc[j] + p;
    }
}

float dot_scalar(const float* x, const float* h, uint32_t n) {
    float acc[kDotBlock] = {};
    // With n = 20 the second pass has count 4, so taps 16 to 19 go into sums 0 to 3.
    for (uint32_t i = 0; i < n; i += kDotBlock)
        accumulate(acc, x + i, h + i, n - i < kDotBlock ? n - i : kDotBlock);
    return fold(acc);
}

void dot2_scalar(const float* xa, const float* ha, const float* xb, const float* hb, uint32_t n,
                 float* out) {
    float a[kDotBlock] = {};
    float b[kDotBlock] = {};
    for (uint32_t i = 0; i < n; i += kDotBlock) {
        const uint32_t count = n - i < kDotBlock ? n - i : kDotBlock;
        accumulate(a, xa + i, ha + i, count);
        accumulate(b, xb + i, hb + i, count);
    }
    out[0] = fold(a);
    out[1] = fold(b);
}

} // namespace

void centre_tail(const float* x, const float* h, uint32_t taps, uint32_t phases, float* y,
                 uint32_t from, uint32_t n) {
    for (uint32_t i = from; i < n; ++i) {
        for (uint32_t p = 0; p < phases; ++p) {
            const float* row = h + static_cast<size_t>(p) * taps;
            // Summed from zero and added to y once; accumulating straight into y would round
            // differently from the vector forms.
            float sum = 0.0f;
            for (uint32_t t = 0; t < taps; ++t) {
                const float product = row[t] * x[i + t];
                sum = sum + product;
            }
            // Phases interleave: with two phases, input 3 of phase 1 lands in y[7].
            float& out = y[static_cast<size_t>(i) * phases + p];
            out = out + sum;
        }
    }
}

namespace {

void centre_scalar(const float* x, const float* h, uint32_t taps, uint32_t phases, float* y,
                   uint32_t n) {
    centre_tail(x, h, taps, phases, y, 0, n);
}

void frames_scalar(const float* x, size_t span, const uint32_t* offsets, const float* const* rows,
                   uint32_t n, uint32_t frames, float* out, size_t stride) {
    for (uint32_t f = 0; f < frames; ++f) {
        const float* w = x + offsets[f];
        // Both channels use the same row; the second channel's window starts span floats after the
        // first.
        dot2_scalar(w, rows[f], w + span, rows[f], n, out + f * stride);
    }
}

} // namespace

const dot_kernels kScalarDot = {dot_scalar, dot2_scalar, centre_scalar, frames_scalar};

const dot_kernels& active_dot() {
    // Initialised on the first call only, so later calls skip the CPU tests.
    static const dot_kernels& chosen = choose();
    return chosen;
}

} // namespace bv::sinc
