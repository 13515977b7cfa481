// G.711 expansion to 16-bit linear, built at compile time from the segment definitions of the
// ITU-T recommendation.
#pragma once

#include <cstdint>

namespace bv::wav {

constexpr int16_t alaw_to_linear(uint8_t code) {
    const int a = code ^ 0x55; // even bits are inverted on the line
    const int segment = (a >> 4) & 7;
    int magnitude = ((a & 0x0F) << 4) + 8; // the middle of the quantisation interval
    if (segment > 0) magnitude = (magnitude + 0x100) << (segment - 1);
    return static_cast<int16_t>((a & 0x80) != 0 ? magnitude : -magnitude);
}

constexpr int16_t mulaw_to_linear(uint8_t code) {
    const int u = ~code & 0xFF;
    const int segment = (u >> 4) & 7;
    const int biased = (((u & 0x0F) << 3) + 0x84) << segment; // 0x84: the encoder's bias of 33
    return static_cast<int16_t>((u & 0x80) != 0 ? 0x84 - biased : biased - 0x84);
}

struct g711_tables {
    int16_t alaw[256];
    int16_t mulaw[256];
};

constexpr g711_tables make_g711_tables() {
    g711_tables t{};
    for (int i = 0; i < 256; ++i) {
        t.alaw[i] = alaw_to_linear(static_cast<uint8_t>(i));
        t.mulaw[i] = mulaw_to_linear(static_cast<uint8_t>(i));
    }
    return t;
}

inline constexpr g711_tables kG711 = make_g711_tables();

static_assert(kG711.alaw[0x00] == -5504 && kG711.alaw[0xD5] == 8 && kG711.alaw[0x2A] == -32256);
static_assert(kG711.mulaw[0x00] == -32124 && kG711.mulaw[0xFF] == 0 && kG711.mulaw[0x7F] == 0);

} // namespace bv::wav
