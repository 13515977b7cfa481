// The parts every built-in decoding backend shares: the output format it picks from the config,
// the reader callbacks over its stream procs, the standard channel map it reports, the data source
// operations over its exported functions, and the backend table whose init slots allocate the
// object, run the matching init form and free the object again when that fails.
#pragma once

#include "brivane.h"

#include "core/memory.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace bv::decoding {

// The record given, or the default allocators for none.
inline bv_allocation_callbacks callbacks_or_default(const bv_allocation_callbacks* pCallbacks) {
    return pCallbacks != nullptr ? *pCallbacks : bv::default_allocation_callbacks();
}

// A codec frees with onFree and allocates with onMalloc or onRealloc; a record the caller passes
// must hold them (a null record stands for the defaults).
inline bool codec_callbacks_usable(const bv_allocation_callbacks& callbacks) {
    return callbacks.onFree != nullptr &&
           (callbacks.onMalloc != nullptr || callbacks.onRealloc != nullptr);
}

// s16, s32 or f32 as the config prefers; f32 for anything else and for no config.
inline bv_format backend_output_format(const bv_decoding_backend_config* pConfig) {
    if (pConfig != nullptr &&
        (pConfig->preferredFormat == bv_format_s16 || pConfig->preferredFormat == bv_format_s32 ||
         pConfig->preferredFormat == bv_format_f32)) {
        return pConfig->preferredFormat;
    }
    return bv_format_f32;
}

// The standard map for the channel count, truncated to the capacity.
inline void fill_standard_map(uint32_t channels, bv_channel* pChannelMap, size_t channelMapCap) {
    const size_t count = channels < channelMapCap ? channels : channelMapCap;
    for (size_t i = 0; i < count; ++i) {
        pChannelMap[i] = bv_channel_map_get_default_channel(channels, static_cast<uint32_t>(i));
    }
}

// A codec's read callback over the stream procs of a backend object B (its user data): never more
// bytes than asked for, whatever the proc claims.
template <typename B> size_t read_stream(void* pUserData, void* pBufferOut, size_t bytesToRead) {
    auto* p = static_cast<B*>(pUserData);
    size_t bytesRead = 0;
    p->onRead(p->pStreamUserData, pBufferOut, bytesToRead, &bytesRead);
    return bytesRead <= bytesToRead ? bytesRead : bytesToRead;
}

// A codec's seek callback over the stream procs of a backend object B: the codec's Current origin
// seeks from the current position, any other from the start.
template <typename B, typename Offset, typename Origin, Origin Current>
bool seek_stream(void* pUserData, Offset offset, Origin origin) {
    auto* p = static_cast<B*>(pUserData);
    const bv_seek_origin bvOrigin =
        origin == Current ? bv_seek_origin_current : bv_seek_origin_start;
    return p->onSeek(p->pStreamUserData, offset, bvOrigin) == BV_SUCCESS;
}

// The data source operations of a backend object B over its exported functions.
template <typename B, auto Read, auto Seek, auto GetDataFormat, auto GetCursor, auto GetLength>
struct backend_data_source {
    static bv_result read(bv_data_source* p, void* pFramesOut, uint64_t frameCount,
                          uint64_t* pFramesRead) {
        return Read(static_cast<B*>(p), pFramesOut, frameCount, pFramesRead);
    }
    static bv_result seek(bv_data_source* p, uint64_t frameIndex) {
        return Seek(static_cast<B*>(p), frameIndex);
    }
    static bv_result get_data_format(bv_data_source* p, bv_format* pFormat, uint32_t* pChannels,
                                     uint32_t* pSampleRate) {
        return GetDataFormat(static_cast<B*>(p), pFormat, pChannels, pSampleRate, nullptr, 0);
    }
    static bv_result get_cursor(bv_data_source* p, uint64_t* pCursor) {
        return GetCursor(static_cast<B*>(p), pCursor);
    }
    static bv_result get_length(bv_data_source* p, uint64_t* pLength) {
        return GetLength(static_cast<B*>(p), pLength);
    }
    static constexpr bv_data_source_ops ops = {
        read, seek, nullptr, nullptr, get_data_format, get_cursor, get_length,
    };

