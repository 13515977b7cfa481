// The inner loop of Layer III requantisation, one band's lines with one gain, in the forms built
// for each instruction set. Declarations only: the file built for a wider instruction set
// includes this and the tables, nothing with inline functions.
#pragma once

#include <cstdint>

namespace bv::mp3 {

// xr[i] = sign(is[i]) × |is[i]|^(4/3) × gain for i in [start, end), |is[i]| at most 8206; every
// form multiplies the same two floats per line, so all give the same values bit for bit.
using requantize_run_proc = void (*)(const int32_t* is, uint32_t start, uint32_t end, float gain,
                                     float* xr);

// The form that runs on every CPU (four lines at a time with SSE2).
void requantize_run(const int32_t* is, uint32_t start, uint32_t end, float gain, float* xr);
// The AVX2 form (eight lines at a time, the table read by a gather), or null when the compiler
// did not build it; it does not look at the CPU.
requantize_run_proc requantize_run_avx2_built();

// One line: sign(v) × |v|^(4/3) × gain, the formula of every form (built for every CPU).
float requantize_line(int32_t v, float gain);

} // namespace bv::mp3
