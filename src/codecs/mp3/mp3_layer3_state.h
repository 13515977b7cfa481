// State the Layer III decoder keeps between frames, embedded in mp3dec_decoder. All zero is the
// state of a freshly opened or resynchronised stream.
#pragma once

#include <cstdint>

struct mp3_layer3_state {
    // Second halves of the previous granule's inverse transforms: 18 values for each of the 32
    // subbands of each channel.
    float imdctOverlap[2][576];
    int32_t reservoirSize;  // bytes held in reservoir
    uint8_t reservoir[511]; // unused tail of the previous frames' main data
};
