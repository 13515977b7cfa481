#pragma once

#include "brivane.h"

// Bytes per sample times channels; 0 for formats outside the table.
inline uint32_t bv_get_bytes_per_frame(bv_format format, uint32_t channels) {
    return bv_get_bytes_per_sample(format) * channels;
}

namespace bv {
inline bool valid_channel_count(uint32_t channels) {
    return channels >= BV_MIN_CHANNELS && channels <= BV_MAX_CHANNELS;
}
// Configuration initialisers clamp channel counts to the maximum.
inline uint32_t clamp_channel_count(uint32_t channels) {
    return channels < BV_MAX_CHANNELS ? channels : BV_MAX_CHANNELS;
}
} // namespace bv
