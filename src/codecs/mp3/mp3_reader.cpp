// The stream reader: input buffering, frame-by-frame delivery as s16 and f32, rewinding, seeking
// by decoding forward, and counting the length.
#include "codecs/mp3/mp3dec.h"

#include "core/memory.h"
#include "core/os.h"

#include <cstdio>
#include <cstring>

namespace {

// The buffer is topped up whenever fewer bytes than this remain, so that the frame search sees
// the several frames ahead its confirmation needs.
constexpr uint64_t kRefillThreshold = 16384;
constexpr uint64_t kBufferGrowth = 65536;
// The frame decoder counts bytes in 32 bits: a memory block is handed to it in windows of at
// most this size. A window that holds no frame is dropped except for its last kWindowOverlap
// bytes, which may start a frame the next window completes.
constexpr uint64_t kMemoryWindowBytes = uint64_t{1} << 24;
constexpr uint64_t kWindowOverlap = 8192;
// While skipping, frames that end at least this far before the target are only parsed; the ones
// after are decoded in full, so that the synthesis and transform history at the target is the
// one a straight decode has.
constexpr uint64_t kFullDecodeBeforeTarget = 3 * MP3_MAX_SAMPLES_PER_FRAME;

size_t file_read(void* pUserData, void* pBufferOut, size_t bytesToRead) {
    return std::fread(pBufferOut, 1, bytesToRead, static_cast<FILE*>(pUserData));
}

bool file_seek(void* pUserData, int32_t offset, mp3dec_seek_origin origin) {
    const int whence = origin == mp3dec_seek_origin_current ? 1 : 0;
    return bv::os::stream_seek(pUserData, offset, whence) == BV_SUCCESS;
}

size_t memory_read(void* pUserData, void* pBufferOut, size_t bytesToRead) {
    auto* pMP3 = static_cast<mp3dec*>(pUserData);
    const uint64_t available = pMP3->memory.dataSize - pMP3->memory.currentReadPos;
    const size_t bytes = bytesToRead < available ? bytesToRead : static_cast<size_t>(available);
    if (bytes > 0) {
        std::memcpy(pBufferOut, pMP3->memory.pData + pMP3->memory.currentReadPos, bytes);
        pMP3->memory.currentReadPos += bytes;
    }
    return bytes;
}

// Never fails: moves are clamped to the block.
bool memory_seek(void* pUserData, int32_t offset, mp3dec_seek_origin origin) {
    auto* pMP3 = static_cast<mp3dec*>(pUserData);
    const uint64_t size = pMP3->memory.dataSize;
    const uint64_t pos = pMP3->memory.currentReadPos;
    if (origin == mp3dec_seek_origin_current) {
        if (offset >= 0) {
            const uint64_t forward = static_cast<uint64_t>(offset);
            pMP3->memory.currentReadPos = forward > size - pos ? size : pos + forward;
        } else {
            const uint64_t back = static_cast<uint64_t>(-static_cast<int64_t>(offset));
            pMP3->memory.currentReadPos = back > pos ? 0 : pos - back;
        }
    } else {
        const uint64_t target = offset < 0 ? 0 : static_cast<uint64_t>(offset);
        pMP3->memory.currentReadPos = target < size ? target : size;
    }
    return true;
}

void finish_frame(mp3dec* pMP3, const mp3dec_frame_info& info, int samples) {
    if (pMP3->firstFrameInfo.layer == 0) pMP3->firstFrameInfo = info;
    pMP3->mp3FrameChannels = info.channels;
    pMP3->mp3FrameSampleRate = info.sampleRate;
    pMP3->pcmFramesConsumedInMP3Frame = 0;
    pMP3->pcmFramesRemainingInMP3Frame = static_cast<uint32_t>(samples);
}

// Decodes the next frame of a memory block into pPCM (null: parse only).
uint32_t decode_next_memory(mp3dec* pMP3, int16_t* pPCM) {
    if (pMP3->atEnd) return 0;
    for (;;) {
        const uint64_t remaining = pMP3->memory.dataSize - pMP3->memory.currentReadPos;
        const bool capped = remaining > kMemoryWindowBytes;
        const uint64_t window = capped ? kMemoryWindowBytes : remaining;
        mp3dec_frame_info info;
        const int samples =
            mp3dec_decode_frame(&pMP3->decoder, pMP3->memory.pData + pMP3->memory.currentReadPos,
                                static_cast<int32_t>(window), pPCM, &info);
        if (samples > 0) {
            pMP3->memory.currentReadPos += static_cast<uint64_t>(info.frameBytes);
            finish_frame(pMP3, info, samples);
            return static_cast<uint32_t>(samples);
        }
        if (info.frameBytes <= 0) {
            if (!capped) return 0;
            pMP3->memory.currentReadPos += window - kWindowOverlap;
            continue;
        }
        uint64_t advance = static_cast<uint64_t>(info.frameBytes);
        if (capped && advance > window - kWindowOverlap) advance = window - kWindowOverlap;
        pMP3->memory.currentReadPos += advance;
    }
}

// Moves the unconsumed bytes to the front of the buffer.
void compact(mp3dec* pMP3) {
    if (pMP3->dataConsumed > 0 && pMP3->dataSize > 0) {
        std::memmove(pMP3->pData, pMP3->pData + pMP3->dataConsumed,
                     static_cast<size_t>(pMP3->dataSize));
    }
    pMP3->dataConsumed = 0;
}

bool grow(mp3dec* pMP3, uint64_t capacity) {
    if (capacity > SIZE_MAX) return false;
    void* p = bv::resize(pMP3->allocationCallbacks, pMP3->pData,
                         static_cast<size_t>(pMP3->dataCapacity), static_cast<size_t>(capacity));
    if (p == nullptr) return false;
    pMP3->pData = static_cast<uint8_t*>(p);
    pMP3->dataCapacity = capacity;
    return true;
}

// Reads into the buffer's free space; the bytes read.
size_t fill(mp3dec* pMP3) {
    const uint64_t room = pMP3->dataCapacity - pMP3->dataSize;
    if (room == 0) return 0;
    const size_t bytes =
        pMP3->onRead(pMP3->pUserData, pMP3->pData + pMP3->dataSize, static_cast<size_t>(room));
    const size_t got = bytes < room ? bytes : static_cast<size_t>(room);
    pMP3->dataSize += got;
    pMP3->streamCursor += got;
    return got;
}

uint32_t decode_next_callbacks(mp3dec* pMP3, int16_t* pPCM) {
    if (pMP3->atEnd) return 0;
    for (;;) {
        if (pMP3->dataSize < kRefillThreshold) {
            compact(pMP3);
            if (pMP3->dataCapacity < kBufferGrowth && !grow(pMP3, kBufferGrowth)) return 0;
            if (fill(pMP3) == 0 && pMP3->dataSize == 0) break;
        }
        if (pMP3->dataSize > INT32_MAX) break;

        mp3dec_frame_info info;
        const int samples = mp3dec_decode_frame(&pMP3->decoder, pMP3->pData + pMP3->dataConsumed,
                                                static_cast<int32_t>(pMP3->dataSize), pPCM, &info);
        if (info.frameBytes > 0) {
            const uint64_t dropped = static_cast<uint64_t>(info.frameBytes);
            pMP3->dataConsumed += dropped;
            pMP3->dataSize -= dropped;
        }
        if (samples > 0) {
            finish_frame(pMP3, info, samples);
            return static_cast<uint32_t>(samples);
        }
        if (info.frameBytes > 0) continue;

        // More data needed: the buffer holds the start of a frame or too little to confirm one.
        compact(pMP3);
        if (pMP3->dataSize == pMP3->dataCapacity &&
            !grow(pMP3, pMP3->dataCapacity + kBufferGrowth)) {
            return 0;
        }
        if (fill(pMP3) == 0) break;
    }
    pMP3->atEnd = true;
    return 0;
}

// The next frame into pcmFrames (or parsed only when pcm is false); its samples per channel.
uint32_t decode_next_frame(mp3dec* pMP3, bool pcm) {
    int16_t* pPCM = pcm ? pMP3->pcmFrames : nullptr;
    return pMP3->memory.pData != nullptr ? decode_next_memory(pMP3, pPCM)
                                         : decode_next_callbacks(pMP3, pPCM);
}

// The held frame's 16-bit samples as delivered: unchanged, or as float x 2^-15 (a whole run of
// them through the library's vector conversion, which gives the same values).
inline int16_t output_sample(int16_t value, int16_t*) {
    return value;
}
inline float output_sample(int16_t value, float*) {
    return static_cast<float>(value) * (1.0f / 32768.0f);
}
inline void output_samples(const int16_t* pIn, size_t count, int16_t* pOut) {
    std::memcpy(pOut, pIn, count * sizeof(int16_t));
}
inline void output_samples(const int16_t* pIn, size_t count, float* pOut) {
    bv_pcm_s16_to_f32(pOut, pIn, count, bv_dither_mode_none);
}

// Copies n frames of the held frame, `channels` wide. A frame whose channel count differs from
// the stream's is not converted: extra channels are dropped and missing ones are silent.
template <typename Sample> void copy_frames(const mp3dec* pMP3, uint32_t n, Sample* pOut) {
    const uint32_t channels = pMP3->channels;
    const uint32_t frameChannels = pMP3->mp3FrameChannels;
    const int16_t* pIn = pMP3->pcmFrames + pMP3->pcmFramesConsumedInMP3Frame * frameChannels;
    if (channels == frameChannels) {
        output_samples(pIn, static_cast<size_t>(n) * channels, pOut);
        return;
    }
    for (uint32_t f = 0; f < n; ++f) {
        for (uint32_t ch = 0; ch < channels; ++ch) {
            pOut[f * channels + ch] =
                output_sample(ch < frameChannels ? pIn[f * frameChannels + ch] : int16_t{0}, pOut);
        }
    }
}

bool seek_to_start(mp3dec* pMP3) {
    if (pMP3->onSeek == nullptr || !pMP3->onSeek(pMP3->pUserData, 0, mp3dec_seek_origin_start)) {
        return false;
    }
    pMP3->atEnd = false;
    pMP3->streamCursor = 0;
    pMP3->pcmFramesConsumedInMP3Frame = 0;
    pMP3->pcmFramesRemainingInMP3Frame = 0;
    pMP3->currentPCMFrame = 0;
    pMP3->dataSize = 0;
    pMP3->dataConsumed = 0;
    pMP3->decoder.lastHeader[0] = 0;
    return true;
}

bool callbacks_usable(const bv_allocation_callbacks& callbacks) {
    return callbacks.onFree != nullptr &&
           (callbacks.onMalloc != nullptr || callbacks.onRealloc != nullptr);
}

// Common to every init form after the source is set: decodes the first frame.
bool init_common(mp3dec* pMP3, mp3dec_read_proc onRead, mp3dec_seek_proc onSeek, void* pUserData,
                 const bv_allocation_callbacks* pAllocationCallbacks) {
    pMP3->allocationCallbacks = pAllocationCallbacks != nullptr
                                    ? *pAllocationCallbacks
                                    : bv::default_allocation_callbacks();
    if (!callbacks_usable(pMP3->allocationCallbacks)) return false;
    pMP3->onRead = onRead;
    pMP3->onSeek = onSeek;
    pMP3->pUserData = pUserData;
    if (decode_next_frame(pMP3, true) == 0) {
        bv::release(pMP3->allocationCallbacks, pMP3->pData);
        pMP3->pData = nullptr;
        return false;
    }
    pMP3->channels = pMP3->mp3FrameChannels;
    pMP3->sampleRate = pMP3->mp3FrameSampleRate;
    return true;
}

bool init_file(mp3dec* pMP3, void* pStream, const bv_allocation_callbacks* pAllocationCallbacks) {
    if (init_common(pMP3, file_read, file_seek, pStream, pAllocationCallbacks)) return true;
    std::fclose(static_cast<FILE*>(pStream));
    std::memset(pMP3, 0, sizeof(*pMP3));
    return false;
}

// Delivers up to framesToRead frames as s16 or f32 (null: skipped). Skipped frames far from the
// end of the skip are only parsed.
template <typename Sample> uint64_t read_frames(mp3dec* pMP3, uint64_t framesToRead, Sample* pOut) {
    uint64_t delivered = 0;
    while (delivered < framesToRead) {
        const uint64_t wanted = framesToRead - delivered;
        const uint32_t n = wanted < pMP3->pcmFramesRemainingInMP3Frame
                               ? static_cast<uint32_t>(wanted)
                               : pMP3->pcmFramesRemainingInMP3Frame;
        if (n > 0 && pOut != nullptr) copy_frames(pMP3, n, pOut + delivered * pMP3->channels);
        pMP3->currentPCMFrame += n;
        pMP3->pcmFramesConsumedInMP3Frame += n;
        pMP3->pcmFramesRemainingInMP3Frame -= n;
        delivered += n;
        if (delivered == framesToRead) break;
        const bool full = pOut != nullptr || framesToRead - delivered <= kFullDecodeBeforeTarget;
        if (decode_next_frame(pMP3, full) == 0) break;
    }
    return delivered;
}

uint64_t read_s16(mp3dec* pMP3, uint64_t framesToRead, int16_t* pOut) {
    return read_frames(pMP3, framesToRead, pOut);
}

} // namespace

