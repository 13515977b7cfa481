// The inner product of the band-limited resampler: a history window against one row of
// coefficients. Every form sums in the same order, sixteen running sums (sum j takes taps
// i = j mod 16) folded pairwise as j + 8, then j + 4, then (0 + 2) + (1 + 3), with separate
// multiplies and adds, so the vector forms give the scalar form's result bit for bit.
//
// Kept free of inline functions: the files built for a wider instruction set include only this.
#pragma once

#include <cstdint>

namespace bv::sinc {

constexpr uint32_t kDotBlock = 16;

// n is a multiple of kDotBlock.
using dot_proc = float (*)(const float* x, const float* h, uint32_t n);

float dot_scalar(const float* x, const float* h, uint32_t n);
// Null when the compiler did not build them; they do not look at the CPU.
dot_proc sse2_dot_built();
dot_proc avx2_dot_built();
// The widest form this CPU runs, chosen once.
dot_proc active_dot();

} // namespace bv::sinc
