// Layer III short-block reordering and alias reduction.
#include "codecs/mp3/mp3_layer3_internal.h"
#include "codecs/mp3/mp3_layer3_vector.h"

#include <cstring>

namespace bv::mp3 {

uint32_t layer3_reorder(float* xr, uint32_t lines, const band_layout& b, const l3_granule_side& g) {
    if (g.blockType != 2) return lines;
    const uint32_t first = g.mixedBlock ? b.mixedFirstShort : 0;
    uint32_t reach = g.mixedBlock && lines > b.mixedLongLines ? b.mixedLongLines : lines;
    float band[3 * 192];
    for (uint32_t k = first; k < 13; ++k) {
        const uint32_t start = b.shortBounds[k];
        const uint32_t width = uint32_t{b.shortBounds[k + 1]} - start;
        float* lineBase = xr + 3 * start;
        if (3 * start >= lines) break;
        // Window w, line j sits at w * width + j and moves to 3 j + w.
        std::memcpy(band, lineBase, 3 * width * sizeof(float));
        for (uint32_t w = 0; w < 3; ++w)
            for (uint32_t j = 0; j < width; ++j)
                lineBase[3 * j + w] = band[w * width + j];
        reach = 3 * (start + width);
    }
    return reach;
}

uint32_t layer3_alias_reduce(float* xr, uint32_t lines, const band_layout& b,
                             const l3_granule_side& g) {
    uint32_t subbands = 32;
    if (g.blockType == 2) {
        if (!g.mixedBlock) return lines;
        subbands = b.mixedLongLines / 18u;
    }
    // Boundary sb touches lines 18 sb - 8 .. 18 sb + 7; those wholly in zeros stay zero.
    uint32_t last = (lines + 7) / 18;
    if (last > subbands - 1) last = subbands - 1;
    // Butterfly i joins line 18 sb - 1 - i (lo) and 18 sb + i (hi): four at a time, the lines
    // below the boundary reversed into butterfly order.
    const f32x4 cs[2] = {load4(kAliasCs), load4(kAliasCs + 4)};
    const f32x4 ca[2] = {load4(kAliasCa), load4(kAliasCa + 4)};
    for (uint32_t sb = 1; sb <= last; ++sb) {
        float* boundary = xr + 18 * sb;
        for (int half = 0; half < 2; ++half) {
            float* below = boundary - 4 - 4 * half;
            float* above = boundary + 4 * half;
            const f32x4 lo = reverse4(load4(below)), hi = load4(above);
            store4(below, reverse4(lo * cs[half] - hi * ca[half]));
            store4(above, hi * cs[half] + lo * ca[half]);
        }
    }
    const uint32_t reach = last >= 1 ? 18 * last + 8 : 0;
    return reach > lines ? reach : lines;
}

} // namespace bv::mp3
