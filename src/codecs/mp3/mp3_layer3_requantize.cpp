// Layer III requantisation: sign × v^(4/3) × 2048 × 2^(-(258 - global_gain + 2 ms)/4) ×
// 2^(-(scale factor term)/4). The 2048 and 258 (with the synthesis window at 65536 times the
// standard's) put the output directly in 16-bit units.
#include "codecs/mp3/mp3_layer3_internal.h"
#include "codecs/mp3/mp3_layer3_requantize_run.h"
#include "codecs/mp3/mp3_layer3_vector.h"
#include "pcm/convert_simd.h"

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

// Without branches on the value: |v|^(4/3) (0 for 0) times the gain, then v's sign.
float requantize_line(int32_t v, float gain) {
    const uint32_t magnitude = static_cast<uint32_t>(v < 0 ? -v : v);
    const float scaled = (magnitude <= 128 ? kPow43[magnitude] : layer3_pow43(magnitude)) * gain;
    return std::bit_cast<float>(std::bit_cast<uint32_t>(scaled) |
                                (static_cast<uint32_t>(v) & 0x80000000u));
}

namespace {

// The widest form of the line loop this CPU runs, chosen once.
requantize_run_proc active_run() {
    static const requantize_run_proc chosen =
        requantize_run_avx2_built() != nullptr && pcm::cpu_supports_avx2()
            ? requantize_run_avx2_built()
            : requantize_run;
    return chosen;
}

} // namespace

// Four lines at a time where all four lie in the table; the same multiplication per line either
// way.
void requantize_run(const int32_t* is, uint32_t start, uint32_t end, float gain, float* xr) {
    const f32x4 gains = {gain, gain, gain, gain};
    uint32_t i = start;
    for (; i + 4 <= end; i += 4) {
        i32x4 v;
        std::memcpy(&v, is + i, sizeof v);
        const i32x4 negative = v >> 31;
        const i32x4 magnitude = (v ^ negative) - negative;
        if (any_lane(magnitude > 128)) {
            for (uint32_t k = i; k < i + 4; ++k)
                xr[k] = requantize_line(is[k], gain);
            continue;
        }
        const f32x4 powers = {kPow43[magnitude[0]], kPow43[magnitude[1]], kPow43[magnitude[2]],
                              kPow43[magnitude[3]]};
        const u32x4 bits =
            std::bit_cast<u32x4>(powers * gains) | (std::bit_cast<u32x4>(v) & 0x80000000u);
        std::memcpy(xr + i, &bits, sizeof bits);
    }
    for (; i < end; ++i)
        xr[i] = requantize_line(is[i], gain);
}

void layer3_requantize(const int32_t* is, uint32_t lines, const l3_granule_side& g, bool preflag,
                       const l3_scalefactors& sf, const band_unit* units, uint32_t unitCount,
                       bool ms, float* xr) {
    const requantize_run_proc run = active_run();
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
        run(is, unit.start, end, globalGain * layer3_pow2_quarter(term), xr);
    }
    if (lines < 576) std::memset(xr + lines, 0, (576 - lines) * sizeof(float));
}

} // namespace bv::mp3
