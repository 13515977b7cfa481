// Spatial data of channel positions, shared by the channel maps and the channel converter.
#pragma once

#include "brivane.h"

namespace bv {

// Shares of the six planes around the listener: left, right, front, back, bottom, top.
constexpr int kPlaneCount = 6;
const float* channel_plane_ratios(bv_channel position);

inline bool is_aux_position(bv_channel p) {
    return p >= BV_CHANNEL_AUX_0 && p <= BV_CHANNEL_AUX_31;
}
// Spatial: neither NONE, MONO nor LFE.
inline bool is_spatial_position(bv_channel p) {
    return p != BV_CHANNEL_NONE && p != BV_CHANNEL_MONO && p != BV_CHANNEL_LFE;
}
// Placed: spatial with a place in the room (non-zero plane ratios), so not an AUX channel.
inline bool is_placed_position(bv_channel p) {
    return is_spatial_position(p) && !is_aux_position(p) && p < BV_CHANNEL_POSITION_COUNT;
}

} // namespace bv
