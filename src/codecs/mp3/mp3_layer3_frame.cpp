// One Layer III frame, granule by granule.
#include "codecs/mp3/mp3_layer3_frame.h"

#include "codecs/mp3/mp3_huffman.h"
#include "codecs/mp3/mp3_imdct.h"
#include "codecs/mp3/mp3_layer3_internal.h"
#include "codecs/mp3/mp3_reservoir.h"

#include <cstring>

namespace bv::mp3 {

// Turns one frame into subband samples, handed to the sink granule by granule and channel by
// channel. Every refusal comes before the reservoir is joined, so a refused frame leaves the
// decoder state untouched; after the join, each path ends in reservoir_keep. Within a granule,
// both channels are requantised first, because stereo processing needs the pair, and only then
// reordered, alias-reduced and transformed. The overlap in state carries over between granules, so
// frames must arrive in stream order.
layer3_status layer3_decode_frame(::mp3_layer3_state& state, const uint8_t* pFrame,
                                  uint32_t frameBytes, const layer3_sink* pSink) {
    const l3_frame frame = layer3_frame_facts(pFrame);
    // The side information follows the 4 header bytes, or 6 with the CRC: an MPEG-1 stereo frame
    // with CRC needs at least 6 + 32 = 38 bytes.
    const uint32_t sideStart = frame.crc ? 6 : 4;
    const uint32_t sideBytes = layer3_side_info_bytes(frame.mpeg1, frame.channels);
    if (frameBytes < sideStart + sideBytes) return layer3_status::refused;
    l3_side_info side;
    if (!layer3_read_side_info(pFrame + sideStart, sideBytes, frame, &side))
        return layer3_status::refused;

    const uint32_t mainStart = sideStart + sideBytes;
    const uint32_t frameMainBytes = frameBytes - mainStart;
    if (frameMainBytes > kMaxFrameMainData) return layer3_status::refused;
    uint32_t totalBits = 0;
    for (uint32_t gr = 0; gr < side.granules; ++gr)
        for (uint32_t ch = 0; ch < frame.channels; ++ch)
            totalBits += side.gr[gr][ch].part23Length;
    // Bounds every later bit position: with 300 main bytes here and 100 reached back for, the
    // granules may claim at most 3200 bits.
    if (totalBits > 8 * (frameMainBytes + side.mainDataBegin)) return layer3_status::refused;

    main_data data;
    if (!reservoir_join(state, side.mainDataBegin, pFrame + mainStart, frameMainBytes, &data)) {
        // Nothing was consumed, but this frame's main data may still serve later frames.
        reservoir_keep(state, data, 0);
        return layer3_status::no_samples;
    }
    if (pSink == nullptr) {
        // The same count as pos / 8 after a full decode, since pos advances by each part23Length.
        reservoir_keep(state, data, totalBits / 8);
        return layer3_status::decoded;
    }

    const band_layout& bands = kBandLayouts[frame.rateIndex];
    const bool stereo = frame.channels == 2 && (frame.msStereo || frame.intensityStereo);
    // Lives across granules, as granule 1 of MPEG-1 may keep granule 0's values through scfsi.
    l3_scalefactors scalefactors[2] = {};
    int32_t is[576];
    float xr[2][576];
    float out[576];
    band_unit units[2][kMaxBandUnits];
    uint32_t unitCount[2] = {0, 0};
    uint32_t lines[2] = {0, 0};
    uint32_t pos = 0;
    for (uint32_t gr = 0; gr < side.granules; ++gr) {
        uint32_t intensityScale = 0;
        for (uint32_t ch = 0; ch < frame.channels; ++ch) {
            const l3_granule_side& g = side.gr[gr][ch];
            const uint32_t end = pos + g.part23Length;
            uint32_t at = pos;
            bool preflag = g.preflag;
            if (frame.mpeg1) {
                layer3_read_scalefactors_mpeg1(data.bytes, &at, g, side.scfsi[ch], gr,
                                               &scalefactors[ch]);
            } else {
                layer3_read_scalefactors_lsf(data.bytes, &at, g, frame.intensityStereo && ch == 1,
                                             &scalefactors[ch], &preflag, &intensityScale);
            }
            uint32_t count = 0;
            // Scale factors can use up the whole part; count then stays 0 and the unset is[] is
            // not read.
            if (at < end) {
                const huffman_regions regions{
                    2 * g.bigValues,
                    g.region1Start,
                    g.region2Start,
                    {g.tableSelect[0], g.tableSelect[1], g.tableSelect[2]},
                    g.count1Table};
                count = huffman_decode_granule(data.bytes, at, end, regions, is);
            }
            unitCount[ch] = layer3_band_units(bands, g, units[ch]);
            layer3_requantize(is, count, g, preflag, scalefactors[ch], units[ch], unitCount[ch],
                              frame.msStereo, xr[ch]);
            lines[ch] = count;
            // Steps to the declared end wherever decoding stopped, so the next channel starts in
            // the right place.
            pos = end;
        }
        if (stereo) {
            const l3_intensity_info info{&scalefactors[1], units[1], unitCount[1], frame.mpeg1,
                                         intensityScale};
            const uint32_t both = lines[0] > lines[1] ? lines[0] : lines[1];
            lines[0] = lines[1] =
                layer3_stereo(xr[0], xr[1], both, frame.msStereo, frame.intensityStereo, info);
        }
        for (uint32_t ch = 0; ch < frame.channels; ++ch) {
            const l3_granule_side& g = side.gr[gr][ch];
            uint32_t n = layer3_reorder(xr[ch], lines[ch], bands, g);
            n = layer3_alias_reduce(xr[ch], n, bands, g);
            // Long subbands at the bottom of a mixed block: 36 lines would give 2.
            const uint32_t longSubbands =
                g.blockType == 2 && g.mixedBlock ? bands.mixedLongLines / 18u : 0;
            imdct_granule(xr[ch], n, g.blockType, longSubbands, state.imdctOverlap[ch], out);
            // out is reused for the next channel, so the sink must consume it before returning.
            pSink->onSubbands(pSink->pUserData, gr, ch, frame.channels, out);
        }
    }
    reservoir_keep(state, data, pos / 8);
    return layer3_status::decoded;
}

} // namespace bv::mp3
