// The standard's tables for frame headers, Layers I and II and the polyphase synthesis.
#pragma once

#include <cstdint>

struct mp3_l2_alloc_table {
    uint32_t sblimit;       // subbands with an allocation field
    uint8_t nbal[32];       // allocation field width per subband
    uint16_t steps[32][16]; // quantisation steps per allocation value; 0 means no samples
};

extern const uint16_t kMp3Bitrates[2][3][15];
extern const uint32_t kMp3SampleRates[3][3];
extern const float kMp3L12ScaleFactors[64];
extern const mp3_l2_alloc_table kMp3L2AllocTables[5];
extern const float kMp3SynthesisWindow[512];
extern const float kMp3DctFactors[31];

// Bits per codeword of a Layer II quantiser of `steps` steps, and whether three samples share
// one codeword (3, 5 and 9 steps).
uint32_t mp3_l2_codeword_bits(uint32_t steps, bool* pGrouped);

// Layers I and II in joint stereo: subbands from this one on share their samples.
inline uint32_t mp3_joint_stereo_bound(uint32_t modeExtension) {
    return 4 * (modeExtension + 1);
}

// The allocation table of a Layer II frame: MPEG-1 by sample rate and bit rate per channel
// (free format: 48 kHz uses table 0, the other rates table 1), the lower rates always table 4.
uint32_t mp3_l2_table_index(bool mpeg1, uint32_t sampleRate, uint32_t bitrateKbps,
                            uint32_t channels);
