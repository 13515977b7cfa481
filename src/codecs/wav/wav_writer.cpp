// The WAV writer: a 44-byte RIFF WAVE header (PCM or IEEE float, no fact chunk, no extensible
// format), the sample bytes as they come, and at the end the padding byte and the real sizes.
#include "codecs/wav/wavio.h"

#include "core/memory.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t kHeaderSize = 44;
constexpr uint64_t kMaxU32 = 0xFFFFFFFFu;
// The RIFF size counts everything after its own field: "WAVE", the fmt chunk and the data chunk
// header (4 + 24 + 8).
constexpr uint64_t kRiffOverhead = 36;
constexpr size_t kMinMemoryCapacity = 256;

uint32_t clamp_u32(uint64_t value) {
    return value > kMaxU32 ? static_cast<uint32_t>(kMaxU32) : static_cast<uint32_t>(value);
}

void put_u16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void put_u32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t riff_size_for(uint64_t dataBytes) {
    const uint64_t padding = dataBytes & 1u;
    if (dataBytes > UINT64_MAX - padding - kRiffOverhead) return static_cast<uint32_t>(kMaxU32);
    return clamp_u32(dataBytes + padding + kRiffOverhead);
}

// Fills the fmt values for a stream the header can describe exactly; false for anything else,
// since a header with truncated or zero fields would describe a different (or no) stream.
bool make_fmt(const wavio_data_format& format, wavio_fmt* pFmt) {
    if (format.container != wavio_container_riff) return false;
    const uint32_t bits = format.bitsPerSample;
    if (format.formatTag == WAVIO_FORMAT_PCM) {
        if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
    } else if (format.formatTag == WAVIO_FORMAT_IEEE_FLOAT) {
        if (bits != 32 && bits != 64) return false;
    } else {
        return false;
    }
    if (format.channels == 0 || format.channels > 0xFFFF || format.sampleRate == 0) return false;
    const uint64_t blockAlign = uint64_t{bits / 8} * format.channels;
    if (blockAlign > 0xFFFF) return false;
    const uint64_t avgBytesPerSec = blockAlign * format.sampleRate;
    if (avgBytesPerSec > kMaxU32) return false;

    *pFmt = wavio_fmt{};
    pFmt->formatTag = static_cast<uint16_t>(format.formatTag);
    pFmt->channels = static_cast<uint16_t>(format.channels);
    pFmt->sampleRate = format.sampleRate;
    pFmt->avgBytesPerSec = static_cast<uint32_t>(avgBytesPerSec);
    pFmt->blockAlign = static_cast<uint16_t>(blockAlign);
    pFmt->bitsPerSample = static_cast<uint16_t>(bits);
    pFmt->extendedSize = 0;
    return true;
}

// Hands all bytes to the write callback; returns the bytes it accepted. A callback reporting 0
// ends the loop (it would never make progress), and one reporting more than it was given is
// taken at its word only up to what it was given.
size_t write_all(const wavio& wav, const void* pData, size_t bytes) {
    const auto* p = static_cast<const uint8_t*>(pData);
    size_t remaining = bytes;
    while (remaining > 0) {
        size_t n = wav.onWrite(wav.pUserData, p, remaining);
        if (n == 0) break;
        if (n > remaining) n = remaining;
        p += n;
        remaining -= n;
    }
    return bytes - remaining;
}

bool write_u32_at(const wavio& wav, int64_t position, uint32_t value) {
    if (!wav.onSeek(wav.pUserData, position, wavio_seek_origin_start)) return false;
    uint8_t bytes[4];
    put_u32(bytes, value);
    return write_all(wav, bytes, sizeof(bytes)) == sizeof(bytes);
}

