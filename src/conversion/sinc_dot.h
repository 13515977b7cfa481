// The inner product of the band-limited resampler: a history window against one row of
// coefficients. Every form sums in the same order, sixteen running sums (sum j takes taps
// i = j mod 16) folded pairwise as j + 8, then j + 4, then (0 + 2) + (1 + 3), with separate
// multiplies and adds, so the vector forms give the scalar form's result bit for bit.
//
// Kept free of inline functions: the files built for a wider instruction set include only this.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bv::sinc {

constexpr uint32_t kDotBlock = 16;

// n is a multiple of kDotBlock.
using dot_proc = float (*)(const float* x, const float* h, uint32_t n);
// Two inner products in one pass (xa . ha and xb . hb into out[0] and out[1]), each summed
// exactly as dot_proc sums it: twice the independent running sums keep the vector units busy.
using dot2_proc = void (*)(const float* xa, const float* ha, const float* xb, const float* hb,
                           uint32_t n, float* out);

// The inner products of a run of output frames of a channel pair: frame f takes the windows at
// x + offsets[f] (first channel) and x + offsets[f] + span (second) against rows[f], into
// out[f * stride] and out[f * stride + 1]. Each is summed exactly as dot_proc sums it; the vector
// forms take two frames per pass and fold their four sums together.
using dot_frames_proc = void (*)(const float* x, size_t span, const uint32_t* offsets,
                                 const float* const* rows, uint32_t n, uint32_t frames, float* out,
                                 size_t stride);

// A short filter over a run of outputs: y[i] = h[0] x[i] + h[1] x[i + 1] + ... + h[taps - 1]
// x[i + taps - 1] for 0 <= i < n, each summed from the first tap on, with separate multiplies and
// adds (any taps, any n), so every form gives the same bits.
using fir_proc = void (*)(const float* x, const float* h, uint32_t taps, float* y, uint32_t n);

struct dot_kernels {
    dot_proc dot;
    dot2_proc dot2;
    fir_proc fir;
    dot_frames_proc frames;
};

extern const dot_kernels kScalarDot;
// The scalar form of fir for outputs [from, n): the vector forms finish their runs with it.
void fir_tail(const float* x, const float* h, uint32_t taps, float* y, uint32_t from, uint32_t n);
// Null when the compiler did not build them; they do not look at the CPU.
const dot_kernels* sse2_dot_built();
const dot_kernels* avx2_dot_built();
// The widest form this CPU runs, chosen once.
const dot_kernels& active_dot();

} // namespace bv::sinc