    // Sets up the object's data source (its `ds` member) with these operations.
    static bv_result init(B* p) {
        bv_data_source_config config = bv_data_source_config_init();
        config.pOps = &ops;
        return bv_data_source_init(&config, &p->ds);
    }
};

// The six-slot table of a backend object B over its exported init forms and uninit; Channels
// tells the stream's channel count of an initialised object.
template <typename B, auto Init, auto InitFile, auto InitFileW, auto InitMemory, auto Uninit,
          auto Channels>
struct backend_table {
    template <typename F>
    static bv_result create(const bv_allocation_callbacks* pAllocationCallbacks,
                            bv_data_source** ppBackend, F init) {
        if (ppBackend == nullptr) return BV_INVALID_ARGS;
        *ppBackend = nullptr;
        const bv_allocation_callbacks callbacks = callbacks_or_default(pAllocationCallbacks);
        B* pObject = static_cast<B*>(bv::allocate(callbacks, sizeof(B)));
        if (pObject == nullptr) return BV_OUT_OF_MEMORY;
        const bv_result result = init(pObject);
        if (result != BV_SUCCESS) {
            bv::release(callbacks, pObject);
            return result;
        }
        *ppBackend = pObject;
        return BV_SUCCESS;
    }

    static bv_result on_init(void*, bv_read_proc onRead, bv_seek_proc onSeek, bv_tell_proc onTell,
                             void* pReadSeekTellUserData, const bv_decoding_backend_config* pConfig,
                             const bv_allocation_callbacks* pAllocationCallbacks,
                             bv_data_source** ppBackend) {
        return create(pAllocationCallbacks, ppBackend, [&](B* p) {
            return Init(onRead, onSeek, onTell, pReadSeekTellUserData, pConfig,
                        pAllocationCallbacks, p);
        });
    }

    static bv_result on_init_file(void*, const char* pFilePath,
                                  const bv_decoding_backend_config* pConfig,
                                  const bv_allocation_callbacks* pAllocationCallbacks,
                                  bv_data_source** ppBackend) {
        return create(pAllocationCallbacks, ppBackend,
                      [&](B* p) { return InitFile(pFilePath, pConfig, pAllocationCallbacks, p); });
    }

    static bv_result on_init_file_w(void*, const wchar_t* pFilePath,
                                    const bv_decoding_backend_config* pConfig,
                                    const bv_allocation_callbacks* pAllocationCallbacks,
                                    bv_data_source** ppBackend) {
        return create(pAllocationCallbacks, ppBackend,
                      [&](B* p) { return InitFileW(pFilePath, pConfig, pAllocationCallbacks, p); });
    }

    static bv_result on_init_memory(void*, const void* pData, size_t dataSize,
                                    const bv_decoding_backend_config* pConfig,
                                    const bv_allocation_callbacks* pAllocationCallbacks,
                                    bv_data_source** ppBackend) {
        return create(pAllocationCallbacks, ppBackend, [&](B* p) {
            return InitMemory(pData, dataSize, pConfig, pAllocationCallbacks, p);
        });
    }

    static void on_uninit(void*, bv_data_source* pBackend,
                          const bv_allocation_callbacks* pAllocationCallbacks) {
        B* p = static_cast<B*>(pBackend);
        Uninit(p, pAllocationCallbacks);
        bv::release(callbacks_or_default(pAllocationCallbacks), p);
    }

    static bv_result on_get_channel_map(void*, bv_data_source* pBackend, bv_channel* pChannelMap,
                                        size_t channelMapCap) {
        if (pChannelMap != nullptr) std::memset(pChannelMap, 0, channelMapCap * sizeof(bv_channel));
        if (pBackend == nullptr) return BV_INVALID_OPERATION;
        if (pChannelMap == nullptr) return BV_SUCCESS;
        fill_standard_map(Channels(static_cast<B*>(pBackend)), pChannelMap, channelMapCap);
        return BV_SUCCESS;
    }

    static constexpr bv_decoding_backend_ops ops = {
        on_init, on_init_file, on_init_file_w, on_init_memory, on_uninit, on_get_channel_map,
    };
};

} // namespace bv::decoding
