// SSE2 passes of the real FFT.
#include "conversion/fft_kernels.h"

namespace bv::fft {
const kernels* sse2_kernels_built() {
    return nullptr;
}
} // namespace bv::fft
