// Layers I and II: bit allocation (per channel below the joint-stereo bound, shared above it),
// scale-factor selection and scale factors, the samples (grouped codewords for 3, 5 and 9
// steps), dequantisation, and synthesis.
//
// A sample code v of an L-step quantiser stands for (2v - (L - 1)) / L of its scale factor. The
// subband samples go to the synthesis at half the standard's scale, which with its window
// x 65536 gives 16-bit units.
#include "codecs/mp3/mp3.h"
#include "codecs/mp3/mp3_tables.h"

#include <bit>
#include <cstring>

namespace {

// Bits MSB first through a 64-bit cache, for the thousands of short fields of a frame; kept in a
// local object so that the cache lives in registers. Bytes past the end read as zeros; taking
// more bits than the range holds shows in overrun(), checked once per frame (values read past
// the end only index tables sized for every value of their field).
class bit_cache {
  public:
    bit_cache(const uint8_t* pData, uint32_t bytes) : pData_(pData), bytes_(bytes) {}

    // n from 1 to 56.
    uint64_t get(uint32_t n) {
        if (count_ < n) refill();
        const uint64_t value = cache_ >> (64 - n);
        cache_ <<= n;
        count_ -= n;
        return value;
    }
    uint32_t get32(uint32_t n) { return static_cast<uint32_t>(get(n)); }

    bool overrun() const { return uint64_t{position_} * 8 - count_ > uint64_t{bytes_} * 8; }

  private:
    // At least 56 bits in the cache. The bits below the count are the stream's next bits
    // already, so a fresh load may overlap them.
    void refill() {
        if (position_ + 8 <= bytes_) {
            uint64_t word;
            std::memcpy(&word, pData_ + position_, sizeof(word));
            if constexpr (std::endian::native == std::endian::little)
                word = __builtin_bswap64(word);
            cache_ |= word >> count_;
            position_ += (63 - count_) >> 3;
            count_ |= 56;
            return;
        }
        cache_ = count_ == 0 ? 0 : cache_ & (~uint64_t{0} << (64 - count_));
        while (count_ <= 56) {
            const uint64_t byte = position_ < bytes_ ? pData_[position_] : 0;
            cache_ |= byte << (56 - count_);
            ++position_;
            count_ += 8;
        }
    }

