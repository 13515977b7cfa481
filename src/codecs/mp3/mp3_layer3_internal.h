// The stages of Layer III decoding inside the MP3 module: side information, scale factors and
// their band layout, requantisation, stereo processing, short-block reordering and alias
// reduction. mp3_layer3.cpp runs them frame by frame.
#pragma once

#include "codecs/mp3/mp3_layer3_tables.h"

#include <cstddef>
#include <cstdint>

namespace bv::mp3 {

// What Layer III takes from the frame header. Stereo processing is on only for two-channel
// joint-stereo frames, whatever the mode-extension bits of other modes say.
struct l3_frame {
    bool mpeg1;
    uint32_t rateIndex; // into kBandLayouts
    uint32_t channels;  // 1 or 2
    bool crc;           // a 16-bit CRC follows the header
    bool msStereo;
    bool intensityStereo;
};
// From the 4 header bytes of a valid Layer III header.
l3_frame layer3_frame_facts(const uint8_t* header);

struct l3_granule_side {
    uint32_t part23Length;
    uint32_t bigValues;
    uint32_t globalGain;
    uint32_t scalefacCompress;
    uint32_t blockType; // 0 normal, 1 start, 2 short, 3 stop
    bool mixedBlock;
    uint8_t tableSelect[3];
    uint8_t subblockGain[3];
    uint32_t region1Start; // in lines, not yet clamped to the big values
    uint32_t region2Start;
    bool preflag;
    uint32_t scalefacScale;
    uint8_t count1Table;
};

struct l3_side_info {
    uint32_t mainDataBegin;
    uint32_t granules; // 2 (MPEG-1) or 1
    uint8_t scfsi[2][4];
    l3_granule_side gr[2][2];
};

// Side information sizes in bytes by version and channels.
inline uint32_t layer3_side_info_bytes(bool mpeg1, uint32_t channels) {
    return mpeg1 ? (channels == 1 ? 17 : 32) : (channels == 1 ? 9 : 17);
}

// Parses the side information from p[0..size-1]. False when the frame is to be refused: the
// bytes run out, big values exceed 288, or window switching announces block type 0.
bool layer3_read_side_info(const uint8_t* p, size_t size, const l3_frame& frame,
                           l3_side_info* pSide);

// One stretch of lines sharing a gain, in coded order: a long band or one window of a short band.
struct band_unit {
    uint16_t start;
    uint16_t end;
    int8_t scalefactor; // index into the channel's scale factors, -1: the band has none
    uint8_t window;     // 0..2 for short bands, 3 for long bands
    uint8_t band;       // the long or short band number
    uint8_t pretab;
};
constexpr uint8_t kLongWindow = 3;
constexpr size_t kMaxBandUnits = 22 + 39;

// The units of a granule's block kind, in coded order; returns their count.
uint32_t layer3_band_units(const band_layout& bands, const l3_granule_side& g, band_unit* units);

// Scale factors of one granule and channel, in coded order (long bands, then short bands by
// band and window), with the largest value each field can hold (2^slen - 1).
struct l3_scalefactors {
    uint8_t value[39];
    uint8_t largest[39];
};

// MPEG-1: reads granule gr's scale factors at *pPos of a padded buffer; in granule 1 the bands of
// each scfsi group marked 1 keep granule 0's values (long blocks only).
void layer3_read_scalefactors_mpeg1(const uint8_t* p, uint32_t* pPos, const l3_granule_side& g,
                                    const uint8_t* scfsi, uint32_t gr, l3_scalefactors* pSf);
// LSF: the partitions chosen by scalefac_compress; intensityChannel: the right channel of an
// intensity-stereo frame. Sets *pPreflag.
void layer3_read_scalefactors_lsf(const uint8_t* p, uint32_t* pPos, const l3_granule_side& g,
                                  bool intensityChannel, l3_scalefactors* pSf, bool* pPreflag,
                                  uint32_t* pIntensityScale);

// v^(4/3) for v = 0..8206: a table up to 128, above it the quadratic shortcut around the nearest
// multiple of 64 of 8v (v < 1024) or v.
float layer3_pow43(uint32_t v);
// 2^(-x/4) for x >= 0, built from exact powers of two in steps of at most 120.
float layer3_pow2_quarter(uint32_t x);

// Requantises the integers is[0..lines-1] of one granule and channel into xr[0..575] (zero beyond
// `lines`). ms folds the mid/side 1/sqrt(2) into the gain.
void layer3_requantize(const int32_t* is, uint32_t lines, const l3_granule_side& g, bool preflag,
                       const l3_scalefactors& sf, const band_unit* units, uint32_t unitCount,
                       bool ms, float* xr);

// What stereo processing needs of the right channel beyond its lines.
struct l3_intensity_info {
    const l3_scalefactors* scalefactors;
    const band_unit* units;
    uint32_t unitCount;
    bool mpeg1;
    uint32_t intensityScale; // LSF only
};
// Stereo processing of one granule of a two-channel joint-stereo frame, on lines 0..lines-1 of
// both channels: intensity stereo above the right channel's last non-zero band (per window for
// short blocks) when `intensity`, mid/side (L = M + S, R = M - S, the 1/sqrt(2) folded into the
// gains) elsewhere when `ms`. Returns the lines that may now be non-zero in either channel.
uint32_t layer3_stereo(float* left, float* right, uint32_t lines, bool ms, bool intensity,
                       const l3_intensity_info& info);

// Short-block reordering: the short part (all of a short block, from mixedLongLines on in a mixed
// block) from band/window/frequency order into frequency/window order. Returns the lines that may
// be non-zero afterwards.
uint32_t layer3_reorder(float* xr, uint32_t lines, const band_layout& bands,
                        const l3_granule_side& g);
// Alias reduction between the long-block subbands: all of them for long blocks, those of the long
// part of a mixed block, none for short blocks. Returns the lines that may be non-zero afterwards.
uint32_t layer3_alias_reduce(float* xr, uint32_t lines, const band_layout& bands,
                             const l3_granule_side& g);

} // namespace bv::mp3
