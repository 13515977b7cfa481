// Layer III frame facts and side information.
#include "codecs/mp3/mp3.h"
#include "codecs/mp3/mp3_layer3_bits.h"
#include "codecs/mp3/mp3_layer3_internal.h"

#include <cstring>

namespace bv::mp3 {

// Reads the first four header bytes without validating them. The reserved rate 3 maps to the
// version's first rate, which keeps rateIndex within the nine band layouts; MPEG-2.5 with rate 2
// gives 6 + 2 = 8.
l3_frame layer3_frame_facts(const uint8_t* h) {
    l3_frame f{};
    const bool lsf = (h[1] & 0x08) == 0;
    const bool mpeg25 = (h[1] & 0x10) == 0;
    f.mpeg1 = !lsf;
    const uint32_t rate = (h[2] >> 2) & 3;
    f.rateIndex = (mpeg25 ? 6 : lsf ? 3 : 0) + (rate < 3 ? rate : 0);
    const uint32_t mode = h[3] >> 6;
    f.channels = mode == 3 ? 1 : 2;
    f.crc = (h[1] & 1) == 0;
    const bool joint = mode == 1;
    // The two mode extension bits count only in joint stereo mode.
    f.msStereo = joint && (h[3] & 0x20) != 0;
    f.intensityStereo = joint && (h[3] & 0x10) != 0;
    return f;
}

bool layer3_read_side_info(const uint8_t* p, size_t size, const l3_frame& frame,
                           l3_side_info* pSide) {
    // At most 32 bytes, read from a zero-padded copy without bounds checks per field; a read past
    // `size` shows in the final position.
    uint8_t bytes[32 + 8] = {};
    const size_t held = size < 32 ? size : 32;
    std::memcpy(bytes, p, held);
    uint32_t pos = 0;
    const auto get = [&bytes, &pos](uint32_t n) { return read_bits(bytes, pos, n); };
    l3_side_info& s = *pSide;
    // Fields that a branch below does not read keep this zero, such as blockType without window
    // switching.
    s = {};
    const uint32_t channels = frame.channels;
    const band_layout& bands = kBandLayouts[frame.rateIndex];
    if (frame.mpeg1) {
        s.mainDataBegin = get(9);
        get(channels == 1 ? 5 : 3);
        for (uint32_t ch = 0; ch < channels; ++ch)
            for (uint32_t band = 0; band < 4; ++band)
                s.scfsi[ch][band] = static_cast<uint8_t>(get(1));
        s.granules = 2;
    } else {
        s.mainDataBegin = get(8);
        get(channels == 1 ? 1 : 2);
        s.granules = 1;
    }
    for (uint32_t gr = 0; gr < s.granules; ++gr) {
        for (uint32_t ch = 0; ch < channels; ++ch) {
            l3_granule_side& g = s.gr[gr][ch];
            g.part23Length = get(12);
            g.bigValues = get(9);
            g.globalGain = get(8);
            g.scalefacCompress = get(frame.mpeg1 ? 4 : 9);
            // Both branches take 22 bits, so the fields after them sit at the same offset either
            // way.
            if (get(1)) { // window switching
                g.blockType = get(2);
                g.mixedBlock = get(1) != 0;
                for (int r = 0; r < 2; ++r)
                    g.tableSelect[r] = static_cast<uint8_t>(get(5));
                for (int w = 0; w < 3; ++w)
                    g.subblockGain[w] = static_cast<uint8_t>(get(3));
                if (g.blockType == 0) return false;
                g.region1Start =
                    g.blockType == 2 ? 3u * bands.shortBounds[3] : uint32_t{bands.longBounds[8]};
                // Only two tables are sent here, so region 2 is left empty by starting it at the
                // last line's end.
                g.region2Start = 576;
            } else {
                for (int r = 0; r < 3; ++r)
                    g.tableSelect[r] = static_cast<uint8_t>(get(5));
                const uint32_t region0 = get(4);
                // Counts are stored less one: region0 = 5 and region1 = 3 end at bands 6 and 10,
                // while 15 and 7 would give 24 and are held to 22.
                const uint32_t region1 = get(3);
                // Counts beyond the band table end at line 576.
                const uint32_t b1 = region0 + 1, b2 = region0 + region1 + 2;
                g.region1Start = bands.longBounds[b1 < 22 ? b1 : 22];
                g.region2Start = bands.longBounds[b2 < 22 ? b2 : 22];
            }
            // LSF frames carry no such bit; layer3_read_scalefactors_lsf derives the flag from
            // scalefacCompress.
            if (frame.mpeg1) g.preflag = get(1) != 0;
            g.scalefacScale = get(1);
            g.count1Table = static_cast<uint8_t>(get(1));
            // bigValues counts pairs of lines, so 288 already fills all 576.
            if (g.bigValues > 288) return false;
        }
    }
    // MPEG-1 stereo takes 256 bits, so with 20 bytes held (160 bits) this is false, although every
    // field was filled from the zero padding.
    return pos <= 8 * held;
}

} // namespace bv::mp3
