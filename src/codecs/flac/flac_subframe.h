// Subframe decoding and skipping, used by the frame layer.
#pragma once

#include "codecs/flac/flac.h"

namespace bv::flac {

// Decodes subframe channelIndex of the loaded frame with the given sample size (the frame's, plus
// one for a side channel). Samples go to the channel's slice of the sample area, or to the wide
// area when wide is set (a 33-bit side channel). False only for a broken subframe header, a
// predictor longer than the block, or wasted bits not below the sample size: errors inside the
// body are left to the frame's CRC-16.
bool decode_subframe(flacdec* pFlac, uint32_t channelIndex, uint32_t sampleSize, bool wide);

// Walks over one subframe without producing samples. False for any problem.
bool skip_subframe(flacdec_bs* bs, uint32_t blockSize, uint32_t sampleSize);

} // namespace bv::flac
