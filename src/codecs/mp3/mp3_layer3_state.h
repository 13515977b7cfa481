// What Layer III keeps between frames: the second halves of the last granule's inverse transforms
// (18 values for each of the 32 subbands of each channel) and the bit reservoir.
#pragma once

#include <cstdint>

namespace bv::mp3 {

constexpr uint32_t kReservoirCapacity = 511;

struct mp3_layer3_state {
    float imdctOverlap[2][576];
    int32_t reservoirSize;
    uint8_t reservoir[kReservoirCapacity];
};

} // namespace bv::mp3
