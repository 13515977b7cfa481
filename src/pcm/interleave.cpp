// Interleaving and deinterleaving: samples are moved between one buffer per channel and one buffer
// of frames, unchanged.
#include "core/format.h"

#include <cstddef>
#include <cstring>

namespace {

// One channel at a time: each source is read straight through, the frames buffer with a stride.
template <size_t Bytes>
void interleave(void* dst, const void** src, uint64_t frameCount, uint32_t channels) {
    // Only the outer pointers are tested. Each src[ch] must itself point to frameCount samples.
    if (dst == nullptr || src == nullptr) return;
    // The stride is the size of one whole frame, for example 4 bytes for 16-bit stereo.
    const size_t stride = static_cast<size_t>(channels) * Bytes;
    for (uint32_t ch = 0; ch < channels; ++ch) {
        const auto* in = static_cast<const unsigned char*>(src[ch]);
        // Starts at this channel's slot in the first frame: with 24-bit stereo, channel 1 begins
        // at byte 3 and is then written at bytes 9, 15 and so on.
        unsigned char* out = static_cast<unsigned char*>(dst) + ch * Bytes;
        for (uint64_t f = 0; f < frameCount; ++f) {
            // Copying bytes rather than typed values puts no alignment demand on the buffers and
            // lets 3-byte samples share the template. Source and destination must not overlap.
            std::memcpy(out + f * stride, in + f * Bytes, Bytes);
        }
    }
}

// The mirror of interleave: here the frames buffer is read with the stride and each channel buffer
// is written straight through. Every dst[ch] needs room for frameCount samples.
template <size_t Bytes>
void deinterleave(void** dst, const void* src, uint64_t frameCount, uint32_t channels) {
    if (dst == nullptr || src == nullptr) return;
    const size_t stride = static_cast<size_t>(channels) * Bytes;
    for (uint32_t ch = 0; ch < channels; ++ch) {
        // For 16-bit stereo, channel 1 is read at bytes 2, 6 and 10 and lands at bytes 0, 2 and 4
        // of its own buffer.
        const unsigned char* in = static_cast<const unsigned char*>(src) + ch * Bytes;
        auto* out = static_cast<unsigned char*>(dst[ch]);
        for (uint64_t f = 0; f < frameCount; ++f) {
            std::memcpy(out + f * Bytes, in + f * stride, Bytes);
        }
    }
}

} // namespace

extern "C" {

BV_API void bv_pcm_interleave_u8(void* dst, const void** src, uint64_t frameCount,
                                 uint32_t channels) {
    interleave<1>(dst, src, frameCount, channels);
}
BV_API void bv_pcm_interleave_s16(void* dst, const void** src, uint64_t frameCount,
                                  uint32_t channels) {
    interleave<2>(dst, src, frameCount, channels);
}
// 24-bit samples are packed, 3 bytes each with no padding, so a stereo frame takes 6 bytes.
BV_API void bv_pcm_interleave_s24(void* dst, const void** src, uint64_t frameCount,
                                  uint32_t channels) {
    interleave<3>(dst, src, frameCount, channels);
}
BV_API void bv_pcm_interleave_s32(void* dst, const void** src, uint64_t frameCount,
                                  uint32_t channels) {
    interleave<4>(dst, src, frameCount, channels);
}
// Only the sample width matters to a move, so floats use the same 4-byte instantiation as s32 and
// their bit patterns, NaN included, arrive unchanged.
BV_API void bv_pcm_interleave_f32(void* dst, const void** src, uint64_t frameCount,
                                  uint32_t channels) {
    interleave<4>(dst, src, frameCount, channels);
}

BV_API void bv_pcm_deinterleave_u8(void** dst, const void* src, uint64_t frameCount,
                                   uint32_t channels) {
    deinterleave<1>(dst, src, frameCount, channels);
}
BV_API void bv_pcm_deinterleave_s16(void** dst, const void* src, uint64_t frameCount,
                                    uint32_t channels) {
    deinterleave<2>(dst, src, frameCount, channels);
}
BV_API void bv_pcm_deinterleave_s24(void** dst, const void* src, uint64_t frameCount,
                                    uint32_t channels) {
    deinterleave<3>(dst, src, frameCount, channels);
}
BV_API void bv_pcm_deinterleave_s32(void** dst, const void* src, uint64_t frameCount,
                                    uint32_t channels) {
    deinterleave<4>(dst, src, frameCount, channels);
}
// As when interleaving, floats are moved as plain 4-byte units without any conversion.
BV_API void bv_pcm_deinterleave_f32(void** dst, const void* src, uint64_t frameCount,
                                    uint32_t channels) {
    deinterleave<4>(dst, src, frameCount, channels);
}

// Picks the sample width at run time. The source comes before the destination here, the reverse of
// the per-format functions above.
BV_API void bv_interleave_pcm_frames(bv_format format, uint32_t channels, uint64_t frameCount,
                                     const void** ppDeinterleavedPCMFrames,
                                     void* pInterleavedPCMFrames) {
    void* dst = pInterleavedPCMFrames;
    const void** src = ppDeinterleavedPCMFrames;
    switch (format) {
        case bv_format_u8: interleave<1>(dst, src, frameCount, channels); break;
        case bv_format_s16: interleave<2>(dst, src, frameCount, channels); break;
        case bv_format_s24: interleave<3>(dst, src, frameCount, channels); break;
        case bv_format_s32:
        case bv_format_f32: interleave<4>(dst, src, frameCount, channels); break;
        // Formats without a known sample width write nothing, so the destination keeps its former
        // contents and the caller gets no error.
        case bv_format_unknown:
        case bv_format_count:
        default: break;
    }
}

// The run-time counterpart for splitting frames; again the source argument precedes the
// destination, and null outer pointers are caught in the template.
BV_API void bv_deinterleave_pcm_frames(bv_format format, uint32_t channels, uint64_t frameCount,
                                       const void* pInterleavedPCMFrames,
                                       void** ppDeinterleavedPCMFrames) {
    const void* src = pInterleavedPCMFrames;
    void** dst = ppDeinterleavedPCMFrames;
    switch (format) {
        case bv_format_u8: deinterleave<1>(dst, src, frameCount, channels); break;
        case bv_format_s16: deinterleave<2>(dst, src, frameCount, channels); break;
        case bv_format_s24: deinterleave<3>(dst, src, frameCount, channels); break;
        case bv_format_s32:
        case bv_format_f32: deinterleave<4>(dst, src, frameCount, channels); break;
        // As above, an unsupported format leaves the channel buffers untouched.
        case bv_format_unknown:
        case bv_format_count:
        default: break;
    }
}

} // extern "C"
