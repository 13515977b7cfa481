// What the built-in decoding backends share: the default allocation callbacks, the standard
// channel map, a data source table over a backend's five frame functions, and a backend table
// whose init slots allocate the backend object and run its init form on it.
#pragma once

#include "brivane.h"

#include "core/memory.h"

#include <cstddef>
#include <cstdint>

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

inline void fill_standard_map(uint32_t channels, bv_channel* pChannelMap, size_t channelMapCap) {
    const size_t count = channels < channelMapCap ? channels : channelMapCap;
    for (size_t i = 0; i < count; ++i) {
        pChannelMap[i] = bv_channel_map_get_default_channel(channels, static_cast<uint32_t>(i));
    }
}

// The data source operations of a Backend (which begins with its bv_data_source_base).
template <typename Backend, bv_result (*Read)(Backend*, void*, uint64_t, uint64_t*),
          bv_result (*Seek)(Backend*, uint64_t),
          bv_result (*Format)(Backend*, bv_format*, uint32_t*, uint32_t*, bv_channel*, size_t),
          bv_result (*Cursor)(Backend*, uint64_t*), bv_result (*Length)(Backend*, uint64_t*)>
struct data_source_table {
    static bv_result read(bv_data_source* p, void* pFramesOut, uint64_t frameCount,
                          uint64_t* pFramesRead) {
        return Read(static_cast<Backend*>(p), pFramesOut, frameCount, pFramesRead);
    }
    static bv_result seek(bv_data_source* p, uint64_t frameIndex) {
        return Seek(static_cast<Backend*>(p), frameIndex);
    }
    static bv_result format(bv_data_source* p, bv_format* pFormat, uint32_t* pChannels,
                            uint32_t* pSampleRate) {
        return Format(static_cast<Backend*>(p), pFormat, pChannels, pSampleRate, nullptr, 0);
    }
    static bv_result cursor(bv_data_source* p, uint64_t* pCursor) {
        return Cursor(static_cast<Backend*>(p), pCursor);
    }
    static bv_result length(bv_data_source* p, uint64_t* pLength) {
        return Length(static_cast<Backend*>(p), pLength);
    }
    static constexpr bv_data_source_ops ops = {read,   seek,   nullptr, nullptr,
                                               format, cursor, length};
};

// The decoding-backend table of a Backend: each init slot allocates one with the given callbacks
// (the defaults for none; BV_OUT_OF_MEMORY when nothing comes), runs the matching init form and
// frees the object again when it fails; onUninit uninitialises and frees it.
template <typename Backend,
          bv_result (*Init)(bv_read_proc, bv_seek_proc, bv_tell_proc, void*,
                            const bv_decoding_backend_config*, const bv_allocation_callbacks*,
                            Backend*),
          bv_result (*InitFile)(const char*, const bv_decoding_backend_config*,
                                const bv_allocation_callbacks*, Backend*),
          bv_result (*InitFileW)(const wchar_t*, const bv_decoding_backend_config*,
                                 const bv_allocation_callbacks*, Backend*),
          bv_result (*InitMemory)(const void*, size_t, const bv_decoding_backend_config*,
                                  const bv_allocation_callbacks*, Backend*),
          void (*Uninit)(Backend*, const bv_allocation_callbacks*),
          bv_result (*GetChannelMap)(void*, bv_data_source*, bv_channel*, size_t)>
struct backend_table {
    template <typename Run>
    static bv_result create(const bv_allocation_callbacks* pCallbacks, bv_data_source** ppBackend,
                            Run run) {
        if (ppBackend == nullptr) return BV_INVALID_ARGS;
        *ppBackend = nullptr;
        const bv_allocation_callbacks callbacks = callbacks_or_default(pCallbacks);
        auto* pObject = static_cast<Backend*>(bv::allocate(callbacks, sizeof(Backend)));
        if (pObject == nullptr) return BV_OUT_OF_MEMORY;
        const bv_result result = run(pObject);
        if (result != BV_SUCCESS) {
            bv::release(callbacks, pObject);
            return result;
        }
        *ppBackend = pObject;
        return BV_SUCCESS;
    }
    static bv_result init(void*, bv_read_proc onRead, bv_seek_proc onSeek, bv_tell_proc onTell,
                          void* pReadSeekTellUserData, const bv_decoding_backend_config* pConfig,
                          const bv_allocation_callbacks* pCallbacks, bv_data_source** ppBackend) {
        return create(pCallbacks, ppBackend, [&](Backend* p) {
            return Init(onRead, onSeek, onTell, pReadSeekTellUserData, pConfig, pCallbacks, p);
        });
    }
    static bv_result init_file(void*, const char* pFilePath,
                               const bv_decoding_backend_config* pConfig,
                               const bv_allocation_callbacks* pCallbacks,
                               bv_data_source** ppBackend) {
        return create(pCallbacks, ppBackend,
                      [&](Backend* p) { return InitFile(pFilePath, pConfig, pCallbacks, p); });
    }
    static bv_result init_file_w(void*, const wchar_t* pFilePath,
                                 const bv_decoding_backend_config* pConfig,
                                 const bv_allocation_callbacks* pCallbacks,
                                 bv_data_source** ppBackend) {
        return create(pCallbacks, ppBackend,
                      [&](Backend* p) { return InitFileW(pFilePath, pConfig, pCallbacks, p); });
    }
    static bv_result init_memory(void*, const void* pData, size_t dataSize,
                                 const bv_decoding_backend_config* pConfig,
                                 const bv_allocation_callbacks* pCallbacks,
                                 bv_data_source** ppBackend) {
        return create(pCallbacks, ppBackend, [&](Backend* p) {
            return InitMemory(pData, dataSize, pConfig, pCallbacks, p);
        });
    }
    static void uninit(void*, bv_data_source* pBackend, const bv_allocation_callbacks* pCallbacks) {
        auto* p = static_cast<Backend*>(pBackend);
        Uninit(p, pCallbacks);
        bv::release(callbacks_or_default(pCallbacks), p);
    }
    static constexpr bv_decoding_backend_ops ops = {
        init, init_file, init_file_w, init_memory, uninit, GetChannelMap,
    };
};

} // namespace bv::decoding
