/*
 * Builds standard speaker orders and answers questions about channel maps, which are arrays with
 * one position per channel. Standard layouts come from a table indexed by standard, channel count
 * and channel index, with AUX channels filling what lies beyond it. Lookups that go through
 * bv_channel_map_get_channel read a null map as the default order, so comparing and searching work
 * without a stored map. A second table gives each position its shares of the six planes around the
 * listener. The functions keep no state, and callers supply arrays with at least as many entries
 * as the channel count they pass.
 */
#include "conversion/channel_map.h"

#include <cstring>

namespace {

constexpr bv_channel FL = BV_CHANNEL_FRONT_LEFT;
constexpr bv_channel FR = BV_CHANNEL_FRONT_RIGHT;
constexpr bv_channel FC = BV_CHANNEL_FRONT_CENTER;
constexpr bv_channel LFE = BV_CHANNEL_LFE;
constexpr bv_channel BL = BV_CHANNEL_BACK_LEFT;
constexpr bv_channel BR = BV_CHANNEL_BACK_RIGHT;
constexpr bv_channel BC = BV_CHANNEL_BACK_CENTER;
constexpr bv_channel SL = BV_CHANNEL_SIDE_LEFT;
constexpr bv_channel SR = BV_CHANNEL_SIDE_RIGHT;
constexpr bv_channel A0 = BV_CHANNEL_AUX_0;
constexpr bv_channel A1 = BV_CHANNEL_AUX_1;
constexpr bv_channel MO = BV_CHANNEL_MONO;

// Row count of both kOrders and kAuxStart, and the limit standard_index checks against, so a new
// standard needs a row in each table at the same index.
constexpr int kStandardCount = 7;
constexpr int kTabledChannels = 8;

// Orders for 1 to 8 channels; rows of fewer channels are padded with NONE.
constexpr bv_channel kOrders[kStandardCount][kTabledChannels][kTabledChannels] = {
    // microsoft (the default)
    {{MO},
     {FL, FR},
     {FL, FR, FC},
     {FL, FR, FC, BC},
     {FL, FR, FC, BL, BR},
     {FL, FR, FC, LFE, SL, SR},
     {FL, FR, FC, LFE, BC, SL, SR},
     {FL, FR, FC, LFE, BL, BR, SL, SR}},
    // alsa
    {{MO},
     {FL, FR},
     {FL, FR, FC},
     {FL, FR, BL, BR},
     {FL, FR, BL, BR, FC},
     {FL, FR, BL, BR, FC, LFE},
     {FL, FR, BL, BR, FC, LFE, BC},
     {FL, FR, BL, BR, FC, LFE, SL, SR}},
    // rfc3551: defined up to six channels; larger layouts continue its six-channel order
    {{MO},
     {FL, FR},
     {FL, FR, FC},
     {FL, FC, FR, BC},
     {FL, FR, FC, BL, BR},
     {FL, SL, FC, FR, SR, BC},
     {FL, SL, FC, FR, SR, BC, A0},
     {FL, SL, FC, FR, SR, BC, A0, A1}},
    // flac
    {{MO},
     {FL, FR},
     {FL, FR, FC},
     {FL, FR, BL, BR},
     {FL, FR, FC, BL, BR},
     {FL, FR, FC, LFE, BL, BR},
     {FL, FR, FC, LFE, BC, SL, SR},
     {FL, FR, FC, LFE, BL, BR, SL, SR}},
    // vorbis
    {{MO},
     {FL, FR},
     {FL, FC, FR},
     {FL, FR, BL, BR},
     {FL, FC, FR, BL, BR},
     {FL, FC, FR, BL, BR, LFE},
     {FL, FC, FR, SL, SR, BC, LFE},
     {FL, FC, FR, SL, SR, BL, BR, LFE}},
    // rear_center
    {{MO},
     {FL, FR},
     {FL, FR, BC},
     {FL, FR, BL, BR},
     {FL, FR, BL, BR, FC},
     {FL, FR, BL, BR, FC, LFE},
     {FL, FR, BL, BR, FC, BC, LFE},
     {FL, FR, BL, BR, FC, LFE, SL, SR}},
    // aux_extended
    {{MO},
     {FL, FR},
     {FL, FR, FC},
     {FL, FR, BL, BR},
     {FL, FR, BL, BR, FC},
     {FL, FR, BL, BR, FC, LFE},
     {FL, FR, BL, BR, FC, LFE, A0},
     {FL, FR, BL, BR, FC, LFE, A0, A1}},
};

// Beyond the table, these standards continue with AUX channels from this index on.
constexpr uint32_t kAuxStart[kStandardCount] = {8, 8, 6, 8, 8, 8, 6};

// The standard must already be a valid row, as standard_index returns it, because it is used here
// unchecked.
bv_channel standard_channel(int standard, uint32_t channels, uint32_t index) {
    // With channels at 0 every index is rejected here, which keeps channels - 1 below from
    // wrapping around.
    if (index >= channels || index >= BV_MAX_CHANNELS) return BV_CHANNEL_NONE;
    if (channels <= kTabledChannels) return kOrders[standard][channels - 1][index];
    // Above eight channels the eight-channel row serves the indexes before auxStart and AUX
    // numbering takes over from there. For ten rfc3551 channels auxStart is 6, so index 5 gives BC
    // from the table, index 6 gives AUX 0 and index 9 gives AUX 3. For ten microsoft channels
    // index 7 is still SR and index 8 is AUX 0.
    const uint32_t auxStart = kAuxStart[standard];
    if (index >= auxStart) return static_cast<bv_channel>(BV_CHANNEL_AUX_0 + (index - auxStart));
    return kOrders[standard][kTabledChannels - 1][index];
}

int standard_index(bv_standard_channel_map standard) {
    // As unsigned, a negative value turns into a large one, so a single comparison catches both
    // ends; anything out of range falls back to row 0, microsoft.
    const auto value = static_cast<unsigned>(standard);
    return value < kStandardCount ? static_cast<int>(value) : 0;
}

// Rows follow the numbering of the positions and columns the plane order given in the header, so
// neither may be reordered alone. The shares of a placed position add up to 1, as in 0.33 + 0.33 +
// 0.34 for TOP_FRONT_LEFT.
constexpr float kPlaneRatios[BV_CHANNEL_POSITION_COUNT][bv::kPlaneCount] = {
    {0, 0, 0, 0, 0, 0},             // NONE
    {0, 0, 0, 0, 0, 0},             // MONO
    {0.5f, 0, 0.5f, 0, 0, 0},       // FRONT_LEFT
    {0, 0.5f, 0.5f, 0, 0, 0},       // FRONT_RIGHT
    {0, 0, 1, 0, 0, 0},             // FRONT_CENTER
    {0, 0, 0, 0, 0, 0},             // LFE
    {0.5f, 0, 0, 0.5f, 0, 0},       // BACK_LEFT
    {0, 0.5f, 0, 0.5f, 0, 0},       // BACK_RIGHT
    {0.25f, 0, 0.75f, 0, 0, 0},     // FRONT_LEFT_CENTER
    {0, 0.25f, 0.75f, 0, 0, 0},     // FRONT_RIGHT_CENTER
    {0, 0, 0, 1, 0, 0},             // BACK_CENTER
    {1, 0, 0, 0, 0, 0},             // SIDE_LEFT
    {0, 1, 0, 0, 0, 0},             // SIDE_RIGHT
    {0, 0, 0, 0, 0, 1},             // TOP_CENTER
    {0.33f, 0, 0.33f, 0, 0, 0.34f}, // TOP_FRONT_LEFT
    {0, 0, 0.5f, 0, 0, 0.5f},       // TOP_FRONT_CENTER
    {0, 0.33f, 0.33f, 0, 0, 0.34f}, // TOP_FRONT_RIGHT
    {0.33f, 0, 0, 0.33f, 0, 0.34f}, // TOP_BACK_LEFT
    {0, 0, 0, 0.5f, 0, 0.5f},       // TOP_BACK_CENTER
    {0, 0.33f, 0, 0.33f, 0, 0.34f}, // TOP_BACK_RIGHT
    // AUX 0 to 31 have no place in the room: all zero.
};

} // namespace

