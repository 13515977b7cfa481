// The ring counted in PCM frames, and the duplex ring built on it.
#include "core/format.h"

#include <cstring>

namespace {

// Wraps the byte ring so that callers count in PCM frames: sizes are multiplied by the frame size
// on the way in and divided by it on the way out. The format and channel count stored at init fix
// that frame size for the ring's lifetime. Each side acquires a region, uses it, then commits it
// with the same pointer. The duplex ring is one such ring, sized from the capture period and
// started with some silence already readable.
uint32_t bytes_per_frame(const bv_pcm_rb* pRB) {
    return bv_get_bytes_per_frame(pRB->format, pRB->channels);
}

} // namespace

extern "C" {

BV_API bv_result bv_pcm_rb_init_ex(bv_format format, uint32_t channels,
                                   uint32_t subbufferSizeInFrames, uint32_t subbufferCount,
                                   uint32_t subbufferStrideInFrames,
                                   void* pOptionalPreallocatedBuffer,
                                   const bv_allocation_callbacks* pAllocationCallbacks,
                                   bv_pcm_rb* pRB) {
    if (pRB == nullptr) return BV_INVALID_ARGS;
    std::memset(pRB, 0, sizeof(*pRB));
    const uint64_t bpf = bv_get_bytes_per_frame(format, channels);
    // The other functions divide by the frame size, so a format and channel count that give zero
    // are refused here.
    if (bpf == 0) return BV_INVALID_ARGS;
    // In 64 bits, so that the ring's own size check sees the true size.
    const uint64_t size = uint64_t{subbufferSizeInFrames} * bpf;
    // In 32 bits, 0x40000000 frames of 8 bytes would wrap to 0; here they give 2^33, which the
    // byte ring rejects as too large.
    const uint64_t stride = uint64_t{subbufferStrideInFrames} * bpf;
    // Matters where size_t is 32 bits, since the casts below would cut the value.
    if (size > SIZE_MAX || stride > SIZE_MAX) return BV_INVALID_ARGS;
    const bv_result result =
        bv_rb_init_ex(static_cast<size_t>(size), subbufferCount, static_cast<size_t>(stride),
                      pOptionalPreallocatedBuffer, pAllocationCallbacks, &pRB->rb);
    if (result != BV_SUCCESS) return result;
    // Stored once the byte ring is up, so a failed init leaves both fields zeroed.
    pRB->format = format;
    pRB->channels = channels;
    return BV_SUCCESS;
}

// One sub-buffer with stride 0, which the byte ring takes as tightly packed for a caller's buffer
// and replaces with its own stride for owned storage.
BV_API bv_result bv_pcm_rb_init(bv_format format, uint32_t channels, uint32_t bufferSizeInFrames,
                                void* pOptionalPreallocatedBuffer,
                                const bv_allocation_callbacks* pAllocationCallbacks,
                                bv_pcm_rb* pRB) {
    return bv_pcm_rb_init_ex(format, channels, bufferSizeInFrames, 1, 0,
                             pOptionalPreallocatedBuffer, pAllocationCallbacks, pRB);
}

// Frees storage the ring allocated itself; a caller's preallocated buffer is left alone.
BV_API void bv_pcm_rb_uninit(bv_pcm_rb* pRB) {
    if (pRB != nullptr) bv_rb_uninit(&pRB->rb);
}

// Rewrites both sides' offsets in two separate stores, so neither reader nor writer may be active
// meanwhile.
BV_API void bv_pcm_rb_reset(bv_pcm_rb* pRB) {
    if (pRB != nullptr) bv_rb_reset(&pRB->rb);
}

// pSizeInFrames carries the request in and the granted count out, which may be smaller or zero
// with BV_SUCCESS. Nothing is consumed until the commit.
BV_API bv_result bv_pcm_rb_acquire_read(bv_pcm_rb* pRB, uint32_t* pSizeInFrames,
                                        void** ppBufferOut) {
    if (pRB == nullptr || pSizeInFrames == nullptr || bytes_per_frame(pRB) == 0) {
        return BV_INVALID_ARGS;
    }
    size_t bytes = size_t{*pSizeInFrames} * bytes_per_frame(pRB);
    // The region stops at the end of storage. With 480 frames and the read offset at 400, a
    // request for 100 gets 80 when the data wraps; the rest follows after the commit.
    const bv_result result = bv_rb_acquire_read(&pRB->rb, &bytes, ppBufferOut);
    if (result != BV_SUCCESS) return result;
    *pSizeInFrames = static_cast<uint32_t>(bytes / bytes_per_frame(pRB));
    return BV_SUCCESS;
}

// Needs the pointer from the matching acquire and at most the granted count. BV_AT_END means the
// ring is empty after this commit, which has still taken effect.
BV_API bv_result bv_pcm_rb_commit_read(bv_pcm_rb* pRB, uint32_t sizeInFrames, void* pBufferOut) {
    if (pRB == nullptr) return BV_INVALID_ARGS;
    return bv_rb_commit_read(&pRB->rb, size_t{sizeInFrames} * bytes_per_frame(pRB), pBufferOut);
}

BV_API bv_result bv_pcm_rb_acquire_write(bv_pcm_rb* pRB, uint32_t* pSizeInFrames,
                                         void** ppBufferOut) {
    if (pRB == nullptr || pSizeInFrames == nullptr || bytes_per_frame(pRB) == 0) {
        return BV_INVALID_ARGS;
    }
    size_t bytes = size_t{*pSizeInFrames} * bytes_per_frame(pRB);
    // With 480 frames, reader at 100 and writer at 400, 180 frames are free but this grants at
    // most 80; the other 100 come after the commit wraps the offset.
    const bv_result result = bv_rb_acquire_write(&pRB->rb, &bytes, ppBufferOut);
    if (result != BV_SUCCESS) return result;
    *pSizeInFrames = static_cast<uint32_t>(bytes / bytes_per_frame(pRB));
    return BV_SUCCESS;
}

BV_API bv_result bv_pcm_rb_commit_write(bv_pcm_rb* pRB, uint32_t sizeInFrames, void* pBufferOut) {
    if (pRB == nullptr) return BV_INVALID_ARGS;
    return bv_rb_commit_write(&pRB->rb, size_t{sizeInFrames} * bytes_per_frame(pRB), pBufferOut);
}

// The offset is relative and moves forward only. It is clamped to what is readable, still
// returning BV_SUCCESS, but one larger than the sub-buffer is refused.
BV_API bv_result bv_pcm_rb_seek_read(bv_pcm_rb* pRB, uint32_t offsetInFrames) {
    if (pRB == nullptr) return BV_INVALID_ARGS;
    return bv_rb_seek_read(&pRB->rb, size_t{offsetInFrames} * bytes_per_frame(pRB));
}

// Makes the skipped frames readable with whatever bytes the storage already holds;
// bv_duplex_rb_init uses this for its silence.
BV_API bv_result bv_pcm_rb_seek_write(bv_pcm_rb* pRB, uint32_t offsetInFrames) {
    if (pRB == nullptr) return BV_INVALID_ARGS;
    return bv_rb_seek_write(&pRB->rb, size_t{offsetInFrames} * bytes_per_frame(pRB));
}

BV_API int32_t bv_pcm_rb_pointer_distance(bv_pcm_rb* pRB) {
    if (pRB == nullptr || bytes_per_frame(pRB) == 0) return 0;
    // The cast keeps the division signed; dividing -8 by an unsigned 4 would give 1073741822
    // instead of -2.
    return bv_rb_pointer_distance(&pRB->rb) / static_cast<int32_t>(bytes_per_frame(pRB));
}

BV_API uint32_t bv_pcm_rb_available_read(bv_pcm_rb* pRB) {
    if (pRB == nullptr || bytes_per_frame(pRB) == 0) return 0;
    return bv_rb_available_read(&pRB->rb) / bytes_per_frame(pRB);
}

// Counts free frames on both sides of the wrap, so it can exceed what one acquire grants.
BV_API uint32_t bv_pcm_rb_available_write(bv_pcm_rb* pRB) {
    if (pRB == nullptr || bytes_per_frame(pRB) == 0) return 0;
    return bv_rb_available_write(&pRB->rb) / bytes_per_frame(pRB);
}

BV_API uint32_t bv_pcm_rb_get_subbuffer_size(bv_pcm_rb* pRB) {
    if (pRB == nullptr || bytes_per_frame(pRB) == 0) return 0;
    return static_cast<uint32_t>(bv_rb_get_subbuffer_size(&pRB->rb) / bytes_per_frame(pRB));
}

BV_API uint32_t bv_pcm_rb_get_subbuffer_stride(bv_pcm_rb* pRB) {
    if (pRB == nullptr || bytes_per_frame(pRB) == 0) return 0;
    return static_cast<uint32_t>(bv_rb_get_subbuffer_stride(&pRB->rb) / bytes_per_frame(pRB));
}

// The index is simply multiplied by the stride; keeping it below the sub-buffer count is up to the
// caller.
BV_API uint32_t bv_pcm_rb_get_subbuffer_offset(bv_pcm_rb* pRB, uint32_t subbufferIndex) {
    if (pRB == nullptr || bytes_per_frame(pRB) == 0) return 0;
    return static_cast<uint32_t>(bv_rb_get_subbuffer_offset(&pRB->rb, subbufferIndex) /
                                 bytes_per_frame(pRB));
}

BV_API void* bv_pcm_rb_get_subbuffer_ptr(bv_pcm_rb* pRB, uint32_t subbufferIndex, void* pBuffer) {
    // No frame size check is needed, because the address is worked out in bytes from the caller's
    // pBuffer.
    if (pRB == nullptr) return nullptr;
    return bv_rb_get_subbuffer_ptr(&pRB->rb, subbufferIndex, pBuffer);
}

BV_API bv_result bv_duplex_rb_init(bv_format captureFormat, uint32_t captureChannels,
                                   uint32_t sampleRate, uint32_t captureInternalSampleRate,
                                   uint32_t captureInternalPeriodSizeInFrames,
                                   const bv_allocation_callbacks* pAllocationCallbacks,
                                   bv_duplex_rb* pRB) {
    if (pRB == nullptr) return BV_INVALID_ARGS;
    // Widened so that five periods cannot wrap in 32 bits.
    const uint64_t period = captureInternalPeriodSizeInFrames;
    const uint64_t size = bv_calculate_frame_count_after_resampling(
        sampleRate, captureInternalSampleRate, 5 * period);
    // The size is passed on as 32 bits, so a larger one would be cut.
    if (size == 0 || size > UINT32_MAX) return BV_INVALID_ARGS;
    const bv_result result =
        bv_pcm_rb_init_ex(captureFormat, captureChannels, static_cast<uint32_t>(size), 1, 0,
                          nullptr, pAllocationCallbacks, &pRB->rb);
    // Must come before the silence fill, which needs the allocated storage.
    if (result != BV_SUCCESS) return result;
    // Zero bytes are silence for every format but u8.
    bv_silence_pcm_frames(pRB->rb.rb.pBuffer, size, captureFormat, captureChannels);

    // Two internal periods of silence in hand, but never so much that a
    // period at the client rate no longer fits: a slow client on a fast device would otherwise
    // start with the ring over-full.
    const uint64_t clientPeriod =
        bv_calculate_frame_count_after_resampling(sampleRate, captureInternalSampleRate, period);
    uint64_t prime = 2 * period;
    // Avoids an unsigned wrap when one client period fills the ring; prime then becomes 0. For a
    // 480-frame period captured at 48000 and a client at 8000, size is about 400 and clientPeriod
    // about 80, so prime drops from 960 to 320.
    const uint64_t room = size > clientPeriod ? size - clientPeriod : 0;
    if (prime > room) prime = room;
    // Moving the write offset over the silent frames hands them to the reader without copying.
    // prime never exceeds size, so the seek is in range.
    return bv_pcm_rb_seek_write(&pRB->rb, static_cast<uint32_t>(prime));
}

BV_API bv_result bv_duplex_rb_uninit(bv_duplex_rb* pRB) {
    if (pRB != nullptr) bv_pcm_rb_uninit(&pRB->rb);
    return BV_SUCCESS;
}

} // extern "C"
