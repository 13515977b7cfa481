// The MPEG audio frame decoder: header parsing and the frame search, Layers I and II, the
// polyphase synthesis shared by all layers, and the dispatch to Layer III. The stream reader
// (mp3dec.h) feeds it bytes; nothing here reads a file or allocates.
//
// Output scale: the synthesis window is the standard's window x 65536, so the filterbank yields
// samples directly in 16-bit units (the standard's full scale x 32768).
#pragma once

#include "codecs/mp3/mp3_layer3_state.h"
#include "codecs/mp3/mp3_synthesis_kernels.h"

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t MP3_MAX_SAMPLES_PER_FRAME = 1152; // per channel
inline constexpr uint32_t MP3_MAX_CHANNELS = 2;
// Samples per channel per granule of Layer III, and per Layer I/II block of 12 slots x 32.
inline constexpr uint32_t MP3_SUBBANDS = 32;

// A return value of the layer decoders: the frame is invalid and the stream must be searched
// afresh (the caller clears lastHeader).
inline constexpr int MP3_FRAME_REFUSED = -1;

enum mp3_version : uint32_t {
    mp3_version_1 = 1,   // MPEG-1: 32, 44.1, 48 kHz
    mp3_version_2 = 2,   // MPEG-2 lower sampling rates: 16, 22.05, 24 kHz
    mp3_version_25 = 25, // MPEG-2.5: 8, 11.025, 12 kHz (Layer III only)
};

enum mp3_mode : uint32_t {
    mp3_mode_stereo = 0,
    mp3_mode_joint_stereo = 1,
    mp3_mode_dual_channel = 2,
    mp3_mode_mono = 3,
};

// Every field of a 4-byte frame header, with the values derived from them. Filled by
// mp3_parse_header; frameBytes is 0 for free format until the search has measured it.
struct mp3_frame_header {
    uint8_t bytes[4];
    mp3_version version;
    uint32_t layer;        // 1, 2 or 3
    bool hasCrc;           // protection bit 0: a 16-bit CRC follows the header
    uint32_t bitrateIndex; // 0 is free format
    uint32_t sampleRateIndex;
    bool padding;
    bool privateBit;
    mp3_mode mode;
    uint32_t
        modeExtension; // 2 bits: Layer I/II joint-stereo bound; Layer III intensity (1), M/S (2)
    bool copyright;
    bool original;
    uint32_t emphasis;
    // Derived.
    uint32_t channels;        // 1 for single channel, else 2
    uint32_t sampleRate;      // Hz
    uint32_t bitrateKbps;     // 0 for free format
    uint32_t samplesPerFrame; // per channel: 384, 576 or 1152
    uint32_t paddingBytes;    // 0, 1 (Layers II, III) or 4 (Layer I)
    uint32_t frameBytes;      // whole frame including the header and padding
    uint32_t dataOffset;      // first byte after the header and the CRC: 4 or 6
};

// One frame's outcome, as the stream reader sees it.
struct mp3dec_frame_info {
    // Bytes consumed from the input, including junk skipped before the frame; when no frame
    // could be decoded, the bytes that can be dropped.
    int32_t frameBytes;
    uint32_t channels;
    uint32_t sampleRate;
    uint32_t layer;
    uint32_t bitrateKbps;
    mp3_version version;
};

// History of the polyphase synthesis: per channel rows of 64-value vectors V, the 15 latest
// kept from row `oldest` on (0 .. 19) and room behind them for new ones. All zero is the silent
// start.
struct mp3_synthesis_state {
    float v[MP3_MAX_CHANNELS][bv::mp3::kSynthesisRows][64];
    uint32_t oldest[MP3_MAX_CHANNELS];
};

// The decoder state kept between frames. Clearing it (all zero) forgets everything: the decoder
// does so after a loss of sync and after a seek.
struct mp3dec_decoder {
    mp3_layer3_state layer3; // IMDCT overlap and bit reservoir, kept by the Layer III decoder
    mp3_synthesis_state synthesis;
    int32_t freeFormatBytes; // frame length (without padding) of the current free-format stream
    uint8_t lastHeader[4];   // header of the last frame decoded; lastHeader[0] == 0: none
};

// Reads bits MSB first from a byte range; reads past the limit return zeros and set `overrun`,
// so a decoder checks once per section instead of once per field.
struct mp3_bit_reader {
    const uint8_t* pData;
    uint32_t position; // in bits from pData
    uint32_t limit;    // bits available
    bool overrun;
};

