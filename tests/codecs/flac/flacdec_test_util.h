// Small helpers for tests that drive the FLAC module directly.
#pragma once

#include "codecs/flac/flac.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace flactest {

struct flacdec_closer {
    void operator()(flacdec* pFlac) const { flacdec_close(pFlac); }
};
using flacdec_ptr = std::unique_ptr<flacdec, flacdec_closer>;

// The bytes must outlive the decoder.
inline flacdec_ptr open_memory(const std::vector<uint8_t>& bytes) {
    return flacdec_ptr(flacdec_open_memory(bytes.data(), bytes.size(), nullptr));
}

// Up to `frames` frames (all that remain by default) as the module's s32 output.
inline std::vector<int32_t> read_s32(flacdec* pFlac, uint64_t frames = UINT64_MAX) {
    std::vector<int32_t> out;
    std::vector<int32_t> chunk(size_t{1000} * pFlac->channels);
    while (frames > 0) {
        const uint64_t want = frames < 1000 ? frames : 1000;
        const uint64_t got = flacdec_read_pcm_frames_s32(pFlac, want, chunk.data());
        out.insert(out.end(), chunk.begin(),
                   chunk.begin() + static_cast<ptrdiff_t>(got * pFlac->channels));
        if (got < want) break;
        frames -= got;
    }
    return out;
}

// Samples of `bits` as the s32 output carries them: at the top of the word.
inline std::vector<int32_t> left_justified(const std::vector<int32_t>& samples, unsigned bits) {
    std::vector<int32_t> out(samples.size());
    for (size_t i = 0; i < samples.size(); ++i)
        out[i] = static_cast<int32_t>(static_cast<uint32_t>(samples[i]) << (32 - bits));
    return out;
}

// Interleaved frames [first, first + count) of a stream, clipped at its end.
inline std::vector<int32_t> slice(const std::vector<int32_t>& samples, unsigned channels,
                                  uint64_t first, uint64_t count) {
    const uint64_t frames = samples.size() / channels;
    if (first >= frames) return {};
    const uint64_t end = frames - first < count ? frames : first + count;
    return std::vector<int32_t>(samples.begin() + static_cast<ptrdiff_t>(first * channels),
                                samples.begin() + static_cast<ptrdiff_t>(end * channels));
}

} // namespace flactest
