// Linear volume: every member resolves to one per-sample core per format. Integer results are
// truncated toward zero and saturate to the format's range.
#include "core/format.h"

#include <cstring>

namespace {

// float to int32 with saturation (NaN gives 0): a factor of 1 on 2147483647, which single
// precision rounds to 2^31, must not overflow.
inline int32_t saturate_s32(float v) {
    // Only NaN differs from itself. This test must come first, because NaN fails both range
    // comparisons below and would reach the cast, which is undefined for it.
    if (!(v == v)) return 0;
    // 2^31 is exact in single precision, and the next float below it is 2147483520, so whatever
    // passes this test fits in an int32.
    if (v >= 2147483648.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    // The cast drops the fraction toward zero: 1.9 becomes 1 and -1.9 becomes -1.
    return static_cast<int32_t>(v);
}

inline int32_t clamp(int32_t v, int32_t lo, int32_t hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

void volume_u8(uint8_t* dst, const uint8_t* src, uint64_t n, float f) {
    for (uint64_t i = 0; i < n; ++i) {
        // The midpoint 128 is removed before scaling and added back afterwards, so a factor of 0
        // gives silence rather than the lowest level. For example, 200 at factor 0.5 becomes 72 *
        // 0.5 = 36, then 164.
        const int32_t y = 128 + saturate_s32(static_cast<float>(src[i] - 128) * f);
        // Doubling 200 gives 128 + 144 = 272, which is held at 255 instead of wrapping to 16.
        dst[i] = static_cast<uint8_t>(clamp(y, 0, 255));
    }
}

void volume_s16(int16_t* dst, const int16_t* src, uint64_t n, float f) {
    for (uint64_t i = 0; i < n; ++i) {
        // The result is first made a valid int32 and then narrowed to 16 bits: 20000 at factor 2
        // is 40000 and becomes 32767, while -20000 becomes -32768.
        dst[i] = static_cast<int16_t>(
            clamp(saturate_s32(static_cast<float>(src[i]) * f), -32768, 32767));
    }
}

// Works on packed 3-byte little-endian samples. All three bytes of a sample are read before any is
// written, so source and destination may be the same buffer.
void volume_s24(uint8_t* dst, const uint8_t* src, uint64_t n, float f) {
    for (uint64_t i = 0; i < n; ++i) {
        // The bytes go into the upper 24 bits so that the sample's sign bit lands in bit 31 and no
        // separate sign extension is needed. The unsigned casts keep the top byte from being
        // shifted into the sign of an int.
        const uint32_t bytes = static_cast<uint32_t>(src[3 * i]) << 8 |
                               static_cast<uint32_t>(src[3 * i + 1]) << 16 |
                               static_cast<uint32_t>(src[3 * i + 2]) << 24;
        const auto w = static_cast<int32_t>(bytes); // the sample times 256
        // Because the sample is scaled up by 256, saturating at 32 bits also saturates at 24. A
        // sample of 4194304 at factor 4 reaches 0x7FFFFFFF, and its upper three bytes are 8388607,
        // the largest s24 value.
        const auto v = static_cast<uint32_t>(saturate_s32(static_cast<float>(w) * f));
        // Dropping the low byte rounds down, not toward zero: a sample of -1 at factor 0.5 gives
        // -128 here, whose upper three bytes are still -1.
        dst[3 * i + 0] = static_cast<uint8_t>(v >> 8);
        dst[3 * i + 1] = static_cast<uint8_t>(v >> 16);
        dst[3 * i + 2] = static_cast<uint8_t>(v >> 24);
    }
}

// The samples pass through single precision, which holds 24 significant bits, so large ones can
// change even at factor 1: 16777217 comes out as 16777216.
void volume_s32(int32_t* dst, const int32_t* src, uint64_t n, float f) {
    for (uint64_t i = 0; i < n; ++i)
        dst[i] = saturate_s32(static_cast<float>(src[i]) * f);
}

// Floats are not limited: products beyond -1..1 are stored as they are, and a caller that needs
// the range must clip afterwards.
void volume_f32(float* dst, const float* src, uint64_t n, float f) {
    for (uint64_t i = 0; i < n; ++i)
        dst[i] = src[i] * f;
}

} // namespace

extern "C" {

// The null test sits in these per-format functions, and the in-place and frame-based variants
// below all end up here, so they need no test of their own. The count is in samples across all
// channels, not in frames.
BV_API void bv_copy_and_apply_volume_factor_u8(uint8_t* pSamplesOut, const uint8_t* pSamplesIn,
                                               uint64_t sampleCount, float factor) {
    if (pSamplesOut == nullptr || pSamplesIn == nullptr) return;
    volume_u8(pSamplesOut, pSamplesIn, sampleCount, factor);
}
BV_API void bv_copy_and_apply_volume_factor_s16(int16_t* pSamplesOut, const int16_t* pSamplesIn,
                                                uint64_t sampleCount, float factor) {
    if (pSamplesOut == nullptr || pSamplesIn == nullptr) return;
    volume_s16(pSamplesOut, pSamplesIn, sampleCount, factor);
}
// Untyped pointers are used because a packed 24-bit sample has no native type. sampleCount still
// counts samples, so 3 * sampleCount bytes are read and written.
BV_API void bv_copy_and_apply_volume_factor_s24(void* pSamplesOut, const void* pSamplesIn,
                                                uint64_t sampleCount, float factor) {
    if (pSamplesOut == nullptr || pSamplesIn == nullptr) return;
    volume_s24(static_cast<uint8_t*>(pSamplesOut), static_cast<const uint8_t*>(pSamplesIn),
               sampleCount, factor);
}
BV_API void bv_copy_and_apply_volume_factor_s32(int32_t* pSamplesOut, const int32_t* pSamplesIn,
                                                uint64_t sampleCount, float factor) {
    if (pSamplesOut == nullptr || pSamplesIn == nullptr) return;
    volume_s32(pSamplesOut, pSamplesIn, sampleCount, factor);
}
BV_API void bv_copy_and_apply_volume_factor_f32(float* pSamplesOut, const float* pSamplesIn,
                                                uint64_t sampleCount, float factor) {
    if (pSamplesOut == nullptr || pSamplesIn == nullptr) return;
    volume_f32(pSamplesOut, pSamplesIn, sampleCount, factor);
}

// In-place use passes the same pointer twice. This works because the core reads each sample before
// writing the same index and never returns to an earlier one.
BV_API void bv_apply_volume_factor_u8(uint8_t* pSamples, uint64_t sampleCount, float factor) {
    bv_copy_and_apply_volume_factor_u8(pSamples, pSamples, sampleCount, factor);
}
BV_API void bv_apply_volume_factor_s16(int16_t* pSamples, uint64_t sampleCount, float factor) {
    bv_copy_and_apply_volume_factor_s16(pSamples, pSamples, sampleCount, factor);
}
BV_API void bv_apply_volume_factor_s24(void* pSamples, uint64_t sampleCount, float factor) {
    bv_copy_and_apply_volume_factor_s24(pSamples, pSamples, sampleCount, factor);
}
BV_API void bv_apply_volume_factor_s32(int32_t* pSamples, uint64_t sampleCount, float factor) {
    bv_copy_and_apply_volume_factor_s32(pSamples, pSamples, sampleCount, factor);
}
BV_API void bv_apply_volume_factor_f32(float* pSamples, uint64_t sampleCount, float factor) {
    bv_copy_and_apply_volume_factor_f32(pSamples, pSamples, sampleCount, factor);
}

// The frame-based variants only turn frames into samples, since one factor applies to every
// channel: 480 stereo frames are 960 samples. The product is formed in 64 bits because frameCount
// is.
BV_API void bv_copy_and_apply_volume_factor_pcm_frames_u8(uint8_t* pFramesOut,
                                                          const uint8_t* pFramesIn,
                                                          uint64_t frameCount, uint32_t channels,
                                                          float factor) {
    bv_copy_and_apply_volume_factor_u8(pFramesOut, pFramesIn, frameCount * channels, factor);
}
BV_API void bv_copy_and_apply_volume_factor_pcm_frames_s16(int16_t* pFramesOut,
                                                           const int16_t* pFramesIn,
                                                           uint64_t frameCount, uint32_t channels,
                                                           float factor) {
    bv_copy_and_apply_volume_factor_s16(pFramesOut, pFramesIn, frameCount * channels, factor);
}
BV_API void bv_copy_and_apply_volume_factor_pcm_frames_s24(void* pFramesOut, const void* pFramesIn,
                                                           uint64_t frameCount, uint32_t channels,
                                                           float factor) {
    bv_copy_and_apply_volume_factor_s24(pFramesOut, pFramesIn, frameCount * channels, factor);
}
BV_API void bv_copy_and_apply_volume_factor_pcm_frames_s32(int32_t* pFramesOut,
                                                           const int32_t* pFramesIn,
                                                           uint64_t frameCount, uint32_t channels,
                                                           float factor) {
    bv_copy_and_apply_volume_factor_s32(pFramesOut, pFramesIn, frameCount * channels, factor);
}
BV_API void bv_copy_and_apply_volume_factor_pcm_frames_f32(float* pFramesOut,
                                                           const float* pFramesIn,
                                                           uint64_t frameCount, uint32_t channels,
                                                           float factor) {
    bv_copy_and_apply_volume_factor_f32(pFramesOut, pFramesIn, frameCount * channels, factor);
}

// Chains through the in-place sample function, which in turn calls the copying one with equal
// pointers.
BV_API void bv_apply_volume_factor_pcm_frames_u8(uint8_t* pFrames, uint64_t frameCount,
                                                 uint32_t channels, float factor) {
    bv_apply_volume_factor_u8(pFrames, frameCount * channels, factor);
}
BV_API void bv_apply_volume_factor_pcm_frames_s16(int16_t* pFrames, uint64_t frameCount,
                                                  uint32_t channels, float factor) {
    bv_apply_volume_factor_s16(pFrames, frameCount * channels, factor);
}
BV_API void bv_apply_volume_factor_pcm_frames_s24(void* pFrames, uint64_t frameCount,
                                                  uint32_t channels, float factor) {
    bv_apply_volume_factor_s24(pFrames, frameCount * channels, factor);
}
BV_API void bv_apply_volume_factor_pcm_frames_s32(int32_t* pFrames, uint64_t frameCount,
                                                  uint32_t channels, float factor) {
    bv_apply_volume_factor_s32(pFrames, frameCount * channels, factor);
}
BV_API void bv_apply_volume_factor_pcm_frames_f32(float* pFrames, uint64_t frameCount,
                                                  uint32_t channels, float factor) {
    bv_apply_volume_factor_f32(pFrames, frameCount * channels, factor);
}

// Chooses the per-format function at run time. The buffers must really hold the given format,
// since the casts below do not check it.
BV_API void bv_copy_and_apply_volume_factor_pcm_frames(void* pFramesOut, const void* pFramesIn,
                                                       uint64_t frameCount, bv_format format,
                                                       uint32_t channels, float factor) {
    // A sample count, not a byte count; each core applies its own sample width.
    const uint64_t n = frameCount * channels;
    switch (format) {
        case bv_format_u8:
            bv_copy_and_apply_volume_factor_u8(static_cast<uint8_t*>(pFramesOut),
                                               static_cast<const uint8_t*>(pFramesIn), n, factor);
            break;
        case bv_format_s16:
            bv_copy_and_apply_volume_factor_s16(static_cast<int16_t*>(pFramesOut),
                                                static_cast<const int16_t*>(pFramesIn), n, factor);
            break;
        case bv_format_s24:
            bv_copy_and_apply_volume_factor_s24(pFramesOut, pFramesIn, n, factor);
            break;
        case bv_format_s32:
            bv_copy_and_apply_volume_factor_s32(static_cast<int32_t*>(pFramesOut),
                                                static_cast<const int32_t*>(pFramesIn), n, factor);
            break;
        case bv_format_f32:
            bv_copy_and_apply_volume_factor_f32(static_cast<float*>(pFramesOut),
                                                static_cast<const float*>(pFramesIn), n, factor);
            break;
        // For any other format nothing is written, so the output buffer is not even a plain copy
        // of the input.
        default: break;
    }
}

// Passing the same buffer as input and output is enough here, as each core handles one sample at a
// time.
BV_API void bv_apply_volume_factor_pcm_frames(void* pFrames, uint64_t frameCount, bv_format format,
                                              uint32_t channels, float factor) {
    bv_copy_and_apply_volume_factor_pcm_frames(pFrames, pFrames, frameCount, format, channels,
                                               factor);
}

} // extern "C"
