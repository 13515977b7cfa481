// The inner product of the band-limited resampler: a history window against one row of
// coefficients. Every form sums in the same order, sixteen running sums (sum j takes taps
// i = j mod 16, so a length that is not a whole number of blocks adds its last taps to the first
// sums only) folded pairwise as j + 8, then j + 4, then (0 + 2) + (1 + 3), with separate
// multiplies and adds, so the vector forms give the scalar form's result bit for bit.
//
// Kept free of inline functions: the files built for a wider instruction set include only this.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bv::sinc {

constexpr uint32_t kDotBlock = 16;
// Lengths are a multiple of this: a short interpolator need not round its taps up to a block.
constexpr uint32_t kDotQuantum = 4;

// n is a multiple of kDotQuantum.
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

// Short filters over a run of inputs, added into interleaved outputs: for 0 <= i < n and each
// phase p < phases (1 or 2), with row p at h + p * taps,
//   y[i * phases + p] += h[p * taps] x[i] + h[p * taps + 1] x[i + 1] + ...
//                        + h[p * taps + taps - 1] x[i + taps - 1],
// each sum taken from the first tap on and then added to y, with separate multiplies and adds (any
// taps, any n), so every form gives the same bits.
using centre_proc = void (*)(const float* x, const float* h, uint32_t taps, uint32_t phases,
                             float* y, uint32_t n);

struct dot_kernels {
    dot_proc dot;
    dot2_proc dot2;
    centre_proc centre;
    dot_frames_proc frames;
};

extern const dot_kernels kScalarDot;
// The scalar form of centre for inputs [from, n): the vector forms finish their runs with it.
void centre_tail(const float* x, const float* h, uint32_t taps, uint32_t phases, float* y,
                 uint32_t from, uint32_t n);
// Null when the compiler did not build them; they do not look at the CPU.
const dot_kernels* sse2_dot_built();
const dot_kernels* avx2_dot_built();
// Only the short filters have a sixteen-lane form (the inner products fold horizontally, which
// wider registers do not speed up); the rest of its table is null.
const dot_kernels* avx512_dot_built();
// The widest form this CPU runs, chosen once.
const dot_kernels& active_dot();

} // namespace bv::sinc
