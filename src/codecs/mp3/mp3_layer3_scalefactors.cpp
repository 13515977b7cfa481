// Layer III scale factors (MPEG-1 with scale-factor selection reuse, LSF partitions) and the band
// layout they are applied in.
#include "codecs/mp3/mp3_layer3_bits.h"
#include "codecs/mp3/mp3_layer3_internal.h"

#include <cstring>

namespace bv::mp3 {

namespace {

// A zero-width field takes no bits from the stream and reads as 0; pos stays where it was.
inline uint8_t read_field(const uint8_t* p, uint32_t& pos, uint32_t n) {
    return n == 0 ? 0 : static_cast<uint8_t>(read_bits(p, pos, n));
}

} // namespace

// Fills units in ascending line order and returns how many were written. layer3_requantize and
// layer3_stereo rely on that order, since they stop at the first unit that starts at or past their
// line count. A pure short block needs room for 39 entries (13 bands × 3 windows), a long block
// for 22.
uint32_t layer3_band_units(const band_layout& b, const l3_granule_side& g, band_unit* units) {
    uint32_t n = 0;
    if (g.blockType != 2) {
        // Band 21 has no scale factor of its own, marked -1: requantisation then uses 0, and
        // intensity stereo takes the position of the band below.
        for (uint8_t k = 0; k < 22; ++k)
            units[n++] = {b.longBounds[k],
                          b.longBounds[k + 1],
                          static_cast<int8_t>(k < 21 ? k : -1),
                          kLongWindow,
                          k,
                          kPretab[k]};
        return n;
    }
    uint32_t firstShort = 0;
    uint32_t scalefactor = 0;
    if (g.mixedBlock) {
        for (uint8_t k = 0; k < b.mixedLongBands; ++k)
            units[n++] = {
                b.longBounds[k], b.longBounds[k + 1], static_cast<int8_t>(k), kLongWindow, k,
                kPretab[k]};
        // Short-band values follow the long ones in l3_scalefactors::value. With 8 long bands and
        // first short band 3, band 4 of window 2 gets index 8 + 3 × 1 + 2 = 13, the order in which
        // the readers store them.
        scalefactor = b.mixedLongBands;
        firstShort = b.mixedFirstShort;
    }
    for (uint32_t k = firstShort; k < 13; ++k) {
        const uint32_t width = uint32_t{b.shortBounds[k + 1]} - b.shortBounds[k];
        for (uint32_t w = 0; w < 3; ++w) {
            const uint32_t start = 3u * b.shortBounds[k] + w * width;
            const int sf = k < 12 ? static_cast<int>(scalefactor + 3 * (k - firstShort) + w) : -1;
            units[n++] = {static_cast<uint16_t>(start), static_cast<uint16_t>(start + width),
                          static_cast<int8_t>(sf),      static_cast<uint8_t>(w),
                          static_cast<uint8_t>(k),      0};
        }
    }
    return n;
}

// For granule 1, pSf must still hold the same channel's granule 0 values, because groups flagged
// in scfsi are neither read nor cleared.
void layer3_read_scalefactors_mpeg1(const uint8_t* p, uint32_t* pPos, const l3_granule_side& g,
                                    const uint8_t* scfsi, uint32_t gr, l3_scalefactors* pSf) {
    uint32_t pos = *pPos;
    const uint32_t slen1 = kSlenMpeg1[g.scalefacCompress & 15][0];
    const uint32_t slen2 = kSlenMpeg1[g.scalefacCompress & 15][1];
    uint8_t* v = pSf->value;
    if (g.blockType == 2) {
        uint32_t i = 0;
        uint32_t firstShort = 0;
        if (g.mixedBlock) {
            for (; i < 8; ++i)
                v[i] = read_field(p, pos, slen1);
            firstShort = 3;
        }
        for (uint32_t k = firstShort; k < 12; ++k)
            for (uint32_t w = 0; w < 3; ++w)
                v[i++] = read_field(p, pos, k < 6 ? slen1 : slen2);
        std::memset(v + i, 0, 39 - i);
    } else {
        for (uint32_t group = 0; group < 4; ++group) {
            if (gr == 1 && scfsi[group]) continue; // granule 0's values stay
            for (uint32_t k = kScfsiBands[group]; k < kScfsiBands[group + 1]; ++k)
                v[k] = read_field(p, pos, k < 11 ? slen1 : slen2);
        }
        std::memset(v + 21, 0, 39 - 21);
    }
    // Only the LSF branch of layer3_stereo compares against largest.
    for (uint32_t i = 0; i < 39; ++i)
        pSf->largest[i] = 0;
    *pPos = pos;
}

void layer3_read_scalefactors_lsf(const uint8_t* p, uint32_t* pPos, const l3_granule_side& g,
                                  bool intensityChannel, l3_scalefactors* pSf, bool* pPreflag,
                                  uint32_t* pIntensityScale) {
    uint32_t pos = *pPos;
    const lsf_slen s = lsf_scalefactor_lengths(g.scalefacCompress, intensityChannel);
    const uint32_t kind = g.blockType != 2 ? 0 : g.mixedBlock ? 2 : 1;
    uint32_t i = 0;
    for (uint32_t part = 0; part < 4; ++part) {
        const uint32_t slen = s.slen[part];
        for (uint32_t n = 0; n < kLsfPartitions[s.partitionClass][kind][part]; ++n, ++i) {
            pSf->value[i] = read_field(p, pos, slen);
            // The all-ones value marks an illegal intensity position: 3 bits give 7, and a
            // zero-width field gives 0, so its value of 0 is illegal too.
            pSf->largest[i] = static_cast<uint8_t>((1u << slen) - 1);
        }
    }
    for (; i < 39; ++i)
        pSf->value[i] = pSf->largest[i] = 0;
    *pPreflag = s.preflag != 0;
    *pIntensityScale = s.intensityScale;
    *pPos = pos;
}

} // namespace bv::mp3
