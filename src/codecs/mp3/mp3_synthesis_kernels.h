// The polyphase synthesis kernels, one set per instruction set, chosen once at run time. Every
// set evaluates each output sample with the same operations in the same order (separate
// multiplies and adds, no fused multiply-add), so all of them give the same samples bit for bit.
//
// Kept free of inline functions: the files built for a wider instruction set include only this
// and the tables.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bv::mp3 {

// Rows of 64 floats in the history buffer: the 15 vectors the window still needs and room to
// append new ones; when the room runs out the 15 move to the front. 34 rows take a Layer III
// granule (16 slots, then 2) with one move at sixteen lanes.
constexpr uint32_t kSynthesisRows = 34;
constexpr uint32_t kSynthesisKept = 15;

// One channel's history and the row of its oldest kept vector (0 .. kSynthesisRows - 15).
struct synthesis_history {
    float (*rows)[64];
    uint32_t* pOldest;
};

using synthesis_s16_proc = void (*)(synthesis_history history, const float* pSubbands,
                                    size_t subbandStride, size_t slotStride, uint32_t slots,
                                    int16_t* pOut, size_t outStride);
using synthesis_f32_proc = void (*)(synthesis_history history, const float* pSubbands,
                                    size_t subbandStride, size_t slotStride, uint32_t slots,
                                    float* pOut, size_t outStride);

struct synthesis_kernels {
    synthesis_s16_proc s16;
    synthesis_f32_proc f32;
};

// Null when the compiler did not build them; they do not look at the CPU.
const synthesis_kernels* avx2_synthesis_built();
const synthesis_kernels* avx512_synthesis_built();
// The portable four-lane set (SSE2 on x86), always built.
const synthesis_kernels& baseline_synthesis();
// The widest set this CPU runs, chosen once.
const synthesis_kernels& active_synthesis();

} // namespace bv::mp3
