// Audio buffers: PCM frames in memory as a data source, over the caller's frames or an owned copy.
#include "core/format.h"
#include "core/memory.h"

#include <cstddef>
#include <cstring>

namespace {

// Presents PCM frames in memory as a data source that can be read, sought and mapped. A reference
// holds a pointer, a length and a cursor over frames it does not own, and kRefOps connects it to
// the generic data source layer. An audio buffer wraps such a reference and adds allocation
// callbacks and an ownership flag; its frames stay with the caller, sit in a separate copy, or
// follow the object in the same block. Reading and unmapping advance the cursor, while mapping
// leaves it in place. How a buffer was created decides which uninit call it needs.
uint64_t frames_left(const bv_audio_buffer_ref& r) {
    return r.cursor < r.sizeInFrames ? r.sizeInFrames - r.cursor : 0;
}

// A short read reports BV_AT_END although it delivered frames, so the count has to be looked at as
// well. With 10 frames left, asking for 16 gives 10 and BV_AT_END; asking for 10 gives BV_SUCCESS,
// and the next call gives 0 and BV_AT_END. Looping is switched off here, so the end is reported
// instead of wrapped.
bv_result ref_on_read(bv_data_source* pDataSource, void* pFramesOut, uint64_t frameCount,
                      uint64_t* pFramesRead) {
    const uint64_t read = bv_audio_buffer_ref_read_pcm_frames(
        static_cast<bv_audio_buffer_ref*>(pDataSource), pFramesOut, frameCount, BV_FALSE);
    if (pFramesRead != nullptr) *pFramesRead = read;
    return read < frameCount || read == 0 ? BV_AT_END : BV_SUCCESS;
}

bv_result ref_on_seek(bv_data_source* pDataSource, uint64_t frameIndex) {
    return bv_audio_buffer_ref_seek_to_pcm_frame(static_cast<bv_audio_buffer_ref*>(pDataSource),
                                                 frameIndex);
}

bv_result ref_on_map(bv_data_source* pDataSource, void** ppFramesOut, uint64_t* pFrameCount) {
    return bv_audio_buffer_ref_map(static_cast<bv_audio_buffer_ref*>(pDataSource), ppFramesOut,
                                   pFrameCount);
}

bv_result ref_on_unmap(bv_data_source* pDataSource, uint64_t frameCount) {
    return bv_audio_buffer_ref_unmap(static_cast<bv_audio_buffer_ref*>(pDataSource), frameCount);
}

// The three outputs are written without a null check, so the caller must supply all of them.
bv_result ref_on_get_data_format(bv_data_source* pDataSource, bv_format* pFormat,
                                 uint32_t* pChannels, uint32_t* pSampleRate) {
    const auto* r = static_cast<const bv_audio_buffer_ref*>(pDataSource);
    *pFormat = r->format;
    *pChannels = r->channels;
    *pSampleRate = 0; // a buffer carries no rate
    return BV_SUCCESS;
}

bv_result ref_on_get_cursor(bv_data_source* pDataSource, uint64_t* pCursor) {
    *pCursor = static_cast<const bv_audio_buffer_ref*>(pDataSource)->cursor;
    return BV_SUCCESS;
}

bv_result ref_on_get_length(bv_data_source* pDataSource, uint64_t* pLength) {
    *pLength = static_cast<const bv_audio_buffer_ref*>(pDataSource)->sizeInFrames;
    return BV_SUCCESS;
}

// The entries are matched by position, so their order must follow the members of
// bv_data_source_ops. The functions cast the source back to a bv_audio_buffer_ref, which holds
// because bv_audio_buffer_ref_init is the one place that installs this table.
constexpr bv_data_source_ops kRefOps = {
    ref_on_read,       ref_on_seek,       ref_on_map, ref_on_unmap, ref_on_get_data_format,
    ref_on_get_cursor, ref_on_get_length,
};

// Frames in bytes, or 0 when the product would not fit the 32-bit size limit.
bool data_size(bv_format format, uint32_t channels, uint64_t frames, uint64_t* pBytes) {
    // Returns false and leaves pBytes untouched when the size is too large. At 4 bytes per frame
    // the limit is 0xFFFFFFFF / 4 = 1073741823 frames, or 4294967292 bytes; one frame more is
    // refused. A frame size of 0 skips the division and gives 0 bytes.
    const uint64_t bytesPerFrame = bv_get_bytes_per_frame(format, channels);
    // Checked by division: the product itself can wrap before any comparison.
    if (bytesPerFrame != 0 && frames > 0xFFFFFFFFull / bytesPerFrame) return false;
    *pBytes = bytesPerFrame * frames;
    return true;
}

// Shared by the init calls: without copy the buffer refers to the caller's frames, with copy it
// allocates its own block and sets ownsData.
bv_result init_buffer(const bv_audio_buffer_config* pConfig, bool copy,
                      bv_audio_buffer* pAudioBuffer) {
    if (pAudioBuffer == nullptr) return BV_INVALID_ARGS;
    // Clearing stops at extraData because bv_audio_buffer_alloc_and_init has already placed the
    // frames there when it gets here; wiping the whole object would damage the first of them. It
    // comes before the config checks, so a refused config still leaves an object that owns
    // nothing.
    std::memset(pAudioBuffer, 0, offsetof(bv_audio_buffer, extraData));
    if (pConfig == nullptr || pConfig->sizeInFrames == 0) return BV_INVALID_ARGS;

    // The reference starts out empty and receives its data at the very end, so a failed copy does
    // not leave it pointing at frames.
    bv_result result = bv_audio_buffer_ref_init(pConfig->format, pConfig->channels, nullptr, 0,
                                                &pAudioBuffer->ref);
    if (result != BV_SUCCESS) return result;
    bv::copy_allocation_callbacks(&pConfig->allocationCallbacks,
                                  &pAudioBuffer->allocationCallbacks);

    const void* pData = pConfig->pData;
    if (copy) {
        uint64_t bytes = 0;
        if (!data_size(pConfig->format, pConfig->channels, pConfig->sizeInFrames, &bytes)) {
            return BV_OUT_OF_MEMORY;
        }
        void* block = bv::allocate(pAudioBuffer->allocationCallbacks, static_cast<size_t>(bytes));
        if (block == nullptr) return BV_OUT_OF_MEMORY;
        // Without source frames the copy becomes a silent buffer of the requested length.
        if (pConfig->pData != nullptr) {
            std::memcpy(block, pConfig->pData, static_cast<size_t>(bytes));
        } else {
            bv_silence_pcm_frames(block, pConfig->sizeInFrames, pConfig->format, pConfig->channels);
        }
        // Set once the block exists and is filled; bv_audio_buffer_uninit uses the flag to decide
        // whether to release it.
        pAudioBuffer->ownsData = BV_TRUE;
        pData = block;
    }
    pAudioBuffer->ref.cursor = 0;
    pAudioBuffer->ref.sizeInFrames = pConfig->sizeInFrames;
    pAudioBuffer->ref.pData = pData;
    return BV_SUCCESS;
}

} // namespace

