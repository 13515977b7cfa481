// Buffer-size arithmetic and whole-block frame operations.
#include "core/format.h"

#include <cmath>
#include <cstring>

extern "C" {

// Integer division drops the fraction: 480 frames at 48000 Hz give 10 ms, and so do 500.
BV_API uint32_t bv_calculate_buffer_size_in_milliseconds_from_frames(uint32_t bufferSizeInFrames,
                                                                     uint32_t sampleRate) {
    if (sampleRate == 0) return 0;
    return bufferSizeInFrames * 1000u / sampleRate;
}

BV_API uint32_t bv_calculate_buffer_size_in_frames_from_milliseconds(
    uint32_t bufferSizeInMilliseconds, uint32_t sampleRate) {
    if (sampleRate == 0) return 0;
    // Multiplying first keeps precision: 10 ms at 44100 Hz gives 441000 / 1000 = 441 frames, while
    // dividing first would give 440.
    return bufferSizeInMilliseconds * sampleRate / 1000u;
}

BV_API uint32_t bv_scale_buffer_size(uint32_t baseBufferSize, float scale) {
    const float scaled = static_cast<float>(baseBufferSize) * scale;
    // Out-of-range products saturate rather than being undefined.
    uint32_t size = 0;
    // 2^32 is exact in single precision and UINT32_MAX is not, so the limit is tested as the first
    // value that no longer fits.
    if (scaled >= 4294967296.0f) {
        size = UINT32_MAX;
    } else if (scaled >= 1.0f) {
        size = static_cast<uint32_t>(scaled);
    }
    // Negative, NaN and below-one products skip both branches and leave 0, so the result is at
    // least one frame.
    return size == 0 ? 1 : size;
}

// An explicit size in frames wins over one in milliseconds, and the profile decides only when both
// are zero.
BV_API uint32_t bv_calculate_buffer_size_in_frames_from_descriptor(
    const bv_device_descriptor* pDescriptor, uint32_t nativeSampleRate,
    bv_performance_profile performanceProfile) {
    if (pDescriptor == nullptr) return 0;
    // The device's native rate takes precedence over the descriptor's; 48000 is the last resort.
    uint32_t rate = nativeSampleRate;
    if (rate == 0) rate = pDescriptor->sampleRate;
    if (rate == 0) rate = 48000;
    if (pDescriptor->periodSizeInFrames != 0) return pDescriptor->periodSizeInFrames;
    uint32_t milliseconds = pDescriptor->periodSizeInMilliseconds;
    if (milliseconds == 0) {
        // At 48000 Hz these defaults come to 480 and 4800 frames.
        milliseconds = performanceProfile == bv_performance_profile_low_latency ? 10 : 100;
    }
    return rate * milliseconds / 1000u;
}

BV_API void bv_copy_pcm_frames(void* dst, const void* src, uint64_t frameCount, bv_format format,
                               uint32_t channels) {
    // memcpy does not allow overlapping buffers, so identical pointers return early; partly
    // overlapping ones must not be passed.
    if (dst == src) return;
    std::memcpy(dst, src,
                static_cast<size_t>(frameCount * bv_get_bytes_per_frame(format, channels)));
}

BV_API void bv_silence_pcm_frames(void* p, uint64_t frameCount, bv_format format,
                                  uint32_t channels) {
    const uint64_t bytes = frameCount * bv_get_bytes_per_frame(format, channels);
    // Unsigned 8-bit samples are centred on 128; for the other formats all-zero bytes are silence.
    std::memset(p, format == bv_format_u8 ? 128 : 0, static_cast<size_t>(bytes));
}

BV_API void* bv_offset_pcm_frames_ptr(void* p, uint64_t offsetInFrames, bv_format format,
                                      uint32_t channels) {
    return static_cast<unsigned char*>(p) +
           offsetInFrames * bv_get_bytes_per_frame(format, channels);
}

BV_API const void* bv_offset_pcm_frames_const_ptr(const void* p, uint64_t offsetInFrames,
                                                  bv_format format, uint32_t channels) {
    return static_cast<const unsigned char*>(p) +
           offsetInFrames * bv_get_bytes_per_frame(format, channels);
}

BV_API void bv_clip_samples_f32(float* p, uint64_t sampleCount) {
    for (uint64_t i = 0; i < sampleCount; ++i) {
        // Comparisons are false for NaN, which therefore stays.
        if (p[i] < -1.0f) {
            p[i] = -1.0f;
        } else if (p[i] > 1.0f) {
            p[i] = 1.0f;
        }
    }
}

// The constant is 1 / ln(10), so this is 20 * log10(factor): 0.5 gives about -6.02 dB, and 0 gives
// minus infinity.
BV_API float bv_factor_to_gain_db(float factor) {
    return static_cast<float>(std::log(static_cast<double>(factor)) * 0.4342944819032518) * 20.0f;
}

BV_API float bv_gain_db_to_factor(float gain) {
    return static_cast<float>(std::pow(10.0, static_cast<double>(gain / 20.0f)));
}

// Blends one frame linearly: factor 0 yields pInA, 1 yields pInB, and 0.25 takes three quarters of
// pInA. The factor is not clamped.
BV_API void bv_blend_f32(float* pOut, const float* pInA, const float* pInB, float factor,
                         uint32_t channels) {
    const float keep = 1.0f - factor;
    for (uint32_t c = 0; c < channels; ++c)
        pOut[c] = pInA[c] * keep + pInB[c] * factor;
}

} // extern "C"
