// The polyphase synthesis filterbank of all three layers: the entry points, the choice of the
// kernels for this CPU (sixteen lanes with AVX-512F, eight with AVX2), and the portable
// four-lane kernels (SSE2 on x86).
#include "codecs/mp3/mp3.h"
#include "codecs/mp3/mp3_synthesis_loops.h"
#include "pcm/convert_simd.h"

namespace bv::mp3 {
namespace {

typedef float f32x4 __attribute__((vector_size(16)));

constexpr synthesis_kernels kBaseline = {synthesize<f32x4, int16_t>, synthesize<f32x4, float>};

const synthesis_kernels& choose() {
    if (bv::pcm::cpu_supports_avx512f() && avx512_synthesis_built() != nullptr) {
        return *avx512_synthesis_built();
    }
    if (bv::pcm::cpu_supports_avx2() && avx2_synthesis_built() != nullptr) {
        return *avx2_synthesis_built();
    }
    return kBaseline;
}

} // namespace

const synthesis_kernels& baseline_synthesis() {
    return kBaseline;
}

const synthesis_kernels& active_synthesis() {
    static const synthesis_kernels& chosen = choose();
    return chosen;
}

} // namespace bv::mp3

namespace {

bv::mp3::synthesis_history history_of(mp3_synthesis_state* pState, uint32_t channel) {
    return {pState->v[channel], &pState->oldest[channel]};
}

} // namespace

int16_t mp3_output_sample(float x, uint32_t j) {
    if (j == 0 || j == 16) return static_cast<int16_t>(bv::mp3::round_away(x));
    // Nearest with ties to even: adding 1.5 x 2^23 leaves the rounded integer in the low bits of
    // a float whose ulp is 1 (|x| <= 32768 here).
    if (x >= 32767.0f) return 32767;
    if (x <= -32768.0f) return -32768;
    const float r = (x + 12582912.0f) - 12582912.0f;
    return static_cast<int16_t>(r);
}

void mp3_synthesis(mp3_synthesis_state* pState, uint32_t channel, const float* pSubbands,
                   size_t subbandStride, size_t slotStride, uint32_t slots, int16_t* pOut,
                   size_t outStride) {
    bv::mp3::active_synthesis().s16(history_of(pState, channel), pSubbands, subbandStride,
                                    slotStride, slots, pOut, outStride);
}

void mp3_synthesis(mp3_synthesis_state* pState, uint32_t channel, const float* pSubbands,
                   size_t subbandStride, size_t slotStride, uint32_t slots, float* pOut,
                   size_t outStride) {
    bv::mp3::active_synthesis().f32(history_of(pState, channel), pSubbands, subbandStride,
                                    slotStride, slots, pOut, outStride);
}
