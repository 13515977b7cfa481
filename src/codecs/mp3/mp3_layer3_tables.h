// Layer III tables: scale-factor bands per sample rate, scale-factor bit lengths and partitions,
// preemphasis, alias-reduction butterflies, intensity-stereo factors, and the power tables of
// requantisation.
#pragma once

#include <cstdint>

namespace bv::mp3 {

// The band layout of one sample rate. Long bands k cover lines longBounds[k] ..
// longBounds[k+1]-1 (22 bands); short bands cover shortBounds[k] .. shortBounds[k+1]-1 of each
// window (13 bands). A mixed block codes long bands 0..mixedLongBands-1 (lines
// 0..mixedLongLines-1), then short bands mixedFirstShort..12.
struct band_layout {
    uint32_t sampleRate;
    uint16_t longBounds[23];
    uint16_t shortBounds[14];
    uint8_t mixedLongBands;
    uint16_t mixedLongLines;
    uint8_t mixedFirstShort;
};

// Indexed by version and sample-rate index: MPEG-1 44100, 48000, 32000; MPEG-2 22050, 24000,
// 16000; MPEG-2.5 11025, 12000, 8000.
extern const band_layout kBandLayouts[9];

extern const uint8_t kPretab[22];
// MPEG-1 slen1, slen2 by scalefac_compress.
extern const uint8_t kSlenMpeg1[16][2];
// First long band of each scfsi group, and the end of the last.
extern const uint8_t kScfsiBands[5];
// LSF partitions: scale factors per partition by class (0-5) and block kind (long, short, mixed).
extern const uint8_t kLsfPartitions[6][3][4];

// The LSF bit lengths of a 9-bit scalefac_compress. intensityChannel: the right channel of a
// frame with intensity stereo.
struct lsf_slen {
    uint8_t partitionClass;
    uint8_t slen[4];
    uint8_t preflag;
    uint8_t intensityScale;
};
lsf_slen lsf_scalefactor_lengths(uint32_t scalefacCompress, bool intensityChannel);

// Butterflies of the alias reduction, i = 0..7.
extern const float kAliasCs[8];
extern const float kAliasCa[8];

// MPEG-1 intensity positions 0..6: {kL, kR}.
extern const float kIntensityMpeg1[7][2];
// LSF intensity positions 0..30 for intensity_scale 0 and 1: {kL, kR}.
extern const float kIntensityLsf[2][31][2];

// v^(4/3) for v = 0..128, in single precision.
extern const float kPow43[129];
// 2^(-r/4) for r = 0..3.
extern const float kPow2Quarter[4];

} // namespace bv::mp3
