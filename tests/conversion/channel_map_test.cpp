/*
 * Checks the channel map functions against literal expected orders and edge cases. A small helper
 * asks for a standard map in a buffer with guard entries, and the first test compares its result
 * with a table of channel orders and then checks 32-channel maps of seven standards. The other
 * tests cover lookup by index, the yes-or-no questions about a map, and copying or blanking. A
 * recurring rule is how a null map is read: several functions treat it as the default order, while
 * others reject or ignore it.
 */
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr bv_channel FL = BV_CHANNEL_FRONT_LEFT, FR = BV_CHANNEL_FRONT_RIGHT,
                     FC = BV_CHANNEL_FRONT_CENTER, LFE = BV_CHANNEL_LFE, BL = BV_CHANNEL_BACK_LEFT,
                     BR = BV_CHANNEL_BACK_RIGHT, BC = BV_CHANNEL_BACK_CENTER,
                     SL = BV_CHANNEL_SIDE_LEFT, SR = BV_CHANNEL_SIDE_RIGHT, MO = BV_CHANNEL_MONO,
                     NO = BV_CHANNEL_NONE;

// Counts up from AUX 0 with no range check, so callers keep n within the AUX positions.
bv_channel aux(int n) {
    return static_cast<bv_channel>(BV_CHANNEL_AUX_0 + n);
}

// Fills a buffer four entries longer than requested, fails the test if the call wrote beyond the
// requested count, then trims the guards so that the result compares directly with an expected
// list.
std::vector<bv_channel> standard(bv_standard_channel_map s, uint32_t channels) {
    std::vector<bv_channel> map(channels + 4, 0xEE); // guard entries must stay untouched
    bv_get_standard_channel_map(s, channels, map.data());
    for (uint32_t i = channels; i < channels + 4; ++i)
        EXPECT_EQ(map[i], 0xEE) << "past the end";
    map.resize(channels);
    return map;
}

} // namespace