bool mp3dec_init(mp3dec* pMP3, mp3dec_read_proc onRead, mp3dec_seek_proc onSeek, void* pUserData,
                 const bv_allocation_callbacks* pAllocationCallbacks) {
    if (pMP3 == nullptr) return false;
    std::memset(pMP3, 0, sizeof(*pMP3));
    if (onRead == nullptr) return false;
    return init_common(pMP3, onRead, onSeek, pUserData, pAllocationCallbacks);
}

bool mp3dec_init_file(mp3dec* pMP3, const char* pFilePath,
                      const bv_allocation_callbacks* pAllocationCallbacks) {
    if (pMP3 == nullptr) return false;
    std::memset(pMP3, 0, sizeof(*pMP3));
    void* pStream = nullptr;
    if (pFilePath == nullptr || bv_fopen(&pStream, pFilePath, "rb") != BV_SUCCESS) return false;
    return init_file(pMP3, pStream, pAllocationCallbacks);
}

bool mp3dec_init_file_w(mp3dec* pMP3, const wchar_t* pFilePath,
                        const bv_allocation_callbacks* pAllocationCallbacks) {
    if (pMP3 == nullptr) return false;
    std::memset(pMP3, 0, sizeof(*pMP3));
    void* pStream = nullptr;
    if (pFilePath == nullptr || bv_wfopen(&pStream, pFilePath, L"rb") != BV_SUCCESS) return false;
    return init_file(pMP3, pStream, pAllocationCallbacks);
}

