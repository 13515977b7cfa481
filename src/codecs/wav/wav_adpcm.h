// What the sample readers share inside the WAV module: data-chunk access bounded by the chunk and
// by what the input really holds, and the two ADPCM decoders.
#pragma once

#include "codecs/wav/wavio.h"

#include <cstddef>
#include <cstdint>

namespace bv::wav {

// channels × bitsPerSample / 8 for whole-byte samples, else blockAlign; never 0 after an init.
inline uint32_t bytes_per_frame(const wavio& w) {
    if (w.bitsPerSample % 8 == 0) return uint32_t{w.channels} * (w.bitsPerSample / 8u);
    return w.fmt.blockAlign;
}

// Reads at most bytesRemaining bytes of the data chunk and counts them off.
size_t read_data(wavio& w, void* pBuffer, size_t bytes);
// Forward within the data chunk by exactly `bytes`, by seeking, when the input holds them all;
// false (the reader where it was) when it does not, when they exceed bytesRemaining, or when
// the seek fails.
bool advance_data(wavio& w, uint64_t bytes);
// Forward within the data chunk by up to `bytes` (at most bytesRemaining): exactly the bytes a
// read would have consumed, by seeking wherever the input allows. Returns them.
uint64_t skip_data(wavio& w, uint64_t bytes);
// Back (or forward) to where `remaining` bytes of the data chunk were left. When the input
// cannot be put there, the data ends (bytesRemaining 0) rather than deliver bytes from elsewhere.
bool return_to_data(wavio& w, uint64_t remaining);
// Back to the first byte of the data chunk, with the ADPCM state cleared.
bool rewind_data(wavio& w);

// The block header sizes; an init refuses a block align below them.
inline uint32_t ms_adpcm_header_size(uint32_t channels) {
    return 7 * channels;
}
inline uint32_t ima_adpcm_header_size(uint32_t channels) {
    return 4 * channels;
}

// Decode up to frameCount frames to s16 (null output: skip), bounded by totalFrameCount.
uint64_t ms_adpcm_read_s16(wavio& w, uint64_t frameCount, int16_t* pOut);
uint64_t ima_adpcm_read_s16(wavio& w, uint64_t frameCount, int16_t* pOut);

} // namespace bv::wav