// The memory writer keeps its block in *ppData while it grows, so the caller's pointer is the
// only reference to it.
size_t memory_write(void* pUserData, const void* pData, size_t bytesToWrite) {
    auto* pWav = static_cast<wavio*>(pUserData);
    auto& stream = pWav->memoryStreamWrite;
    size_t bytes = bytesToWrite;
    if (bytes > SIZE_MAX - stream.currentWritePos) bytes = SIZE_MAX - stream.currentWritePos;
    const size_t needed = stream.currentWritePos + bytes;
    if (needed > stream.dataCapacity) {
        size_t capacity =
            stream.dataCapacity < kMinMemoryCapacity ? kMinMemoryCapacity : stream.dataCapacity;
        while (capacity < needed) {
            capacity = capacity > SIZE_MAX / 2 ? needed : capacity * 2;
        }
        void* pNew =
            bv::resize(pWav->allocationCallbacks, *stream.ppData, stream.dataSize, capacity);
        if (pNew != nullptr) {
            *stream.ppData = pNew;
            stream.dataCapacity = capacity;
        }
        // A failed growth keeps the block and accepts what still fits: a short write.
        if (bytes > stream.dataCapacity - stream.currentWritePos) {
            bytes = stream.dataCapacity - stream.currentWritePos;
        }
    }
    if (bytes == 0) return 0;
    std::memcpy(static_cast<uint8_t*>(*stream.ppData) + stream.currentWritePos, pData, bytes);
    stream.currentWritePos += bytes;
    if (stream.currentWritePos > stream.dataSize) stream.dataSize = stream.currentWritePos;
    *stream.pDataSize = stream.dataSize;
    return bytes;
}

bool memory_write_seek(void* pUserData, int64_t offset, wavio_seek_origin origin) {
    auto* pWav = static_cast<wavio*>(pUserData);
    auto& stream = pWav->memoryStreamWrite;
    const int64_t base =
        origin == wavio_seek_origin_current ? static_cast<int64_t>(stream.currentWritePos) : 0;
    // Only within the bytes written so far: there is nothing beyond them to land on.
    if (offset < -base || offset > static_cast<int64_t>(stream.dataSize) - base) return false;
    stream.currentWritePos = static_cast<size_t>(base + offset);
    return true;
}

// What the header cannot describe or the object cannot store is refused before anything (a file)
// is created.
bool acceptable(const wavio_data_format* pFormat,
                const bv_allocation_callbacks* pAllocationCallbacks) {
    wavio_fmt fmt;
    bv_allocation_callbacks callbacks;
    return pFormat != nullptr && make_fmt(*pFormat, &fmt) &&
           bv::copy_allocation_callbacks(pAllocationCallbacks, &callbacks);
}

struct writer_setup {
    wavio_write_proc onWrite;
    wavio_seek_proc onSeek; // null for a sequential writer
    void* pUserData;
    bool isSequential;
    uint64_t totalFrameCount;
    void** ppData; // memory writer only
    size_t* pDataSize;
};

