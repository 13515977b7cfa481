// A real FFT for power-of-two sizes, for fast convolution (overlap-save) of audio blocks.
//
// A plan holds the tables of one size and is read-only once built: one plan can serve several
// filters and threads at once. The caller owns the scratch memory, so a transform never
// allocates, locks or fails. Buffers may have any alignment (32-byte aligned ones run fastest)
// and must not overlap, except in == out where allowed below.
//
// The result does not depend on the CPU: the SSE2, AVX2 and AVX-512F forms chosen at run time
// perform the scalar form's operations in the same order and give its output bit for bit.
#pragma once

#include "brivane.h"

#include <cstdint>

namespace bv::fft {

struct real_plan; // opaque: tables for one power-of-two size, built at create

constexpr uint32_t kMinSize = 16;
constexpr uint32_t kMaxSize = 65536;

// n a power of two, kMinSize <= n <= kMaxSize; the default allocator. BV_INVALID_ARGS for another
// n (or a null ppOut), BV_OUT_OF_MEMORY when the tables cannot be allocated.
bv_result create(uint32_t n, real_plan** ppOut);
// Nothing for a null plan.
void destroy(real_plan* p);
uint32_t size(const real_plan& plan);
// Floats of scratch a transform of this plan needs (the caller owns it, so transforms never
// allocate and a plan can be shared by several resamplers/threads).
uint32_t scratch_floats(const real_plan& plan);
// n reals -> the spectrum, unscaled, packed in n floats: out[0] = Re X[0], out[1] = Re X[n/2],
// out[2k] = Re X[k], out[2k+1] = Im X[k] for 1 <= k < n/2 (natural order), where
// X[k] = sum x[j] e^(-2 pi i j k / n). in == out allowed.
void forward(const real_plan& plan, const float* in, float* out, float* scratch);
// The packed spectrum -> n reals, times n (inverse(forward(x)) == n * x). in == out allowed.
void inverse(const real_plan& plan, const float* in, float* out, float* scratch);
// out = a * b bin by bin in the packed layout (DC and Nyquist real), out may alias a or b.
// n is the transform size (any even count).
void multiply(const float* a, const float* b, float* out, uint32_t n);
// The same product for a signal zero-stuffed to twice its rate (x[0], 0, x[1], 0, ...), whose
// 2n-point spectrum is its n-point one twice over (bin k is bin k mod n): out (2n floats) = a (the
// n-point packed spectrum, n floats) so repeated, times b (a 2n-point packed spectrum), bin by
// bin; equal to multiply() of the repeated spectrum bit for bit. out may alias a (then 2n floats
// long) or b. n even.
void multiply_repeated(const float* a, const float* b, float* out, uint32_t n);

} // namespace bv::fft
