// The eight-lane synthesis kernels, used when the CPU has AVX2 (the build compiles this file
// with -mavx2); separate multiplies and adds, as in the four-lane ones.
#include "codecs/mp3/mp3_synthesis_kernels.h"

#if defined(__AVX2__)
#include "codecs/mp3/mp3_synthesis_loops.h"

namespace bv::mp3 {
namespace {

typedef float f32x8 __attribute__((vector_size(32)));

constexpr synthesis_kernels kAvx2 = {synthesize<f32x8, int16_t>, synthesize<f32x8, float>};

} // namespace

const synthesis_kernels* avx2_synthesis_built() {
    return &kAvx2;
}

} // namespace bv::mp3

#else

namespace bv::mp3 {
const synthesis_kernels* avx2_synthesis_built() {
    return nullptr;
}
} // namespace bv::mp3

#endif
