// One Layer III frame from its bytes to subband samples: side information, the bit reservoir,
// scale factors, Huffman decoding, requantisation, stereo, reordering, alias reduction and the
// IMDCT with overlap. The polyphase synthesis turns the subband samples into PCM.
#pragma once

#include "codecs/mp3/mp3_layer3_state.h"

#include <cstdint>

namespace bv::mp3 {

enum class layer3_status {
    decoded,    // subband samples for every granule and channel
    no_samples, // the main data reaches back further than the reservoir holds
    refused,    // invalid side information: the stream must be searched afresh
};

struct layer3_output {
    uint32_t granules; // 2 (MPEG-1) or 1
    uint32_t channels;
    // [granule][channel]: 18 × 32 subband samples, slot t and subband sb at t * 32 + sb.
    float subbands[2][2][576];
};

// Decodes the frame pFrame[0..frameBytes-1] (header included). With a null pOut only the side
// information is read and the reservoir kept.
layer3_status layer3_decode_frame(::mp3_layer3_state& state, const uint8_t* pFrame,
                                  uint32_t frameBytes, layer3_output* pOut);

} // namespace bv::mp3