bool mp3dec_init_memory(mp3dec* pMP3, const void* pData, size_t dataSize,
                        const bv_allocation_callbacks* pAllocationCallbacks) {
    if (pMP3 == nullptr) return false;
    std::memset(pMP3, 0, sizeof(*pMP3));
    if (pData == nullptr || dataSize == 0) return false;
    pMP3->memory.pData = static_cast<const uint8_t*>(pData);
    pMP3->memory.dataSize = dataSize;
    pMP3->memory.currentReadPos = 0;
    if (init_common(pMP3, memory_read, memory_seek, pMP3, pAllocationCallbacks)) return true;
    std::memset(pMP3, 0, sizeof(*pMP3));
    return false;
}

void mp3dec_uninit(mp3dec* pMP3) {
    if (pMP3 == nullptr) return;
    if (pMP3->onRead == file_read && pMP3->pUserData != nullptr) {
        std::fclose(static_cast<FILE*>(pMP3->pUserData));
        pMP3->pUserData = nullptr;
        pMP3->onRead = nullptr;
    }
    bv::release(pMP3->allocationCallbacks, pMP3->pData);
    pMP3->pData = nullptr;
    pMP3->dataCapacity = 0;
    pMP3->dataSize = 0;
}

uint64_t mp3dec_read_pcm_frames_s16(mp3dec* pMP3, uint64_t framesToRead, int16_t* pBufferOut) {
    if (pMP3 == nullptr || pMP3->onRead == nullptr) return 0;
    return read_s16(pMP3, framesToRead, pBufferOut);
}