namespace bv {
// A position past the table gets the all-zero NONE row, so the result is never null; it points
// into static data and must not be freed.
const float* channel_plane_ratios(bv_channel position) {
    return kPlaneRatios[position < BV_CHANNEL_POSITION_COUNT ? position : BV_CHANNEL_NONE];
}
} // namespace bv

extern "C" {

BV_API void bv_get_standard_channel_map(bv_standard_channel_map standardChannelMap,
                                        uint32_t channels, bv_channel* pChannelMap) {
    if (pChannelMap == nullptr) return;
    const int standard = standard_index(standardChannelMap);
    // Entries from BV_MAX_CHANNELS on are still written, as NONE.
    for (uint32_t i = 0; i < channels; ++i)
        pChannelMap[i] = standard_channel(standard, channels, i);
}

// Uses row 0, the microsoft order: index 3 of four channels is BACK_CENTER, and an index at or
// past the count gives NONE.
BV_API bv_channel bv_channel_map_get_default_channel(uint32_t channels, uint32_t channelIndex) {
    if (channels == 0) return BV_CHANNEL_NONE;
    return standard_channel(0, channels, channelIndex);
}

BV_API bv_channel bv_channel_map_get_channel(const bv_channel* pChannelMap, uint32_t channels,
                                             uint32_t channelIndex) {
    // A null map stands for the default order, which lets the comparing and searching functions
    // below pass their pointers on unchecked.
    if (pChannelMap == nullptr) return bv_channel_map_get_default_channel(channels, channelIndex);
    if (channelIndex >= channels) return BV_CHANNEL_NONE;
    return pChannelMap[channelIndex];
}

BV_API void bv_channel_map_init_blank(uint32_t channels, bv_channel* pChannelMap) {
    if (pChannelMap == nullptr) return;
    // The channel count serves as the byte count, which relies on bv_channel being one byte wide;
    // bv_channel_map_copy relies on it too.
    std::memset(pChannelMap, BV_CHANNEL_NONE, channels);
}

BV_API void bv_channel_map_copy(bv_channel* pOut, const bv_channel* pIn, uint32_t channels) {
    if (pOut == nullptr || pIn == nullptr || channels == 0) return;
    // The two maps may overlap, which memcpy would not allow.
    std::memmove(pOut, pIn, channels);
}

// Fills pOut in either case: a null pIn yields the default order for this channel count instead of
// leaving pOut untouched.
BV_API void bv_channel_map_copy_or_default(bv_channel* pOut, const bv_channel* pIn,
                                           uint32_t channels) {
    if (pOut == nullptr || channels == 0) return;
    if (pIn != nullptr) {
        bv_channel_map_copy(pOut, pIn, channels);
    } else {
        bv_get_standard_channel_map(bv_standard_channel_map_default, channels, pOut);
    }
}

// Rejects MONO inside a map of several channels, while a single channel may have any position.
// Duplicates and NONE entries pass. A null map is invalid here, although lookups read it as the
// default order.
BV_API bv_bool32 bv_channel_map_valid(uint32_t channels, const bv_channel* pChannelMap) {
    if (pChannelMap == nullptr || channels == 0) return BV_FALSE;
    if (channels == 1) return BV_TRUE;
    for (uint32_t i = 0; i < channels; ++i) {
        if (pChannelMap[i] == BV_CHANNEL_MONO) return BV_FALSE;
    }
    return BV_TRUE;
}

BV_API bv_bool32 bv_channel_map_equal(uint32_t channels, const bv_channel* pChannelMapA,
                                      const bv_channel* pChannelMapB) {
    // Covers two null maps. If just one is null, the loop compares the other with the default
    // order, so null equals {FL, FR} for two channels.
    if (pChannelMapA == pChannelMapB) return BV_TRUE;
    for (uint32_t i = 0; i < channels; ++i) {
        if (bv_channel_map_get_channel(pChannelMapA, channels, i) !=
            bv_channel_map_get_channel(pChannelMapB, channels, i)) {
            return BV_FALSE;
        }
    }
    return BV_TRUE;
}

BV_API bv_bool32 bv_channel_map_blank(uint32_t channels, const bv_channel* pChannelMap) {
    // Null means the default order rather than an empty one, so it does not count as blank; a
    // non-null map of zero channels does.
    if (pChannelMap == nullptr) return BV_FALSE;
    for (uint32_t i = 0; i < channels; ++i) {
        if (pChannelMap[i] != BV_CHANNEL_NONE) return BV_FALSE;
    }
    return BV_TRUE;
}

BV_API bv_bool32 bv_channel_map_contains_channel_position(uint32_t channels,
                                                          const bv_channel* pChannelMap,
                                                          bv_channel channelPosition) {
    // A null map is searched as the default order, and zero channels contain nothing.
    for (uint32_t i = 0; i < channels; ++i) {
        if (bv_channel_map_get_channel(pChannelMap, channels, i) == channelPosition) {
            return BV_TRUE;
        }
    }
    return BV_FALSE;
}

} // extern "C"
