// The passes of the real FFT, in a scalar form and vector forms that give its results bit for
// bit: every output is computed by the same operations in the same order in each form (separate
// multiplies and adds, never contracted: the project builds with -ffp-contract=off).
//
// The complex FFT of m = n / 2 points works on split arrays (real parts, then imaginary parts) in
// the Stockham (autosort) order: radix-4 stages from the full length down, then one radix-2 stage
// when log2(m) is odd, ping-ponging between two buffers, with no bit-reversal pass.
//
// Kept free of inline functions: the files built for a wider instruction set include only this.
#pragma once

#include <cstdint>

namespace bv::fft {

// One radix-4 stage of the m-point transform at stride s (sub-transforms of length l = m / s,
// l >= 4): for p < l / 4 and q < s, with a..d = x[q + s * (p + r * l / 4)], r = 0..3,
//   y[q + s * (4p + 0)] = (a + c) + (b + d)
//   y[q + s * (4p + 1)] = w1[p] * ((a - c) - i (b - d))
//   y[q + s * (4p + 2)] = w2[p] * ((a + c) - (b + d))
//   y[q + s * (4p + 3)] = w3[p] * ((a - c) + i (b - d))
// with wk[p] = e^(-2 pi i k p / l); tw holds l / 4 floats each of Re w1, Im w1, Re w2, Im w2,
// Re w3, Im w3. When l == 4 (only p = 0) the twiddles are skipped. A complex product
// w * t is (Re w Re t - Im w Im t, Re w Im t + Im w Re t).
using radix4_proc = void (*)(const float* xr, const float* xi, float* yr, float* yi, uint32_t m,
                             uint32_t s, const float* tw);
// The last stage when log2(m) is odd (l = 2, s = m / 2): y[q] = x[q] + x[q + s],
// y[q + s] = x[q] - x[q + s].
using radix2_proc = void (*)(const float* xr, const float* xi, float* yr, float* yi, uint32_t m);
// Fused stages, giving what the separate stages give bit for bit with one pass over memory, for
// s >= the form's width: two radix-4 stages at strides s and 4s (tables twA, twB), or the
// radix-4 stage of length 8 (s = m / 8) followed by the radix-2 stage.
using radix4x4_proc = void (*)(const float* xr, const float* xi, float* yr, float* yi, uint32_t m,
                               uint32_t s, const float* twA, const float* twB);
using radix4x2_proc = void (*)(const float* xr, const float* xi, float* yr, float* yi, uint32_t m,
                               uint32_t s, const float* tw);
// The first radix-4 stage (s = 1) on z[j] = in[2j] + i in[2j + 1] read from the interleaved
// input, for m / 4 >= width.
using radix4_split_proc = void (*)(const float* in, float* yr, float* yi, uint32_t m,
                                   const float* tw);
// The last stage written interleaved as out[2j] = yi[j], out[2j + 1] = yr[j] (the inverse runs on
// swapped parts): the radix-4 stage of length 4 (s = m / 4) or the radix-2 stage (s = m / 2), for
// s >= width.
using last_join_proc = void (*)(const float* xr, const float* xi, float* out, uint32_t m);
// The forward transform's last stage, without twiddles (R = 4: the radix-4 stage of length 4,
// s = m / 4; R = 2: the radix-2 stage, s = m / 2), and the post pass in one: x -> the packed
// spectrum. For m / (2R) >= width.
using last_post_proc = void (*)(const float* xr, const float* xi, const float* wr, const float* wi,
                                float* out, uint32_t m);
// The pre pass and the inverse transform's first stage (radix 4, s = 1) in one: the packed
// spectrum -> y, for m / 8 >= width.
using pre_first_proc = void (*)(const float* in, const float* wr, const float* wi, float* yr,
                                float* yi, uint32_t m, const float* tw);
// z[j] = in[2j] + i in[2j + 1] into split arrays, and back.
using split_proc = void (*)(const float* in, float* zr, float* zi, uint32_t m);
using join_proc = void (*)(const float* zr, const float* zi, float* out, uint32_t m);
// The real spectrum from the complex one of the even/odd samples, packed; w[k - 1] = e^(-2 pi i
// k / n) for 1 <= k <= m / 2 (wr, wi its parts). For A = Z[k], B = Z[m - k]:
//   E = ((Ar + Br) * 0.5, (Ai - Bi) * 0.5), O = ((Ai + Bi) * 0.5, (Br - Ar) * 0.5), T = w O,
//   X[k] = (Er + Tr, Ei + Ti), X[m - k] = (Er - Tr, Ti - Ei);
// X[0] = Z0r + Z0i, X[m] = Z0r - Z0i.
using post_proc = void (*)(const float* zr, const float* zi, const float* wr, const float* wi,
                           float* out, uint32_t m);
// Its inverse, times two: for A = X[k], B = X[m - k], S = (Ar + Br, Ai - Bi),
// D = (Ar - Br, Ai + Bi), U = conj(w) D = (wr Dr + wi Di, wr Di - wi Dr):
//   Z[k] = (Sr - Ui, Si + Ur), Z[m - k] = (Sr + Ui, Ur - Si);
// Z[0] = (X0 + Xm, X0 - Xm).
using pre_proc = void (*)(const float* in, const float* wr, const float* wi, float* zr, float* zi,
                          uint32_t m);
// The packed product; n even.
using multiply_proc = void (*)(const float* a, const float* b, float* out, uint32_t n);
// The product with a repeated to 2n points (fft.h): bins j and n - j (1 <= j < n / 2) from a[j]
// and its conjugate, taken in ascending j; bin n / 2 from (a[1], 0); bins 0 and n from a[0].

struct kernels {
    uint32_t width; // floats per register
    split_proc split;
    join_proc join;
    radix4_proc radix4;
    radix2_proc radix2;
    radix4x4_proc radix4x4; // null: run the stages one by one
    radix4x2_proc radix4x2;
    radix4_split_proc radix4Split; // null: split, then the first stage
    last_join_proc radix4Join;     // null: the last stage, then join
    last_join_proc radix2Join;
    last_post_proc lastPost4; // null: the last stage, then post
    last_post_proc lastPost2;
    pre_first_proc preFirst; // null: pre, then the first stage
    post_proc post;
    pre_proc pre;
    multiply_proc multiply;
    multiply_proc multiplyRepeated;
};

extern const kernels kScalarKernels;
// Null when the compiler did not build them; they do not look at the CPU.
const kernels* sse2_kernels_built();
const kernels* avx2_kernels_built();
const kernels* avx512_kernels_built();
// The widest form this CPU runs, chosen once.
const kernels& active_kernels();

struct real_plan;
// The transforms of fft.h done with the given kernels: the tests compare each form with the
// scalar one.
void forward_with(const kernels& k, const real_plan& plan, const float* in, float* out,
                  float* scratch);
void inverse_with(const kernels& k, const real_plan& plan, const float* in, float* out,
                  float* scratch);

} // namespace bv::fft
