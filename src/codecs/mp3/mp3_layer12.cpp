// Layers I and II: bit allocation (per channel below the joint-stereo bound, shared above it),
// scale-factor selection and scale factors, the samples (grouped codewords for 3, 5 and 9
// steps), dequantisation, and synthesis.
//
// A sample code v of an L-step quantiser stands for (2v - (L - 1)) / L of its scale factor. The
// subband samples go to the synthesis at half the standard's scale, which with its window
// x 65536 gives 16-bit units.
#include "codecs/mp3/mp3.h"
#include "codecs/mp3/mp3_tables.h"

namespace {

constexpr uint32_t kLayer1Slots = 12;
constexpr uint32_t kLayer2Slots = 36;

struct subband_samples {
    float s[MP3_MAX_CHANNELS][kLayer2Slots][32]; // [channel][slot][subband]
};

// The joint-stereo bound: subbands from it on share their allocation and samples.
uint32_t stereo_bound(const mp3_frame_header& h, uint32_t subbands) {
    if (h.channels == 1) return 0;
    if (h.mode != mp3_mode_joint_stereo) return subbands;
    const uint32_t bound = 4 * (h.modeExtension + 1);
    return bound < subbands ? bound : subbands;
}

// (2v - (L - 1)) / L x scale, with the half of the output scale folded in.
inline float dequantise(uint32_t v, uint32_t steps, float scale) {
    const float l = static_cast<float>(steps);
    return (2.0f * static_cast<float>(v) - (l - 1.0f)) / l * scale * 0.5f;
}

void synthesize(mp3dec_decoder* pDecoder, const mp3_frame_header& h, const subband_samples& ss,
                uint32_t slots, int16_t* pPCM) {
    for (uint32_t ch = 0; ch < h.channels; ++ch) {
        mp3_synthesis(&pDecoder->synthesis, ch, &ss.s[ch][0][0], 1, 32, slots, pPCM + ch,
                      h.channels);
    }
}

int decode_layer1(mp3dec_decoder* pDecoder, const mp3_frame_header& h, mp3_bit_reader* pBits,
                  int16_t* pPCM) {
    const uint32_t channels = h.channels;
    const uint32_t bound = stereo_bound(h, 32);
    uint32_t allocation[MP3_MAX_CHANNELS][32] = {};
    for (uint32_t sb = 0; sb < 32; ++sb) {
        for (uint32_t ch = 0; ch < channels; ++ch) {
            if (sb >= bound && ch > 0) {
                allocation[ch][sb] = allocation[0][sb];
                continue;
            }
            allocation[ch][sb] = mp3_bits_get(pBits, 4);
            if (allocation[ch][sb] == 15) return MP3_FRAME_REFUSED; // forbidden value
        }
    }
    float scale[MP3_MAX_CHANNELS][32] = {};
    for (uint32_t sb = 0; sb < 32; ++sb) {
        for (uint32_t ch = 0; ch < channels; ++ch) {
            if (allocation[ch][sb] != 0)
                scale[ch][sb] = kMp3L12ScaleFactors[mp3_bits_get(pBits, 6)];
        }
    }
    subband_samples ss;
    for (uint32_t slot = 0; slot < kLayer1Slots; ++slot) {
        for (uint32_t sb = 0; sb < 32; ++sb) {
            uint32_t shared = 0;
            for (uint32_t ch = 0; ch < channels; ++ch) {
                const uint32_t a = allocation[ch][sb];
                if (a == 0) {
                    ss.s[ch][slot][sb] = 0.0f;
                    continue;
                }
                const uint32_t bits = a + 1;
                const uint32_t v = (sb >= bound && ch > 0) ? shared : mp3_bits_get(pBits, bits);
                shared = v;
                ss.s[ch][slot][sb] = dequantise(v, (1u << bits) - 1, scale[ch][sb]);
            }
        }
    }
    if (pBits->overrun) return MP3_FRAME_REFUSED;
    synthesize(pDecoder, h, ss, kLayer1Slots, pPCM);
    return static_cast<int>(h.samplesPerFrame);
}

// Bits per codeword of an L-step quantiser, and whether three samples share one codeword.
inline uint32_t codeword_bits(uint32_t steps, bool* pGrouped) {
    *pGrouped = steps == 3 || steps == 5 || steps == 9;
    switch (steps) {
        case 3: return 5;
        case 5: return 7;
        case 9: return 10;
        default: {
            uint32_t bits = 0;
            while ((1u << bits) < steps + 1)
                ++bits;
            return bits;
        }
    }
}

int decode_layer2(mp3dec_decoder* pDecoder, const mp3_frame_header& h, mp3_bit_reader* pBits,
                  int16_t* pPCM) {
    const uint32_t channels = h.channels;
    const mp3_l2_alloc_table& table = kMp3L2AllocTables[mp3_l2_table_index(
        h.version == mp3_version_1, h.sampleRate, h.bitrateKbps, channels)];
    const uint32_t sblimit = table.sblimit;
    const uint32_t bound = stereo_bound(h, sblimit);

    uint32_t steps[MP3_MAX_CHANNELS][32] = {};
    for (uint32_t sb = 0; sb < sblimit; ++sb) {
        for (uint32_t ch = 0; ch < channels; ++ch) {
            if (sb >= bound && ch > 0) {
                steps[ch][sb] = steps[0][sb];
                continue;
            }
            steps[ch][sb] = table.steps[sb][mp3_bits_get(pBits, table.nbal[sb])];
        }
    }
    uint32_t scfsi[MP3_MAX_CHANNELS][32] = {};
    for (uint32_t sb = 0; sb < sblimit; ++sb) {
        for (uint32_t ch = 0; ch < channels; ++ch) {
            if (steps[ch][sb] != 0) scfsi[ch][sb] = mp3_bits_get(pBits, 2);
        }
    }
    float scale[MP3_MAX_CHANNELS][32][3] = {};
    for (uint32_t sb = 0; sb < sblimit; ++sb) {
        for (uint32_t ch = 0; ch < channels; ++ch) {
            if (steps[ch][sb] == 0) continue;
            float* s = scale[ch][sb];
            switch (scfsi[ch][sb]) {
                case 0:
                    for (int part = 0; part < 3; ++part) {
                        s[part] = kMp3L12ScaleFactors[mp3_bits_get(pBits, 6)];
                    }
                    break;
                case 1:
                    s[0] = s[1] = kMp3L12ScaleFactors[mp3_bits_get(pBits, 6)];
                    s[2] = kMp3L12ScaleFactors[mp3_bits_get(pBits, 6)];
                    break;
                case 2: s[0] = s[1] = s[2] = kMp3L12ScaleFactors[mp3_bits_get(pBits, 6)]; break;
                default:
                    s[0] = kMp3L12ScaleFactors[mp3_bits_get(pBits, 6)];
                    s[1] = s[2] = kMp3L12ScaleFactors[mp3_bits_get(pBits, 6)];
                    break;
            }
        }
    }

    subband_samples ss;
    for (uint32_t granule = 0; granule < 12; ++granule) {
        const uint32_t part = granule / 4;
        float(*slot)[32] = nullptr;
        for (uint32_t sb = 0; sb < 32; ++sb) {
            uint32_t shared[3] = {};
            for (uint32_t ch = 0; ch < channels; ++ch) {
                slot = ss.s[ch] + 3 * granule;
                const uint32_t l = steps[ch][sb];
                if (sb >= sblimit || l == 0) {
                    slot[0][sb] = slot[1][sb] = slot[2][sb] = 0.0f;
                    continue;
                }
                uint32_t v[3];
                if (sb >= bound && ch > 0) {
                    v[0] = shared[0];
                    v[1] = shared[1];
                    v[2] = shared[2];
                } else {
                    bool grouped = false;
                    const uint32_t bits = codeword_bits(l, &grouped);
                    if (grouped) {
                        uint32_t c = mp3_bits_get(pBits, bits);
                        for (uint32_t& value : v) {
                            value = c % l;
                            c /= l;
                        }
                        // A corrupt codeword above L^3 - 1 leaves the last sample out of range.
                        if (v[2] >= l) v[2] = l - 1;
                    } else {
                        for (uint32_t& value : v)
                            value = mp3_bits_get(pBits, bits);
                        for (uint32_t& value : v) {
                            if (value >= l) value = l - 1; // the all-ones code is not a step
                        }
                    }
                    shared[0] = v[0];
                    shared[1] = v[1];
                    shared[2] = v[2];
                }
                for (int i = 0; i < 3; ++i)
                    slot[i][sb] = dequantise(v[i], l, scale[ch][sb][part]);
            }
        }
    }
    if (pBits->overrun) return MP3_FRAME_REFUSED;
    synthesize(pDecoder, h, ss, kLayer2Slots, pPCM);
    return static_cast<int>(h.samplesPerFrame);
}

} // namespace

uint32_t mp3_l2_table_index(bool mpeg1, uint32_t sampleRate, uint32_t bitrateKbps,
                            uint32_t channels) {
    if (!mpeg1) return 4;
    if (bitrateKbps == 0) return sampleRate == 48000 ? 0 : 1;
    const uint32_t perChannel = channels == 1 ? bitrateKbps : bitrateKbps / 2;
    if (perChannel <= 48) return sampleRate == 32000 ? 3 : 2;
    if (perChannel <= 80) return 0;
    return sampleRate == 48000 ? 0 : 1;
}

int mp3_decode_layer12(mp3dec_decoder* pDecoder, const mp3_frame_header* pHeader,
                       const uint8_t* pFrame, int16_t* pPCM) {
    mp3_bit_reader bits;
    mp3_bits_init(&bits, pFrame + pHeader->dataOffset, pHeader->frameBytes - pHeader->dataOffset);
    return pHeader->layer == 1 ? decode_layer1(pDecoder, *pHeader, &bits, pPCM)
                               : decode_layer2(pDecoder, *pHeader, &bits, pPCM);
}