// Shared by every writer init: validates, fills the object and writes the header. The object is
// cleared first and again on failure.
bool init_writer(wavio* pWav, const wavio_data_format* pFormat,
                 const bv_allocation_callbacks* pAllocationCallbacks, const writer_setup& setup) {
    *pWav = wavio{};
    if (pFormat == nullptr || setup.onWrite == nullptr) return false;
    if (!bv::copy_allocation_callbacks(pAllocationCallbacks, &pWav->allocationCallbacks)) {
        return false;
    }
    if (!make_fmt(*pFormat, &pWav->fmt)) {
        *pWav = wavio{};
        return false;
    }
    pWav->onWrite = setup.onWrite;
    pWav->onSeek = setup.onSeek;
    pWav->pUserData = setup.pUserData;
    pWav->container = wavio_container_riff;
    pWav->sampleRate = pWav->fmt.sampleRate;
    pWav->channels = pWav->fmt.channels;
    pWav->bitsPerSample = pWav->fmt.bitsPerSample;
    pWav->resolvedFormatTag = pWav->fmt.formatTag;
    pWav->isSequentialWrite = setup.isSequential;
    pWav->memoryStreamWrite.ppData = setup.ppData;
    pWav->memoryStreamWrite.pDataSize = setup.pDataSize;

    uint32_t riffSize = 28;
    uint32_t dataSize = 0;
    if (setup.isSequential) {
        const uint64_t totalFrameCount = setup.totalFrameCount;
        const uint64_t blockAlign = pWav->fmt.blockAlign;
        const uint64_t target =
            totalFrameCount > UINT64_MAX / blockAlign ? UINT64_MAX : totalFrameCount * blockAlign;
        pWav->totalFrameCount = totalFrameCount;
        pWav->dataChunkDataSizeTargetWrite = target;
        riffSize = riff_size_for(target);
        dataSize = clamp_u32(target);
    }

    uint8_t header[kHeaderSize];
    std::memcpy(header + 0, "RIFF", 4);
    put_u32(header + 4, riffSize);
    std::memcpy(header + 8, "WAVE", 4);
    std::memcpy(header + 12, "fmt ", 4);
    put_u32(header + 16, 16);
    put_u16(header + 20, pWav->fmt.formatTag);
    put_u16(header + 22, pWav->fmt.channels);
    put_u32(header + 24, pWav->fmt.sampleRate);
    put_u32(header + 28, pWav->fmt.avgBytesPerSec);
    put_u16(header + 32, pWav->fmt.blockAlign);
    put_u16(header + 34, pWav->fmt.bitsPerSample);
    std::memcpy(header + 36, "data", 4);
    put_u32(header + 40, dataSize);
    // A stream without its whole header is no WAV stream; later sizes would patch garbage.
    if (write_all(*pWav, header, sizeof(header)) != sizeof(header)) {
        if (setup.ppData != nullptr) {
            bv::release(pWav->allocationCallbacks, *setup.ppData);
            *setup.ppData = nullptr;
            *setup.pDataSize = 0;
        }
        *pWav = wavio{};
        return false;
    }
    pWav->dataChunkPos = kHeaderSize;
    return true;
}

// The file is created only for a stream the writer accepts, and closed again when the header
// cannot be written.
template <typename Char, typename Open>
bool init_file_writer(wavio* pWav, const Char* pFilePath, const wavio_data_format* pFormat,
                      const bv_allocation_callbacks* pAllocationCallbacks, Open open) {
    if (pWav == nullptr) return false;
    *pWav = wavio{};
    if (pFilePath == nullptr || !acceptable(pFormat, pAllocationCallbacks)) return false;
    void* pFile = nullptr;
    if (open(&pFile, pFilePath) != BV_SUCCESS) return false;
    if (!init_writer(pWav, pFormat, pAllocationCallbacks,
                     {wavio_file_write, wavio_file_seek, pFile, false, 0, nullptr, nullptr})) {
        std::fclose(static_cast<FILE*>(pFile));
        return false;
    }
    return true;
}

} // namespace

bool wavio_init_write(wavio* pWav, const wavio_data_format* pFormat, wavio_write_proc onWrite,
                      wavio_seek_proc onSeek, void* pUserData,
                      const bv_allocation_callbacks* pAllocationCallbacks) {
    if (pWav == nullptr) return false;
    return init_writer(pWav, pFormat, pAllocationCallbacks,
                       {onWrite, onSeek, pUserData, false, 0, nullptr, nullptr});
}

bool wavio_init_write_sequential(wavio* pWav, const wavio_data_format* pFormat,
                                 uint64_t totalFrameCount, wavio_write_proc onWrite,
                                 void* pUserData,
                                 const bv_allocation_callbacks* pAllocationCallbacks) {
    if (pWav == nullptr) return false;
    return init_writer(pWav, pFormat, pAllocationCallbacks,
                       {onWrite, nullptr, pUserData, true, totalFrameCount, nullptr, nullptr});
}

