// The scalar inner product and the choice of the vector form.
#include "conversion/sinc_dot.h"

#include "pcm/convert_simd.h"

namespace bv::sinc {
namespace {

dot_proc choose() {
    if (bv::pcm::cpu_supports_avx2() && avx2_dot_built() != nullptr) return avx2_dot_built();
    if (sse2_dot_built() != nullptr) return sse2_dot_built();
    return dot_scalar;
}

} // namespace

float dot_scalar(const float* x, const float* h, uint32_t n) {
    float acc[kDotBlock] = {};
    for (uint32_t i = 0; i < n; i += kDotBlock) {
        for (uint32_t j = 0; j < kDotBlock; ++j) {
            const float p = x[i + j] * h[i + j];
            acc[j] = acc[j] + p;
        }
    }
    float v[8];
    for (uint32_t j = 0; j < 8; ++j)
        v[j] = acc[j] + acc[j + 8];
    float w[4];
    for (uint32_t j = 0; j < 4; ++j)
        w[j] = v[j] + v[j + 4];
    return (w[0] + w[2]) + (w[1] + w[3]);
}

dot_proc active_dot() {
    static const dot_proc chosen = choose();
    return chosen;
}

} // namespace bv::sinc
