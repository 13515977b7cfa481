// Several biquads run in order over one buffer: the cascades hand their second-order sections to
// this so that short layouts process all sections in a single pass.
#pragma once

#include "brivane.h"

#include <cstdint>

namespace bv::filters {

// Runs sections 0..count-1 in order, in place, over frameCount frames; the result equals calling
// bv_biquad_process_pcm_frames on each section in turn, including the result code of the first
// failing section.
bv_result process_biquad_chain(bv_biquad* const* ppSections, uint32_t count, void* pFrames,
                               uint64_t frameCount);

} // namespace bv::filters