uint64_t mp3dec_read_pcm_frames_f32(mp3dec* pMP3, uint64_t framesToRead, float* pBufferOut) {
    if (pMP3 == nullptr || pMP3->onRead == nullptr) return 0;
    if (pBufferOut == nullptr) return read_s16(pMP3, framesToRead, nullptr);
    // Converted straight from the held frame: the values of an s16 read, scaled.
    return read_frames(pMP3, framesToRead, pBufferOut);
}

bool mp3dec_seek_to_pcm_frame(mp3dec* pMP3, uint64_t frameIndex) {
    if (pMP3 == nullptr || pMP3->onSeek == nullptr) return false;
    if (frameIndex == 0) return seek_to_start(pMP3);
    if (frameIndex == pMP3->currentPCMFrame) return true;
    if (frameIndex < pMP3->currentPCMFrame && !seek_to_start(pMP3)) return false;
    const uint64_t skip = frameIndex - pMP3->currentPCMFrame;
    return read_s16(pMP3, skip, nullptr) == skip;
}

bool mp3dec_get_pcm_frame_count(mp3dec* pMP3, uint64_t* pPCMFrameCount) {
    if (pPCMFrameCount != nullptr) *pPCMFrameCount = 0;
    if (pMP3 == nullptr || pPCMFrameCount == nullptr) return false;
    const uint64_t cursor = pMP3->currentPCMFrame;
    if (!seek_to_start(pMP3)) return false;
    uint64_t total = 0;
    for (;;) {
        const uint32_t samples = decode_next_frame(pMP3, false);
        if (samples == 0) break;
        total += samples;
    }
    if (!seek_to_start(pMP3) || !mp3dec_seek_to_pcm_frame(pMP3, cursor)) return false;
    *pPCMFrameCount = total;
    return true;
}
