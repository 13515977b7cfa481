// The Layer III bit reservoir: a frame's main data may begin up to 511 bytes back, in the main
// data of earlier frames.
#pragma once

#include "codecs/mp3/mp3_layer3_bits.h"
#include "codecs/mp3/mp3_layer3_state.h"

#include <cstdint>

namespace bv::mp3 {

constexpr uint32_t kReservoirCapacity = sizeof(mp3_layer3_state::reservoir);

// The longest main data of one frame: a free-format frame is shorter than 2304 bytes, a fixed
// rate one at most 1441.
constexpr uint32_t kMaxFrameMainData = 2304;

// A frame's main data, joined from the reservoir and the frame, with zero padding after it.
struct main_data {
    uint8_t bytes[kReservoirCapacity + kMaxFrameMainData + kMainDataPadding];
    uint32_t size; // valid bytes
};

// Joins the reservoir's last mainDataBegin bytes (fewer when it holds fewer) and the frame's
// frameBytes of main data (at most kMaxFrameMainData). Returns false when the reservoir held
// fewer bytes than mainDataBegin: the frame then produces no samples.
bool reservoir_join(const ::mp3_layer3_state& state, uint32_t mainDataBegin, const uint8_t* pFrame,
                    uint32_t frameBytes, main_data* pOut);

// Keeps the main data from byte `firstUnused` to its end (its last 511 bytes when longer) as the
// reservoir of the next frame.
void reservoir_keep(::mp3_layer3_state& state, const main_data& data, uint32_t firstUnused);

} // namespace bv::mp3