inline void mp3_bits_init(mp3_bit_reader* pBits, const uint8_t* pData, uint32_t bytes) {
    pBits->pData = pData;
    pBits->position = 0;
    pBits->limit = bytes * 8;
    pBits->overrun = false;
}

// n from 0 to 24.
inline uint32_t mp3_bits_get(mp3_bit_reader* pBits, uint32_t n) {
    if (pBits->position + n > pBits->limit) {
        pBits->overrun = true;
        pBits->position = pBits->limit;
        return 0;
    }
    if (n == 0) return 0;
    // Four bytes from the one that holds the first bit, big-endian; near the end only the bytes
    // inside the limit (the bits wanted lie in them).
    const uint32_t first = pBits->position >> 3;
    const uint32_t shift = pBits->position & 7;
    uint32_t window = 0;
    if (first + 4 <= (pBits->limit + 7) >> 3) {
        const uint8_t* p = pBits->pData + first;
        window = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
    } else {
        const uint32_t last = (pBits->position + n - 1) >> 3;
        for (uint32_t i = first; i < first + 4; ++i) {
            window = (window << 8) | (i <= last ? pBits->pData[i] : 0u);
        }
    }
    pBits->position += n;
    return (window << shift) >> (32 - n);
}

// Header rules. A header is valid when its sync, version, layer, bitrate and sample-rate fields
// allow a frame (MPEG-2.5 only with Layer III); two are compatible when both are valid, agree in
// version and layer, in sample rate, and in being free format or not.
bool mp3_header_valid(const uint8_t* h);
bool mp3_headers_compatible(const uint8_t* a, const uint8_t* b);
// Parses a valid header. freeFormatBytes (without padding) supplies the length of a free-format
// frame; 0 leaves frameBytes 0 for such a frame.
void mp3_parse_header(const uint8_t* h, int32_t freeFormatBytes, mp3_frame_header* pHeader);
// Whole frame length of a valid header, with padding; 0 for free format with no measured length.
uint32_t mp3_frame_length(const uint8_t* h, int32_t freeFormatBytes);

// The frame search over p[0..n-1]: returns the offset of the first accepted frame and stores its
// length with padding, or returns n (bytes to drop) and stores 0 when there is none. Measures
// and keeps freeFormatBytes for a free-format stream.
int32_t mp3dec_find_frame(mp3dec_decoder* pDecoder, const uint8_t* p, int32_t n,
                          int32_t* pFrameBytes);

// Decodes the next frame of pInput into pPCM (interleaved s16, the frame's channel count wide,
// room for 1152 x 2 samples); a null pPCM parses the frame (and maintains the reservoir) without
// producing samples. Returns the samples per channel produced, 0 for none.
int mp3dec_decode_frame(mp3dec_decoder* pDecoder, const uint8_t* pInput, int32_t inputBytes,
                        int16_t* pPCM, mp3dec_frame_info* pInfo);

// Layers I and II: decodes the frame at pFrame (header included, pHeader->frameBytes long).
// Returns the samples per channel, or MP3_FRAME_REFUSED when the frame reads past its end.
int mp3_decode_layer12(mp3dec_decoder* pDecoder, const mp3_frame_header* pHeader,
                       const uint8_t* pFrame, int16_t* pPCM);

// Polyphase synthesis of `slots` time slots of one channel. Subband k of slot t is
// pSubbands[k * subbandStride + t * slotStride] (Layer III: 18, 1; Layers I and II: 1, 32).
// Output sample j of slot t goes to pOut[(t * 32 + j) * outStride], rounded to nearest with ties
// to even and clamped to the 16-bit range, except the first and seventeenth of every 32, which
// round halves away from zero; the float form gives the same values x 2^-15.
void mp3_synthesis(mp3_synthesis_state* pState, uint32_t channel, const float* pSubbands,
                   size_t subbandStride, size_t slotStride, uint32_t slots, int16_t* pOut,
                   size_t outStride);
void mp3_synthesis(mp3_synthesis_state* pState, uint32_t channel, const float* pSubbands,
                   size_t subbandStride, size_t slotStride, uint32_t slots, float* pOut,
                   size_t outStride);
// The 16-bit value of synthesis output x at position j (0..31) of its block: clamped, and
// rounded to nearest with ties to even, or halves away from zero at j = 0 and j = 16.
int16_t mp3_output_sample(float x, uint32_t j);
