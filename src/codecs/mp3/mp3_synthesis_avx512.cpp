// The sixteen-lane synthesis kernels, used when the CPU has AVX-512F (the build compiles this
// file with -mavx512f); separate multiplies and adds, as in the four-lane ones.
#include "codecs/mp3/mp3_synthesis_kernels.h"

#if defined(__AVX512F__)
#include "codecs/mp3/mp3_synthesis_loops.h"

namespace bv::mp3 {
namespace {

typedef float f32x16 __attribute__((vector_size(64)));

constexpr synthesis_kernels kAvx512 = {synthesize<f32x16, int16_t>, synthesize<f32x16, float>};

} // namespace

const synthesis_kernels* avx512_synthesis_built() {
    return &kAvx512;
}

} // namespace bv::mp3

#else

namespace bv::mp3 {
const synthesis_kernels* avx512_synthesis_built() {
    return nullptr;
}
} // namespace bv::mp3

#endif
