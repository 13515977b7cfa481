// The vector kernel tables of sample-format conversion.
//
// Kept apart from the per-sample formulas: the files built for a wider instruction set include
// only this, so no inline function compiled there with that instruction set can be picked by the
// linker for code that runs on every CPU.
#pragma once

#include <cstdint>

namespace bv::pcm {

// A kernel converts a prefix of the buffer in whole vector blocks and returns how many samples it
// did; the caller finishes the rest with the per-sample formulas. Kernels never read or write past
// `count` samples. The kernels of the routines that dither are their undithered forms.

using convert_kernel = uint64_t (*)(void* dst, const void* src, uint64_t count);

// One entry per cross-format pair; a null entry has no vector form in that instruction set.
struct convert_kernel_table {
    convert_kernel u8_to_s16;
    convert_kernel u8_to_s24;
    convert_kernel u8_to_s32;
    convert_kernel u8_to_f32;
    convert_kernel s16_to_u8;
    convert_kernel s16_to_s24;
    convert_kernel s16_to_s32;
    convert_kernel s16_to_f32;
    convert_kernel s24_to_u8;
    convert_kernel s24_to_s16;
    convert_kernel s24_to_s32;
    convert_kernel s24_to_f32;
    convert_kernel s32_to_u8;
    convert_kernel s32_to_s16;
    convert_kernel s32_to_s24;
    convert_kernel s32_to_f32;
    convert_kernel f32_to_u8;
    convert_kernel f32_to_s16;
    convert_kernel f32_to_s24;
    convert_kernel f32_to_s32;
};

// The CPU runs AVX2 (and the operating system keeps its registers); asked of the CPU on each
// call, so callers keep the answer.
bool cpu_supports_avx2();
// Likewise for AVX-512F and the ZMM registers.
bool cpu_supports_avx512f();

// Null when the build has no such kernels (not x86) or, for AVX2, when this CPU lacks it.
const convert_kernel_table* sse2_convert_kernels();
const convert_kernel_table* avx2_convert_kernels();
// The kernels the exported routines use, chosen once: the widest set the CPU runs, with gaps
// filled from the narrower set.
const convert_kernel_table& active_convert_kernels();

// Defined in the per-instruction-set files; null when the compiler did not build them. They do
// not look at the CPU.
const convert_kernel_table* sse2_convert_kernels_built();
const convert_kernel_table* avx2_convert_kernels_built();

} // namespace bv::pcm