bool wavio_init_memory_write(wavio* pWav, void** ppData, size_t* pDataSize,
                             const wavio_data_format* pFormat,
                             const bv_allocation_callbacks* pAllocationCallbacks) {
    if (pWav == nullptr) return false;
    if (ppData == nullptr || pDataSize == nullptr) {
        *pWav = wavio{};
        return false;
    }
    *ppData = nullptr;
    *pDataSize = 0;
    return init_writer(pWav, pFormat, pAllocationCallbacks,
                       {memory_write, memory_write_seek, pWav, false, 0, ppData, pDataSize});
}

bool wavio_init_file_write(wavio* pWav, const char* pFilePath, const wavio_data_format* pFormat,
                           const bv_allocation_callbacks* pAllocationCallbacks) {
    return init_file_writer(
        pWav, pFilePath, pFormat, pAllocationCallbacks,
        [](void** ppFile, const char* pPath) { return bv_fopen(ppFile, pPath, "wb"); });
}

bool wavio_init_file_write_w(wavio* pWav, const wchar_t* pFilePath,
                             const wavio_data_format* pFormat,
                             const bv_allocation_callbacks* pAllocationCallbacks) {
    return init_file_writer(
        pWav, pFilePath, pFormat, pAllocationCallbacks,
        [](void** ppFile, const wchar_t* pPath) { return bv_wfopen(ppFile, pPath, L"wb"); });
}

uint64_t wavio_write_pcm_frames(wavio* pWav, uint64_t frameCount, const void* pData) {
    if (pWav == nullptr || pWav->onWrite == nullptr || frameCount == 0 || pData == nullptr) {
        return 0;
    }
    const size_t blockAlign = pWav->fmt.blockAlign;
    // Pieces whose byte count fits in size_t, so no product overflows.
    const uint64_t maxFramesPerPiece = SIZE_MAX / blockAlign;
    const auto* p = static_cast<const uint8_t*>(pData);
    uint64_t framesWritten = 0;
    uint64_t framesLeft = frameCount;
    while (framesLeft > 0) {
        const uint64_t frames = framesLeft < maxFramesPerPiece ? framesLeft : maxFramesPerPiece;
        const size_t bytes = static_cast<size_t>(frames) * blockAlign;
        const size_t written = write_all(*pWav, p, bytes);
        pWav->dataChunkSize += written;
        framesWritten += written / blockAlign;
        if (written < bytes) break;
        p += bytes;
        framesLeft -= frames;
    }
    return framesWritten;
}

bv_result wavio_uninit_write(wavio* pWav) {
    if (pWav == nullptr || pWav->onWrite == nullptr) return BV_INVALID_ARGS;
    // The padding byte keeps the chunk list word-aligned; it is not part of the data size.
    if ((pWav->dataChunkSize & 1u) != 0) {
        const uint8_t zero = 0;
        write_all(*pWav, &zero, 1);
    }
    // A sequential writer promised its sizes up front and has no seek. A failed seek leaves that
    // field's placeholder.
    if (!pWav->isSequentialWrite && pWav->onSeek != nullptr) {
        write_u32_at(*pWav, 4, riff_size_for(pWav->dataChunkSize));
        write_u32_at(*pWav, static_cast<int64_t>(pWav->dataChunkPos) - 4,
                     clamp_u32(pWav->dataChunkSize));
    }
    if (pWav->onWrite == wavio_file_write) {
        std::fclose(static_cast<FILE*>(pWav->pUserData));
    } else if (pWav->onWrite == memory_write) {
        *pWav->memoryStreamWrite.pDataSize = pWav->memoryStreamWrite.dataSize;
    }
    // A second uninit finds no writer rather than closing a file twice.
    *pWav = wavio{};
    return BV_SUCCESS;
}

size_t wavio_file_write(void* pUserData, const void* pData, size_t bytesToWrite) {
    return std::fwrite(pData, 1, bytesToWrite, static_cast<FILE*>(pUserData));
}