TEST(ChannelMap, StandardOrders) {
    using V = std::vector<bv_channel>;
    // Channels beyond a standard's named positions become AUX counted from 0: ten Microsoft
    // channels are eight named ones, then aux(0) and aux(1). The last row passes a value that is
    // no known standard and expects the six-channel Microsoft order.
    const struct {
        bv_standard_channel_map standard;
        uint32_t channels;
        V expected;
    } cases[] = {
        {bv_standard_channel_map_microsoft, 1, {MO}},
        {bv_standard_channel_map_microsoft, 6, {FL, FR, FC, LFE, SL, SR}},
        {bv_standard_channel_map_microsoft, 7, {FL, FR, FC, LFE, BC, SL, SR}},
        {bv_standard_channel_map_microsoft, 10, {FL, FR, FC, LFE, BL, BR, SL, SR, aux(0), aux(1)}},
        {bv_standard_channel_map_alsa, 4, {FL, FR, BL, BR}},
        {bv_standard_channel_map_alsa, 8, {FL, FR, BL, BR, FC, LFE, SL, SR}},
        {bv_standard_channel_map_rfc3551, 4, {FL, FC, FR, BC}},
        {bv_standard_channel_map_rfc3551, 6, {FL, SL, FC, FR, SR, BC}},
        {bv_standard_channel_map_rfc3551, 9, {FL, SL, FC, FR, SR, BC, aux(0), aux(1), aux(2)}},
        {bv_standard_channel_map_flac, 6, {FL, FR, FC, LFE, BL, BR}},
        {bv_standard_channel_map_vorbis, 3, {FL, FC, FR}},
        {bv_standard_channel_map_vorbis, 8, {FL, FC, FR, SL, SR, BL, BR, LFE}},
        {bv_standard_channel_map_rear_center, 3, {FL, FR, BC}},
        {bv_standard_channel_map_rear_center, 7, {FL, FR, BL, BR, FC, BC, LFE}},
        {bv_standard_channel_map_rear_center,
         12,
         {FL, FR, BL, BR, FC, LFE, SL, SR, aux(0), aux(1), aux(2), aux(3)}},
        {bv_standard_channel_map_aux_extended, 7, {FL, FR, BL, BR, FC, LFE, aux(0)}},
        {bv_standard_channel_map_aux_extended,
         9,
         {FL, FR, BL, BR, FC, LFE, aux(0), aux(1), aux(2)}},
        {static_cast<bv_standard_channel_map>(99), 6, {FL, FR, FC, LFE, SL, SR}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(standard(c.standard, c.channels), c.expected)
            << "standard " << c.standard << ", " << c.channels << " channels";
    }
    // 32 channels of every standard: AUX channels never run past AUX 31, and no entry is MONO.
    for (int s = 0; s <= 6; ++s) {
        const V map = standard(static_cast<bv_standard_channel_map>(s), 32);
        for (bv_channel p : map)
            EXPECT_LT(p, BV_CHANNEL_POSITION_COUNT);
        // This also rules out MONO, because a map of more than one channel that holds MONO is
        // invalid.
        EXPECT_TRUE(bv_channel_map_valid(32, map.data())) << s;
    }
    // With zero channels the call must write nothing, so the marker survives.
    bv_channel untouched = 0xEE;
    bv_get_standard_channel_map(bv_standard_channel_map_default, 0, &untouched);
    EXPECT_EQ(untouched, 0xEE);
}

TEST(ChannelMap, DefaultAndLookup) {
    EXPECT_EQ(bv_channel_map_get_default_channel(1, 0), MO);
    EXPECT_EQ(bv_channel_map_get_default_channel(2, 2), NO);
    // Index 35 lies within the 40 requested channels but past the 32nd, so it has no position.
    // Index 31 still has one: eight named positions come first, and 31 - 8 = 23 gives aux(23).
    EXPECT_EQ(bv_channel_map_get_default_channel(40, 35), NO);
    EXPECT_EQ(bv_channel_map_get_default_channel(40, 31), aux(23));
    EXPECT_EQ(bv_channel_map_get_default_channel(0, 0), NO);
    const bv_channel map[] = {SL, SR};
    EXPECT_EQ(bv_channel_map_get_channel(map, 2, 1), SR);
    EXPECT_EQ(bv_channel_map_get_channel(map, 2, 2), NO);
    // A null map is looked up in the default order, where index 3 of six channels is LFE.
    EXPECT_EQ(bv_channel_map_get_channel(nullptr, 6, 3), LFE);
}

TEST(ChannelMap, Predicates) {
    const bv_channel mono[] = {MO}, flMono[] = {FL, MO}, blank[] = {NO, NO}, stereo[] = {FL, FR};
    EXPECT_TRUE(bv_channel_map_valid(1, mono));
    // MONO is accepted only as the sole channel. An all-NONE map is valid, but a null map or a
    // zero count is not.
    EXPECT_FALSE(bv_channel_map_valid(2, flMono));
    EXPECT_TRUE(bv_channel_map_valid(2, blank));
    EXPECT_FALSE(bv_channel_map_valid(2, nullptr));
    EXPECT_FALSE(bv_channel_map_valid(0, stereo));

    // A null map on either side compares equal, even against a map with real positions.
    EXPECT_TRUE(bv_channel_map_equal(2, nullptr, nullptr));
    EXPECT_TRUE(bv_channel_map_equal(2, nullptr, stereo));
    EXPECT_TRUE(bv_channel_map_equal(2, stereo, nullptr));
    EXPECT_FALSE(bv_channel_map_equal(2, stereo, blank));

    EXPECT_FALSE(bv_channel_map_blank(2, nullptr));
    EXPECT_TRUE(bv_channel_map_blank(2, blank));
    // No entries means none that differs from NONE, so the contents of stereo don't matter here.
    EXPECT_TRUE(bv_channel_map_blank(0, stereo));
    EXPECT_FALSE(bv_channel_map_blank(2, stereo));

    EXPECT_TRUE(bv_channel_map_contains_channel_position(2, stereo, FR));
    EXPECT_FALSE(bv_channel_map_contains_channel_position(2, stereo, FC));
    EXPECT_TRUE(bv_channel_map_contains_channel_position(6, nullptr, LFE));
}

TEST(ChannelMap, CopyAndBlank) {
    // The 9s are markers: out[3] lies beyond each count used below and must still hold 9 at the
    // end.
    bv_channel out[4] = {9, 9, 9, 9};
    const bv_channel in[] = {SL, SR, FC};
    bv_channel_map_copy(out, in, 3);
    EXPECT_EQ(out[2], FC);
    EXPECT_EQ(out[3], 9);
    bv_channel_map_copy(out, nullptr, 3); // nothing
    EXPECT_EQ(out[0], SL);
    // Unlike the plain copy, a null source here writes the default order. Only two entries change,
    // so out[2] keeps the FC copied earlier.
    bv_channel_map_copy_or_default(out, nullptr, 2);
    EXPECT_EQ(out[0], FL);
    EXPECT_EQ(out[1], FR);
    EXPECT_EQ(out[2], FC);
    bv_channel_map_copy_or_default(out, in, 1);
    EXPECT_EQ(out[0], SL);
    // A null destination has no result to compare; the call only has to return.
    bv_channel_map_copy_or_default(nullptr, in, 3);
    bv_channel_map_init_blank(3, out);
    EXPECT_TRUE(bv_channel_map_blank(3, out));
    EXPECT_EQ(out[3], 9);
    bv_channel_map_init_blank(3, nullptr);
}
