// Layer III requantisation: sign × v^(4/3) × 2048 × 2^(-(258 - global_gain + 2 ms)/4) ×
// 2^(-(scale factor term)/4). The 2048 and 258 (with the synthesis window at 65536 times the
// standard's) put the output directly in 16-bit units.
#include "codecs/mp3/mp3_layer3_internal.h"

#include <bit>
#include <cstring>

namespace bv::mp3 {

float layer3_pow43(uint32_t v) {
    if (v <= 128) return kPow43[v];
    const bool small = v < 1024;
    const uint32_t w = small ? 8 * v : v;
    uint32_t k = (w + 32) / 64;
    if (k > 128) k = 128;
    const float t = static_cast<float>(static_cast<int32_t>(w) - static_cast<int32_t>(64 * k)) /
                    static_cast<float>(64 * k);
    return kPow43[k] * (1.0f + t * (4.0f / 3.0f) + t * t * (2.0f / 9.0f)) *
           (small ? 16.0f : 256.0f);
}

float layer3_pow2_quarter(uint32_t x) {
    float g = 1.0f;
    while (x > 120) {
        g *= 0x1p-30f;
        x -= 120;
    }
    // 2^-(x/4) for x <= 120: an exact power of two (at most 2^-30) times 2^(-r/4).
    const float power = std::bit_cast<float>(static_cast<uint32_t>(127 - (x >> 2)) << 23);
    return g * (power * kPow2Quarter[x & 3]);
}

void layer3_requantize(const int32_t* is, uint32_t lines, const l3_granule_side& g, bool preflag,
                       const l3_scalefactors& sf, const band_unit* units, uint32_t unitCount,
                       bool ms, float* xr) {
    const float globalGain = 2048.0f * layer3_pow2_quarter(258 - g.globalGain + (ms ? 2 : 0));
    const uint32_t shift = 1 + g.scalefacScale;
    for (uint32_t u = 0; u < unitCount; ++u) {
        const band_unit& unit = units[u];
        if (unit.start >= lines) break;
        const uint32_t end = unit.end < lines ? unit.end : lines;
        const uint32_t value = unit.scalefactor >= 0 ? sf.value[unit.scalefactor] : 0;
        uint32_t term;
        if (unit.window == kLongWindow)
            term = (value + (preflag ? unit.pretab : 0u)) << shift;
        else
            term = (value + (uint32_t{g.subblockGain[unit.window]} << (2 - g.scalefacScale)))
                   << shift;
        const float gain = globalGain * layer3_pow2_quarter(term);
        for (uint32_t i = unit.start; i < end; ++i) {
            // Without branches on the value: |v|^(4/3) (0 for 0) times the gain, then v's sign.
            const int32_t v = is[i];
            const uint32_t magnitude = static_cast<uint32_t>(v < 0 ? -v : v);
            const float scaled =
                (magnitude <= 128 ? kPow43[magnitude] : layer3_pow43(magnitude)) * gain;
            xr[i] = std::bit_cast<float>(std::bit_cast<uint32_t>(scaled) |
                                         (static_cast<uint32_t>(v) & 0x80000000u));
        }
    }
    if (lines < 576) std::memset(xr + lines, 0, (576 - lines) * sizeof(float));
}

} // namespace bv::mp3
