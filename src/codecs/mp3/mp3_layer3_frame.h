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

// Receives the subband samples of each granule and channel as soon as they are made (so that only
// one granule of one channel is held at a time): 18 × 32 values, slot t and subband sb at
// t * 32 + sb.
struct layer3_sink {
    void (*onSubbands)(void* pUserData, uint32_t granule, uint32_t channel, uint32_t channels,
                       const float* pSubbands);
    void* pUserData;
};

// Decodes the frame pFrame[0..frameBytes-1] (header included) into the sink. With a null sink
// only the side information is read and the reservoir kept.
layer3_status layer3_decode_frame(::mp3_layer3_state& state, const uint8_t* pFrame,
                                  uint32_t frameBytes, const layer3_sink* pSink);

} // namespace bv::mp3