    const uint8_t* pData_;
    uint32_t bytes_;
    uint32_t position_ = 0; // next byte to load; may pass bytes_ (zeros)
    uint32_t count_ = 0;    // bits of the cache not yet taken, from the top
    uint64_t cache_ = 0;
};

constexpr uint32_t kLayer1Slots = 12;
constexpr uint32_t kLayer2Slots = 36;

struct subband_samples {
    float s[MP3_MAX_CHANNELS][32][kLayer2Slots]; // [channel][subband][slot]
};

// The joint-stereo bound: subbands from it on share their allocation and samples.
uint32_t stereo_bound(const mp3_frame_header& h, uint32_t subbands) {
    if (h.channels == 1) return 0;
    if (h.mode != mp3_mode_joint_stereo) return subbands;
    const uint32_t bound = mp3_joint_stereo_bound(h.modeExtension);
    return bound < subbands ? bound : subbands;
}

// (2v - (L - 1)) / L x scale, with the half of the output scale folded in: the factor is
// scale / (2 L) x 2, so that a sample is (2v - (L - 1)) x factor.
inline float dequantise_factor(uint32_t steps, float scale) {
    return scale * 0.5f / static_cast<float>(steps);
}
inline float dequantise(uint32_t v, uint32_t steps, float factor) {
    return static_cast<float>(static_cast<int32_t>(2 * v) - static_cast<int32_t>(steps - 1)) *
           factor;
}

// The three sample levels 2v - (L - 1) of every grouped codeword of 3, 5 and 9 steps (first in
// time lowest). Codewords above L^3 - 1 do not occur in a valid stream; their last sample is
// held at L - 1.
template <uint32_t L, uint32_t Bits> struct grouping {
    int8_t level[1u << Bits][3];
    constexpr grouping() : level() {
        for (uint32_t c = 0; c < (1u << Bits); ++c) {
            uint32_t rest = c;
            for (uint32_t i = 0; i < 3; ++i) {
                const uint32_t value = i < 2 ? rest % L : rest;
                const uint32_t v = value < L ? value : L - 1;
                level[c][i] =
                    static_cast<int8_t>(static_cast<int32_t>(2 * v) - static_cast<int32_t>(L - 1));
                rest /= L;
            }
        }
    }
};
constexpr grouping<3, 5> kGroups3;
constexpr grouping<5, 7> kGroups5;
constexpr grouping<9, 10> kGroups9;

inline const int8_t (*grouped_levels(uint32_t steps))[3] {
    switch (steps) {
        case 3: return kGroups3.level;
        case 5: return kGroups5.level;
        case 9: return kGroups9.level;
        default: return nullptr;
    }
}

void synthesize(mp3dec_decoder* pDecoder, const mp3_frame_header& h, const subband_samples& ss,
                uint32_t slots, int16_t* pPCM) {
    for (uint32_t ch = 0; ch < h.channels; ++ch) {
        mp3_synthesis(&pDecoder->synthesis, ch, &ss.s[ch][0][0], kLayer2Slots, 1, slots, pPCM + ch,
                      h.channels);
    }
}

int decode_layer1(mp3dec_decoder* pDecoder, const mp3_frame_header& h, const uint8_t* pData,
                  uint32_t bytes, int16_t* pPCM) {
    bit_cache bits(pData, bytes);
    const uint32_t channels = h.channels;
    const uint32_t bound = stereo_bound(h, 32);
    uint32_t allocation[MP3_MAX_CHANNELS][32] = {};
    for (uint32_t sb = 0; sb < 32; ++sb) {
        for (uint32_t ch = 0; ch < channels; ++ch) {
            if (sb >= bound && ch > 0) {
                allocation[ch][sb] = allocation[0][sb];
                continue;
            }
            allocation[ch][sb] = bits.get32(4);
            if (allocation[ch][sb] == 15) return MP3_FRAME_REFUSED; // forbidden value
        }
    }
    float factor[MP3_MAX_CHANNELS][32] = {};
    for (uint32_t sb = 0; sb < 32; ++sb) {
        for (uint32_t ch = 0; ch < channels; ++ch) {
            const uint32_t a = allocation[ch][sb];
            if (a == 0) continue;
            factor[ch][sb] = dequantise_factor((2u << a) - 1, kMp3L12ScaleFactors[bits.get32(6)]);
        }
    }
    subband_samples ss;
    for (uint32_t slot = 0; slot < kLayer1Slots; ++slot) {
        for (uint32_t sb = 0; sb < 32; ++sb) {
            uint32_t shared = 0;
            for (uint32_t ch = 0; ch < channels; ++ch) {
                const uint32_t a = allocation[ch][sb];
                if (a == 0) {
                    ss.s[ch][sb][slot] = 0.0f;
                    continue;
                }
                const uint32_t width = a + 1;
                const uint32_t v = (sb >= bound && ch > 0) ? shared : bits.get32(width);
                shared = v;
                ss.s[ch][sb][slot] = dequantise(v, (1u << width) - 1, factor[ch][sb]);
            }
        }
    }
    if (bits.overrun()) return MP3_FRAME_REFUSED;
    synthesize(pDecoder, h, ss, kLayer1Slots, pPCM);
    return static_cast<int>(h.samplesPerFrame);
}

int decode_layer2(mp3dec_decoder* pDecoder, const mp3_frame_header& h, const uint8_t* pData,
                  uint32_t bytes, int16_t* pPCM) {
    bit_cache bits(pData, bytes);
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
            steps[ch][sb] = table.steps[sb][bits.get32(table.nbal[sb])];
        }
    }
    uint32_t scfsi[MP3_MAX_CHANNELS][32] = {};
    for (uint32_t sb = 0; sb < sblimit; ++sb) {
        for (uint32_t ch = 0; ch < channels; ++ch) {
            if (steps[ch][sb] != 0) scfsi[ch][sb] = bits.get32(2);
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
                        s[part] = kMp3L12ScaleFactors[bits.get32(6)];
                    }
                    break;
                case 1:
                    s[0] = s[1] = kMp3L12ScaleFactors[bits.get32(6)];
                    s[2] = kMp3L12ScaleFactors[bits.get32(6)];
                    break;
                case 2: s[0] = s[1] = s[2] = kMp3L12ScaleFactors[bits.get32(6)]; break;
                default:
                    s[0] = kMp3L12ScaleFactors[bits.get32(6)];
                    s[1] = s[2] = kMp3L12ScaleFactors[bits.get32(6)];
                    break;
            }
        }
    }

    // How each subband's samples are read, and its scale factors as dequantisation factors.
    struct band {
        const int8_t (*groups)[3]; // grouped codewords: their sample levels; else null
        uint32_t bits;             // per codeword; 0: no samples
        uint32_t top;              // L - 1, the highest code of a step
    };
    band plan[MP3_MAX_CHANNELS][32] = {};
    for (uint32_t sb = 0; sb < sblimit; ++sb) {
        for (uint32_t ch = 0; ch < channels; ++ch) {
            const uint32_t l = steps[ch][sb];
            if (l == 0) continue;
            bool grouped = false;
            plan[ch][sb] = {grouped_levels(l), mp3_l2_codeword_bits(l, &grouped), l - 1};
            for (float& s : scale[ch][sb])
                s = dequantise_factor(l, s);
        }
    }

    // First the sample levels 2v - (L - 1) in bitstream order (granules of three slots, then
    // the subbands and channels that have samples; above the bound channel 1 shares channel 0's),
    // kept as integers in the samples' own storage; then each subband's 36 levels times their
    // scale factors.
    subband_samples ss;
    struct read_step {
        const band* pBand;
        float* pSamples; // the subband's 36 slots
    };
    read_step order[MP3_MAX_CHANNELS * 32];
    uint32_t reads = 0;
    for (uint32_t sb = 0; sb < sblimit; ++sb) {
        for (uint32_t ch = 0; ch < channels; ++ch) {
            if (plan[ch][sb].bits == 0 || (sb >= bound && ch > 0)) continue;
            order[reads++] = {&plan[ch][sb], ss.s[ch][sb]};
        }
    }
    for (uint32_t first = 0; first < kLayer2Slots; first += 3) {
        for (uint32_t k = 0; k < reads; ++k) {
            const read_step& r = order[k];
            float* slot = r.pSamples + first;
            const band& b = *r.pBand;
            int32_t level[3];
            if (b.groups != nullptr) {
                const int8_t* g = b.groups[bits.get32(b.bits)];
                for (uint32_t i = 0; i < 3; ++i)
                    level[i] = g[i];
            } else {
                // Three codes in one read; the all-ones code is not a step.
                const uint64_t three = bits.get(3 * b.bits);
                const uint32_t mask = (1u << b.bits) - 1;
                for (uint32_t i = 0; i < 3; ++i) {
                    uint32_t v = static_cast<uint32_t>(three >> (b.bits * (2 - i))) & mask;
                    v = v > b.top ? b.top : v;
                    level[i] = static_cast<int32_t>(2 * v) - static_cast<int32_t>(b.top);
                }
            }
            std::memcpy(slot, level, sizeof(level));
        }
    }
    if (channels == 2) {
        for (uint32_t sb = bound; sb < sblimit; ++sb) {
            if (plan[1][sb].bits != 0) std::memcpy(ss.s[1][sb], ss.s[0][sb], sizeof(ss.s[0][sb]));
        }
    }
    for (uint32_t ch = 0; ch < channels; ++ch) {
        for (uint32_t sb = 0; sb < 32; ++sb) {
            float* samples = ss.s[ch][sb];
            if (sb >= sblimit || plan[ch][sb].bits == 0) {
                std::memset(samples, 0, sizeof(ss.s[ch][sb]));
                continue;
            }
            for (uint32_t part = 0; part < 3; ++part) {
                const float f = scale[ch][sb][part];
                float* p = samples + 12 * part;
                for (uint32_t t = 0; t < 12; ++t)
                    p[t] = static_cast<float>(std::bit_cast<int32_t>(p[t])) * f;
            }
        }
    }
    if (bits.overrun()) return MP3_FRAME_REFUSED;
    synthesize(pDecoder, h, ss, kLayer2Slots, pPCM);
    return static_cast<int>(h.samplesPerFrame);
}

} // namespace

uint32_t mp3_l2_codeword_bits(uint32_t steps, bool* pGrouped) {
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
    const uint8_t* pData = pFrame + pHeader->dataOffset;
    const uint32_t bytes = pHeader->frameBytes - pHeader->dataOffset;
    return pHeader->layer == 1 ? decode_layer1(pDecoder, *pHeader, pData, bytes, pPCM)
                               : decode_layer2(pDecoder, *pHeader, pData, bytes, pPCM);
}