extern "C" {

// The frames are not copied, so pData must stay valid for as long as the reference is read or
// mapped. A null pData with a length is allowed and reads as that many frames of silence.
BV_API bv_result bv_audio_buffer_ref_init(bv_format format, uint32_t channels, const void* pData,
                                          uint64_t sizeInFrames,
                                          bv_audio_buffer_ref* pAudioBufferRef) {
    if (pAudioBufferRef == nullptr) return BV_INVALID_ARGS;
    std::memset(pAudioBufferRef, 0, sizeof(*pAudioBufferRef));
    bv_data_source_config config = bv_data_source_config_init();
    config.pOps = &kRefOps;
    const bv_result result = bv_data_source_init(&config, &pAudioBufferRef->ds);
    if (result != BV_SUCCESS) return result;
    pAudioBufferRef->format = format;
    pAudioBufferRef->channels = channels;
    pAudioBufferRef->pData = pData;
    pAudioBufferRef->sizeInFrames = sizeInFrames;
    pAudioBufferRef->cursor = 0;
    return BV_SUCCESS;
}

// The reference owns no memory, so there is nothing to release.
BV_API void bv_audio_buffer_ref_uninit(bv_audio_buffer_ref* /*pAudioBufferRef*/) {}

// Format and channel count stay as set at init, so the new frames must have the same layout. The
// cursor goes back to 0, since the old position could lie beyond a shorter length.
BV_API bv_result bv_audio_buffer_ref_set_data(bv_audio_buffer_ref* pAudioBufferRef,
                                              const void* pData, uint64_t sizeInFrames) {
    if (pAudioBufferRef == nullptr) return BV_INVALID_ARGS;
    pAudioBufferRef->pData = pData;
    pAudioBufferRef->sizeInFrames = sizeInFrames;
    pAudioBufferRef->cursor = 0;
    return BV_SUCCESS;
}

// Copies up to frameCount frames and moves the cursor past them. With 10 frames, the cursor at 8
// and a request for 5, looping takes 2, wraps, takes 3, and returns 5 with the cursor at 3;
// without looping it returns 2 and the cursor stays at 10.
BV_API uint64_t bv_audio_buffer_ref_read_pcm_frames(bv_audio_buffer_ref* pAudioBufferRef,
                                                    void* pFramesOut, uint64_t frameCount,
                                                    bv_bool32 loop) {
    if (pAudioBufferRef == nullptr || frameCount == 0) return 0;
    bv_audio_buffer_ref& r = *pAudioBufferRef;
    const uint64_t bytesPerFrame = bv_get_bytes_per_frame(r.format, r.channels);
    uint64_t total = 0;
    // The second condition also ends the loop for a reference of length 0, where wrapping would
    // make no progress.
    while (total < frameCount && r.cursor < r.sizeInFrames) {
        const uint64_t left = r.sizeInFrames - r.cursor;
        const uint64_t n = frameCount - total < left ? frameCount - total : left;
        // A null output skips the copy but still advances the cursor, so frames can be skipped
        // this way.
        if (pFramesOut != nullptr) {
            void* dst = static_cast<unsigned char*>(pFramesOut) + total * bytesPerFrame;
            if (r.pData != nullptr) {
                bv_copy_pcm_frames(
                    dst, bv_offset_pcm_frames_const_ptr(r.pData, r.cursor, r.format, r.channels), n,
                    r.format, r.channels);
            } else {
                // No frames behind the reference: it reads as silence.
                bv_silence_pcm_frames(dst, n, r.format, r.channels);
            }
        }
        r.cursor += n;
        total += n;
        // The wrap happens as soon as the end is reached, even if the request is then complete, so
        // a looping read that ends on the last frame leaves the cursor at 0 and not at the end.
        if (r.cursor == r.sizeInFrames) {
            if (!loop) break;
            r.cursor = 0;
        }
    }
    return total;
}

// The length itself is a valid target and places the cursor at the end: with 100 frames, 100 is
// accepted and 101 is refused.
BV_API bv_result bv_audio_buffer_ref_seek_to_pcm_frame(bv_audio_buffer_ref* pAudioBufferRef,
                                                       uint64_t frameIndex) {
    if (pAudioBufferRef == nullptr || frameIndex > pAudioBufferRef->sizeInFrames) {
        return BV_INVALID_ARGS;
    }
    pAudioBufferRef->cursor = frameIndex;
    return BV_SUCCESS;
}

// Hands out a pointer straight into the frames at the cursor, without copying or moving. On input
// pFrameCount is the number wanted, on output the number available from there;
// bv_audio_buffer_ref_unmap then advances the cursor by what was used.
BV_API bv_result bv_audio_buffer_ref_map(bv_audio_buffer_ref* pAudioBufferRef, void** ppFramesOut,
                                         uint64_t* pFrameCount) {
    // Both outputs are cleared before the arguments are checked, so a refused call leaves no stale
    // pointer or count behind.
    if (ppFramesOut != nullptr) *ppFramesOut = nullptr;
    uint64_t requested = 0;
    if (pFrameCount != nullptr) {
        requested = *pFrameCount;
        *pFrameCount = 0;
    }
    if (pAudioBufferRef == nullptr || ppFramesOut == nullptr || pFrameCount == nullptr) {
        return BV_INVALID_ARGS;
    }
    bv_audio_buffer_ref& r = *pAudioBufferRef;
    // Without frames behind it the reference has nothing to hand out directly.
    if (r.pData == nullptr) return BV_SUCCESS;
    // At the end this is 0, and the call succeeds with a count of 0. The const_cast below exists
    // for the signature: writing through the pointer would change the caller's own frames.
    const uint64_t left = frames_left(r);
    *ppFramesOut =
        const_cast<void*>(bv_offset_pcm_frames_const_ptr(r.pData, r.cursor, r.format, r.channels));
    *pFrameCount = requested < left ? requested : left;
    return BV_SUCCESS;
}

// Consumes frames after a map. At cursor 90 of 100, unmapping 4 moves to 94 with BV_SUCCESS,
// unmapping 10 moves to 100 with BV_AT_END, and unmapping 11 is refused with the cursor unchanged.
BV_API bv_result bv_audio_buffer_ref_unmap(bv_audio_buffer_ref* pAudioBufferRef,
                                           uint64_t frameCount) {
    if (pAudioBufferRef == nullptr) return BV_INVALID_ARGS;
    const uint64_t left = frames_left(*pAudioBufferRef);
    if (frameCount > left) return BV_INVALID_ARGS;
    pAudioBufferRef->cursor += frameCount;
    // BV_AT_END is not a failure here: the frames have been consumed and the cursor has moved.
    return frameCount == left ? BV_AT_END : BV_SUCCESS;
}

// Equality is enough, because reading, seeking and unmapping keep the cursor within the length. An
// empty reference is at its end from the beginning.
BV_API bv_bool32 bv_audio_buffer_ref_at_end(const bv_audio_buffer_ref* pAudioBufferRef) {
    if (pAudioBufferRef == nullptr) return BV_FALSE;
    return pAudioBufferRef->cursor == pAudioBufferRef->sizeInFrames ? BV_TRUE : BV_FALSE;
}

// The output is zeroed before the reference is checked, so a null reference still leaves a defined
// value; the length and available-frames calls do the same.
BV_API bv_result bv_audio_buffer_ref_get_cursor_in_pcm_frames(
    const bv_audio_buffer_ref* pAudioBufferRef, uint64_t* pCursor) {
    if (pCursor == nullptr) return BV_INVALID_ARGS;
    *pCursor = 0;
    if (pAudioBufferRef == nullptr) return BV_INVALID_ARGS;
    *pCursor = pAudioBufferRef->cursor;
    return BV_SUCCESS;
}

BV_API bv_result bv_audio_buffer_ref_get_length_in_pcm_frames(
    const bv_audio_buffer_ref* pAudioBufferRef, uint64_t* pLength) {
    if (pLength == nullptr) return BV_INVALID_ARGS;
    *pLength = 0;
    if (pAudioBufferRef == nullptr) return BV_INVALID_ARGS;
    *pLength = pAudioBufferRef->sizeInFrames;
    return BV_SUCCESS;
}

BV_API bv_result bv_audio_buffer_ref_get_available_frames(
    const bv_audio_buffer_ref* pAudioBufferRef, uint64_t* pAvailableFrames) {
    if (pAvailableFrames == nullptr) return BV_INVALID_ARGS;
    *pAvailableFrames = 0;
    if (pAudioBufferRef == nullptr) return BV_INVALID_ARGS;
    *pAvailableFrames = frames_left(*pAudioBufferRef);
    return BV_SUCCESS;
}

// Stores the frame pointer as it is. Whether the frames get copied depends on which init call
// receives the config.
BV_API bv_audio_buffer_config bv_audio_buffer_config_init(
    bv_format format, uint32_t channels, uint64_t sizeInFrames, const void* pData,
    const bv_allocation_callbacks* pAllocationCallbacks) {
    bv_audio_buffer_config config;
    std::memset(&config, 0, sizeof(config));
    config.format = format;
    config.channels = channels;
    config.sizeInFrames = sizeInFrames;
    config.pData = pData;
    bv::copy_allocation_callbacks(pAllocationCallbacks, &config.allocationCallbacks);
    return config;
}

// The buffer refers to pConfig->pData directly, so the caller must keep those frames alive and
// release them afterwards.
BV_API bv_result bv_audio_buffer_init(const bv_audio_buffer_config* pConfig,
                                      bv_audio_buffer* pAudioBuffer) {
    return init_buffer(pConfig, false, pAudioBuffer);
}

// The frames are copied into a block of their own, so the caller's may go away after this call;
// bv_audio_buffer_uninit releases the copy.
BV_API bv_result bv_audio_buffer_init_copy(const bv_audio_buffer_config* pConfig,
                                           bv_audio_buffer* pAudioBuffer) {
    return init_buffer(pConfig, true, pAudioBuffer);
}

// Puts the object and its frames into a single block, with the frames starting at extraData. The
// result is released with bv_audio_buffer_uninit_and_free, and the output stays null on failure.
BV_API bv_result bv_audio_buffer_alloc_and_init(const bv_audio_buffer_config* pConfig,
                                                bv_audio_buffer** ppAudioBuffer) {
    if (ppAudioBuffer == nullptr) return BV_INVALID_ARGS;
    *ppAudioBuffer = nullptr;
    if (pConfig == nullptr) return BV_INVALID_ARGS;
    bv_audio_buffer_config local = *pConfig;
    bv::copy_allocation_callbacks(&pConfig->allocationCallbacks, &local.allocationCallbacks);

    uint64_t bytes = 0;
    if (!data_size(local.format, local.channels, local.sizeInFrames, &bytes))
        return BV_OUT_OF_MEMORY;
    const uint64_t header = offsetof(bv_audio_buffer, extraData);
    // Written as a subtraction so that adding the header cannot push the sum past the 32-bit limit
    // unnoticed.
    if (bytes > 0xFFFFFFFFull - header) return BV_OUT_OF_MEMORY;
    // At least the whole object, so that its trailing member is inside the block.
    const uint64_t blockSize =
        header + bytes < sizeof(bv_audio_buffer) ? sizeof(bv_audio_buffer) : header + bytes;
    void* block = bv::allocate(local.allocationCallbacks, static_cast<size_t>(blockSize));
    if (block == nullptr) return BV_OUT_OF_MEMORY;

    auto* buffer = static_cast<bv_audio_buffer*>(block);
    unsigned char* frames = static_cast<unsigned char*>(block) + header;
    // The frames are in place before the object is initialised, which works because init_buffer
    // leaves extraData and what follows it untouched.
    if (local.pData != nullptr) {
        std::memcpy(frames, local.pData, static_cast<size_t>(bytes));
    } else {
        bv_silence_pcm_frames(frames, local.sizeInFrames, local.format, local.channels);
    }
    // The non-copying init now refers to the frames inside the block. ownsData therefore stays
    // false, and they are not released separately.
    local.pData = frames;
    const bv_result result = bv_audio_buffer_init(&local, buffer);
    // A config with zero frames gets this far and is refused by the init, so the block has to be
    // given back here.
    if (result != BV_SUCCESS) {
        bv::release(local.allocationCallbacks, block);
        return result;
    }
    *ppAudioBuffer = buffer;
    return BV_SUCCESS;
}

BV_API void bv_audio_buffer_uninit(bv_audio_buffer* pAudioBuffer) {
    if (pAudioBuffer == nullptr) return;
    const void* pData = pAudioBuffer->ref.pData;
    // Frames of the caller and frames inside the object's own block are left alone; just a
    // separate copy is released. The pointer comes from ref.pData, so an owning buffer must still
    // hold its original block there.
    if (pAudioBuffer->ownsData && pData != nullptr && pData != pAudioBuffer->extraData) {
        bv::release(pAudioBuffer->allocationCallbacks, const_cast<void*>(pData));
    }
}

// Meant for objects from bv_audio_buffer_alloc_and_init, since it releases the object's own
// memory.
BV_API void bv_audio_buffer_uninit_and_free(bv_audio_buffer* pAudioBuffer) {
    if (pAudioBuffer == nullptr) return;
    bv_audio_buffer_uninit(pAudioBuffer);
    // Copied to the stack because the callbacks live inside the block that is about to be
    // released.
    const bv_allocation_callbacks callbacks = pAudioBuffer->allocationCallbacks;
    bv::release(callbacks, pAudioBuffer);
}

BV_API uint64_t bv_audio_buffer_read_pcm_frames(bv_audio_buffer* pAudioBuffer, void* pFramesOut,
                                                uint64_t frameCount, bv_bool32 loop) {
    if (pAudioBuffer == nullptr) return 0;
    return bv_audio_buffer_ref_read_pcm_frames(&pAudioBuffer->ref, pFramesOut, frameCount, loop);
}

BV_API bv_result bv_audio_buffer_seek_to_pcm_frame(bv_audio_buffer* pAudioBuffer,
                                                   uint64_t frameIndex) {
    if (pAudioBuffer == nullptr) return BV_INVALID_ARGS;
    return bv_audio_buffer_ref_seek_to_pcm_frame(&pAudioBuffer->ref, frameIndex);
}

BV_API bv_result bv_audio_buffer_map(bv_audio_buffer* pAudioBuffer, void** ppFramesOut,
                                     uint64_t* pFrameCount) {
    // The reference call cannot be reached without a buffer, so its clearing of the outputs is
    // repeated here.
    if (pAudioBuffer == nullptr) {
        if (ppFramesOut != nullptr) *ppFramesOut = nullptr;
        if (pFrameCount != nullptr) *pFrameCount = 0;
        return BV_INVALID_ARGS;
    }
    return bv_audio_buffer_ref_map(&pAudioBuffer->ref, ppFramesOut, pFrameCount);
}

BV_API bv_result bv_audio_buffer_unmap(bv_audio_buffer* pAudioBuffer, uint64_t frameCount) {
    if (pAudioBuffer == nullptr) return BV_INVALID_ARGS;
    return bv_audio_buffer_ref_unmap(&pAudioBuffer->ref, frameCount);
}

BV_API bv_bool32 bv_audio_buffer_at_end(const bv_audio_buffer* pAudioBuffer) {
    if (pAudioBuffer == nullptr) return BV_FALSE;
    return bv_audio_buffer_ref_at_end(&pAudioBuffer->ref);
}

// A null buffer returns before the output is touched, whereas the reference call below zeroes it
// first.
BV_API bv_result bv_audio_buffer_get_cursor_in_pcm_frames(const bv_audio_buffer* pAudioBuffer,
                                                          uint64_t* pCursor) {
    if (pAudioBuffer == nullptr) return BV_INVALID_ARGS;
    return bv_audio_buffer_ref_get_cursor_in_pcm_frames(&pAudioBuffer->ref, pCursor);
}

BV_API bv_result bv_audio_buffer_get_length_in_pcm_frames(const bv_audio_buffer* pAudioBuffer,
                                                          uint64_t* pLength) {
    if (pAudioBuffer == nullptr) return BV_INVALID_ARGS;
    return bv_audio_buffer_ref_get_length_in_pcm_frames(&pAudioBuffer->ref, pLength);
}

BV_API bv_result bv_audio_buffer_get_available_frames(const bv_audio_buffer* pAudioBuffer,
                                                      uint64_t* pAvailableFrames) {
    if (pAudioBuffer == nullptr) return BV_INVALID_ARGS;
    return bv_audio_buffer_ref_get_available_frames(&pAudioBuffer->ref, pAvailableFrames);
}

} // extern "C"
