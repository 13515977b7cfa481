// Sample formats and channel positions between the library and PulseAudio, both ways.
#include "backends/pulseaudio/pulse_internal.h"

namespace {

// Translates sample formats and channel positions between the library's enums and PulseAudio's, in
// both directions. Formats go through two mirrored switches, while named channels are found by a
// linear scan of one table of pairs that is read from either side, so a new channel needs a single
// row. Auxiliary channels bypass the table and are mapped by their offset from the first one. A
// value without a counterpart comes back as the target side's unknown, none or invalid value.
struct position_pair {
    bv_channel ours;
    pa_channel_position_t theirs;
};

// Every named position of both sides; the 32 auxiliary channels follow in order on both.
constexpr position_pair kPositions[] = {
    {BV_CHANNEL_MONO, PA_CHANNEL_POSITION_MONO},
    {BV_CHANNEL_FRONT_LEFT, PA_CHANNEL_POSITION_FRONT_LEFT},
    {BV_CHANNEL_FRONT_RIGHT, PA_CHANNEL_POSITION_FRONT_RIGHT},
    {BV_CHANNEL_FRONT_CENTER, PA_CHANNEL_POSITION_FRONT_CENTER},
    {BV_CHANNEL_LFE, PA_CHANNEL_POSITION_LFE},
    {BV_CHANNEL_BACK_LEFT, PA_CHANNEL_POSITION_REAR_LEFT},
    {BV_CHANNEL_BACK_RIGHT, PA_CHANNEL_POSITION_REAR_RIGHT},
    {BV_CHANNEL_FRONT_LEFT_CENTER, PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER},
    {BV_CHANNEL_FRONT_RIGHT_CENTER, PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER},
    {BV_CHANNEL_BACK_CENTER, PA_CHANNEL_POSITION_REAR_CENTER},
    {BV_CHANNEL_SIDE_LEFT, PA_CHANNEL_POSITION_SIDE_LEFT},
    {BV_CHANNEL_SIDE_RIGHT, PA_CHANNEL_POSITION_SIDE_RIGHT},
    {BV_CHANNEL_TOP_CENTER, PA_CHANNEL_POSITION_TOP_CENTER},
    {BV_CHANNEL_TOP_FRONT_LEFT, PA_CHANNEL_POSITION_TOP_FRONT_LEFT},
    {BV_CHANNEL_TOP_FRONT_CENTER, PA_CHANNEL_POSITION_TOP_FRONT_CENTER},
    {BV_CHANNEL_TOP_FRONT_RIGHT, PA_CHANNEL_POSITION_TOP_FRONT_RIGHT},
    {BV_CHANNEL_TOP_BACK_LEFT, PA_CHANNEL_POSITION_TOP_REAR_LEFT},
    {BV_CHANNEL_TOP_BACK_CENTER, PA_CHANNEL_POSITION_TOP_REAR_CENTER},
    {BV_CHANNEL_TOP_BACK_RIGHT, PA_CHANNEL_POSITION_TOP_REAR_RIGHT},
};

} // namespace

namespace bv::pulse {

// PulseAudio's big-endian, A-law, mu-law and 24-in-32-bit formats have no case here and come back
// as bv_format_unknown.
bv_format format_from_pulse(pa_sample_format_t format) {
    switch (format) {
        case PA_SAMPLE_U8: return bv_format_u8;
        case PA_SAMPLE_S16LE: return bv_format_s16;
        case PA_SAMPLE_S24LE: return bv_format_s24;
        case PA_SAMPLE_S32LE: return bv_format_s32;
        case PA_SAMPLE_FLOAT32LE: return bv_format_f32;
        default: return bv_format_unknown;
    }
}

// Mirrors format_from_pulse: a format added to one switch must be added to the other, or it no
// longer survives a round trip.
pa_sample_format_t format_to_pulse(bv_format format) {
    switch (format) {
        case bv_format_u8: return PA_SAMPLE_U8;
        case bv_format_s16: return PA_SAMPLE_S16LE;
        case bv_format_s24: return PA_SAMPLE_S24LE;
        case bv_format_s32: return PA_SAMPLE_S32LE;
        case bv_format_f32: return PA_SAMPLE_FLOAT32LE;
        default: return PA_SAMPLE_INVALID;
    }
}

bv_channel channel_from_pulse(pa_channel_position_t position) {
    // The distance from the first auxiliary channel carries over unchanged: AUX5 lies 5 above AUX0
    // and becomes BV_CHANNEL_AUX_0 + 5.
    if (position >= PA_CHANNEL_POSITION_AUX0 && position <= PA_CHANNEL_POSITION_AUX31)
        return static_cast<bv_channel>(BV_CHANNEL_AUX_0 + (position - PA_CHANNEL_POSITION_AUX0));
    for (const position_pair& pair : kPositions) {
        if (pair.theirs == position) return pair.ours;
    }
    return BV_CHANNEL_NONE;
}

pa_channel_position_t channel_to_pulse(bv_channel channel) {
    // Auxiliary channels have no rows in the table, so without this branch they would come out as
    // invalid.
    if (channel >= BV_CHANNEL_AUX_0 && channel <= BV_CHANNEL_AUX_31)
        return static_cast<pa_channel_position_t>(PA_CHANNEL_POSITION_AUX0 +
                                                  (channel - BV_CHANNEL_AUX_0));
    for (const position_pair& pair : kPositions) {
        if (pair.ours == channel) return pair.theirs;
    }
    return PA_CHANNEL_POSITION_INVALID;
}

} // namespace bv::pulse
