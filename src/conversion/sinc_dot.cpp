// The scalar inner product and the choice of the vector form.
#include "conversion/sinc_dot.h"

#include "pcm/convert_simd.h"

namespace bv::sinc {
namespace {

const dot_kernels& choose() {
    if (bv::pcm::cpu_supports_avx2() && avx2_dot_built() != nullptr) return *avx2_dot_built();
    if (sse2_dot_built() != nullptr) return *sse2_dot_built();
    return kScalarDot;
}

float fold(const float* acc) {
    float v[8];
    for (uint32_t j = 0; j < 8; ++j)
        v[j] = acc[j] + acc[j + 8];
    float w[4];
    for (uint32_t j = 0; j < 4; ++j)
        w[j] = v[j] + v[j + 4];
    return (w[0] + w[2]) + (w[1] + w[3]);
}

void accumulate(float* acc, const float* x, const float* h) {
    for (uint32_t j = 0; j < kDotBlock; ++j) {
        const float p = x[j] * h[j];
        acc[j] = acc[j] + p;
    }
}

float dot_scalar(const float* x, const float* h, uint32_t n) {
    float acc[kDotBlock] = {};
    for (uint32_t i = 0; i < n; i += kDotBlock)
        accumulate(acc, x + i, h + i);
    return fold(acc);
}

void dot2_scalar(const float* xa, const float* ha, const float* xb, const float* hb, uint32_t n,
                 float* out) {
    float a[kDotBlock] = {};
    float b[kDotBlock] = {};
    for (uint32_t i = 0; i < n; i += kDotBlock) {
        accumulate(a, xa + i, ha + i);
        accumulate(b, xb + i, hb + i);
    }
    out[0] = fold(a);
    out[1] = fold(b);
}

} // namespace

void fir_tail(const float* x, const float* h, uint32_t taps, float* y, uint32_t from, uint32_t n) {
    for (uint32_t i = from; i < n; ++i) {
        float sum = 0.0f;
        for (uint32_t t = 0; t < taps; ++t) {
            const float p = h[t] * x[i + t];
            sum = sum + p;
        }
        y[i] = sum;
    }
}

namespace {

void fir_scalar(const float* x, const float* h, uint32_t taps, float* y, uint32_t n) {
    fir_tail(x, h, taps, y, 0, n);
}

void frames_scalar(const float* x, size_t span, const uint32_t* offsets, const float* const* rows,
                   uint32_t n, uint32_t frames, float* out, size_t stride) {
    for (uint32_t f = 0; f < frames; ++f) {
        const float* w = x + offsets[f];
        dot2_scalar(w, rows[f], w + span, rows[f], n, out + f * stride);
    }
}

} // namespace

const dot_kernels kScalarDot = {dot_scalar, dot2_scalar, fir_scalar, frames_scalar};

const dot_kernels& active_dot() {
    static const dot_kernels& chosen = choose();
    return chosen;
}

} // namespace bv::sinc
