// Interleaved input into the band-limited resampler's channel-major float buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace bv::sinc {

inline float to_float(float v) {
    return v;
}
inline float to_float(int16_t v) {
    return static_cast<float>(v);
}

// Frames [0, frames) of channel c into dst + c * stride; a null input gives silence.
template <typename T>
void deinterleave(const T* in, uint32_t channels, uint32_t frames, float* dst, size_t stride) {
    if (channels == 2 && in != nullptr) {
        // Stereo at a fixed stride, which vectorises.
        float* left = dst;
        float* right = dst + stride;
        for (uint32_t k = 0; k < frames; ++k) {
            left[k] = to_float(in[2 * static_cast<size_t>(k)]);
            right[k] = to_float(in[2 * static_cast<size_t>(k) + 1]);
        }
        return;
    }
    for (uint32_t c = 0; c < channels; ++c) {
        float* d = dst + c * stride;
        if (in == nullptr) {
            std::memset(d, 0, sizeof(float) * frames);
        } else {
            for (uint32_t k = 0; k < frames; ++k)
                d[k] = to_float(in[static_cast<size_t>(k) * channels + c]);
        }
    }
}

} // namespace bv::sinc
