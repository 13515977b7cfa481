// Whole-stream decoding into one block that doubles as it fills.
#include "brivane.h"

#include "core/format.h"
#include "core/memory.h"

#include <cstring>

namespace {

// Reads until a request comes back short, doubling the block whenever it is full. For 5000 frames
// the first pass fills 4096, the block grows to 8192, and the second pass asks for 4096, gets 904
// and stops. The outputs are written on success alone.
bv_result decode_all(bv_decoder* pDecoder, bv_decoder_config* pConfig, uint64_t* pFrameCountOut,
                     void** ppPCMFramesOut) {
    // A reference into the decoder, so the decoder must not be uninitialised before this function
    // returns.
    const bv_allocation_callbacks& callbacks = pDecoder->allocationCallbacks;
    const uint64_t bytesPerFrame =
        bv_get_bytes_per_frame(pDecoder->outputFormat, pDecoder->outputChannels);

    void* pFrames = nullptr;
    uint64_t capacity = 0; // frames
    uint64_t total = 0;
    bv_result result = BV_SUCCESS;
    for (;;) {
        if (total == capacity) {
            const uint64_t newCapacity = capacity == 0 ? 4096 : capacity * 2;
            const uint64_t newBytes = newCapacity * bytesPerFrame;
            // Caps the block below 4 GiB, which also keeps the size_t casts lossless on 32-bit
            // targets. With 8-byte frames, 268435456 frames (2 GiB) still pass and the next
            // doubling is refused.
            if (newBytes > 0xFFFFFFFFu) {
                result = BV_TOO_LARGE;
                break;
            }
            // onRealloc when the callbacks have it, else onMalloc, a copy and onFree.
            void* pNew = bv::resize(callbacks, pFrames, static_cast<size_t>(total * bytesPerFrame),
                                    static_cast<size_t>(newBytes));
            // pFrames still holds the earlier block here, and the error path below releases it.
            if (pNew == nullptr) {
                result = BV_OUT_OF_MEMORY;
                break;
            }
            pFrames = pNew;
            capacity = newCapacity;
        }
        const uint64_t wanted = capacity - total;
        const uint64_t got = bv_decoder_read_pcm_frames(
            pDecoder, static_cast<unsigned char*>(pFrames) + total * bytesPerFrame, wanted);
        total += got;
        if (got < wanted) break;
    }

    if (result != BV_SUCCESS) {
        bv::release(callbacks, pFrames);
        return result;
    }
    // Tells the caller what the zero fields of the config resolved to.
    if (pConfig != nullptr) {
        pConfig->format = pDecoder->outputFormat;
        pConfig->channels = pDecoder->outputChannels;
        pConfig->sampleRate = pDecoder->outputSampleRate;
        std::memcpy(pConfig->channelMap, pDecoder->outputChannelMap,
                    pDecoder->outputChannels * sizeof(bv_channel));
    }
    // Ownership of the block passes to the caller, even for an empty stream, which yields a block
    // and a count of 0. A caller who wants just the count has it released here.
    if (ppPCMFramesOut != nullptr) {
        *ppPCMFramesOut = pFrames;
    } else {
        bv::release(callbacks, pFrames);
    }
    if (pFrameCountOut != nullptr) *pFrameCountOut = total;
    return BV_SUCCESS;
}

// Runs before anything can fail, so an error leaves a count of 0 and a null pointer.
void clear_outputs(uint64_t* pFrameCountOut, void** ppPCMFramesOut) {
    if (pFrameCountOut != nullptr) *pFrameCountOut = 0;
    if (ppPCMFramesOut != nullptr) *ppPCMFramesOut = nullptr;
}

// A failed init has released everything itself.
bv_result decode_and_uninit(bv_result initResult, bv_decoder* pDecoder, bv_decoder_config* pConfig,
                            uint64_t* pFrameCountOut, void** ppPCMFramesOut) {
    if (initResult != BV_SUCCESS) return initResult;
    const bv_result result = decode_all(pDecoder, pConfig, pFrameCountOut, ppPCMFramesOut);
    // Must follow decode_all, which allocates through the decoder's own callbacks.
    bv_decoder_uninit(pDecoder);
    return result;
}

} // namespace

extern "C" {

BV_API bv_result bv_decode_from_vfs(bv_vfs* pVFS, const char* pFilePath, bv_decoder_config* pConfig,
                                    uint64_t* pFrameCountOut, void** ppPCMFramesOut) {
    clear_outputs(pFrameCountOut, ppPCMFramesOut);
    bv_decoder decoder;
    // The init runs first, as an argument. It works on its own copy of the config, so decode_all
    // may write to pConfig afterwards.
    return decode_and_uninit(bv_decoder_init_vfs(pVFS, pFilePath, pConfig, &decoder), &decoder,
                             pConfig, pFrameCountOut, ppPCMFramesOut);
}

BV_API bv_result bv_decode_file(const char* pFilePath, bv_decoder_config* pConfig,
                                uint64_t* pFrameCountOut, void** ppPCMFramesOut) {
    return bv_decode_from_vfs(nullptr, pFilePath, pConfig, pFrameCountOut, ppPCMFramesOut);
}

BV_API bv_result bv_decode_memory(const void* pData, size_t dataSize, bv_decoder_config* pConfig,
                                  uint64_t* pFrameCountOut, void** ppPCMFramesOut) {
    clear_outputs(pFrameCountOut, ppPCMFramesOut);
    if (pData == nullptr || dataSize == 0) return BV_INVALID_ARGS;
    bv_decoder decoder;
    return decode_and_uninit(bv_decoder_init_memory(pData, dataSize, pConfig, &decoder), &decoder,
                             pConfig, pFrameCountOut, ppPCMFramesOut);
}

} // extern "C"
