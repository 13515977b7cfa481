// Layer III inverse MDCT: 36-point transforms for long blocks with the window of their block
// type, three 12-point transforms for short blocks, overlap-add with the previous granule and the
// frequency inversion of odd subbands.
#pragma once

#include <cstdint>

namespace bv::mp3 {

// Windows for block types 0, 1 and 3 (36 values); entry 2 holds the 12-point short window.
extern const float kImdctWindows[4][36];

// x[0..35]: the 36-point IMDCT of X[0..17], unwindowed.
void imdct36(const float* X, float* x);
// x[0..11]: the 12-point IMDCT of X[0], X[stride], ..., X[5 * stride], unwindowed.
void imdct12(const float* X, uint32_t stride, float* x);

// One granule of one channel: the 576 reordered, alias-reduced lines of xr (zero from
// nonzeroLines on) become 18 × 32 subband samples, out[t * 32 + sb]. Subbands below
// longSubbands use the long window of block type 0 (the long part of a mixed block); the others
// use blockType (2: three short transforms). overlap[sb * 18 + i] (576 values) carries the second
// half of the previous granule's transforms and receives this granule's.
void imdct_granule(const float* xr, uint32_t nonzeroLines, uint32_t blockType,
                   uint32_t longSubbands, float* overlap, float* out);

// Four long-block subbands with the window of block type `type` (0, 1 or 3): X, ov and out point
// at the first of them (X and ov: 18 values per subband, out: subband sb of slot t at
// out[t * 32 + sb]), which is a multiple of 4. The same as imdct_granule for those subbands.
void imdct_long4(const float* X, uint32_t type, float* ov, float* out);
// Eight subbands in one pass, from a multiple of 8, with values equal to those of two
// imdct_long4 calls bit for bit.
using imdct_long8_proc = void (*)(const float* X, uint32_t type, float* ov, float* out);
// The AVX2 form, or null when the compiler did not build it; it does not look at the CPU.
imdct_long8_proc imdct_long8_avx2_built();

} // namespace bv::mp3
